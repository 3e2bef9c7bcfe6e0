#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

// Adds a menu command named `name` (its objectName). Its shortcut acts anywhere in the window,
// also while a control that would take the key has the focus. `run` is called on each trigger.
QAction *addCommandAction(QMenu *menu, const char *name, const QString &caption,
                          const QKeySequence &shortcut, std::function<void()> run);

// F10 opens the bar's first menu, wherever the focus is in its window, as on other desktops; the
// arrow keys go on from there. (Alt alone already puts the focus on the bar.)
void addMenuBarKey(QMenuBar *bar);
