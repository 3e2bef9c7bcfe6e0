#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

// Sends what the user types while the conversation page (or the tool bar) has the focus on to the
// entry field, which takes the focus, as chat programs do: a click into the page to copy a word and
// then typing on loses nothing. Keys that belong to where the focus is stay there: copying and
// selecting (Ctrl+C, Ctrl+A, Ctrl+Insert), moving and scrolling (arrows, Home, End, Page Up and
// Down, also with Shift or Ctrl), Tab and Shift+Tab, Escape, the menu key, function keys and
// the modifiers alone. Keys with Ctrl or Alt other than Ctrl+V (paste) stay too: they are
// shortcuts.
class TypingForwarder : public QObject
{
    Q_OBJECT

public:
    TypingForwarder(QWidget *entry, QObject *parent);

    // Forwards what is typed in `source` from now on.
    void watch(QWidget *source);

    // Whether the key goes on to the entry rather than staying where the focus is.
    static bool goesToTheEntry(const QKeyEvent &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_entry;
};
