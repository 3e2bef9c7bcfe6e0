/*
 * Ties commands and F10 to a window through Qt's ownership: the menu owns each action, and the
 * bar's window owns the F10 shortcut.
 */
#include "commandaction.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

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

void addMenuBarKey(QMenuBar *bar)
{
    // The window is looked up once, so the bar must already be in its final window when this is
    // called.
    auto *key = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, bar, [bar] {
        // Read at each key press, so menus added later count.
        const QList<QAction *> menus = bar->actions();
        if (!menus.isEmpty())
            bar->setActiveAction(menus.first());
    });
}
