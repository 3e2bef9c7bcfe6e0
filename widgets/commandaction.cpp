#include "commandaction.h"

#include <QAction>
#include <QMenu>

QAction *addCommandAction(QMenu *menu, const char *name, const QString &caption,
                          const QKeySequence &shortcut, std::function<void()> run)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
    return action;
}
