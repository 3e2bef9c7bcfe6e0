#include "toolbaraccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QToolBar>

namespace {
QAccessibleInterface *toolBarInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String("QToolBar") || !qobject_cast<QToolBar *>(object))
        return nullptr;
    // With no name of its own, the interface answers with the widget's accessible name.
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::ToolBar);
}
} // namespace

void UseAccessibleNamesForToolBars()
{
    // Factories installed later are asked first, so this one comes before Qt's own.
    QAccessible::installFactory(toolBarInterface);
}
