#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;
class QMenu;

// Adds a menu command named `name` (its objectName). Its shortcut acts anywhere in the window,
// also while a control that would take the key has the focus. `run` is called on each trigger.
QAction *addCommandAction(QMenu *menu, const char *name, const QString &caption,
                          const QKeySequence &shortcut, std::function<void()> run);
