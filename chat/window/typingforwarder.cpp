#include "typingforwarder.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

TypingForwarder::TypingForwarder(QWidget *entry, QObject *parent) : QObject(parent), m_entry(entry) {}

void TypingForwarder::watch(QWidget *source)
{
    source->installEventFilter(this);
}

bool TypingForwarder::goesToTheEntry(const QKeyEvent &key)
{
    if (key.matches(QKeySequence::Paste))
        return true;
    // Shift, the keypad and AltGr (the group switch) only choose the character.
    const Qt::KeyboardModifiers modifiers =
        key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (modifiers != Qt::NoModifier)
        return false; // Ctrl, Alt, Meta: a shortcut, or copying and selecting
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    // What writes a character; navigation keys, Tab, Escape and function keys write none.
    const QString text = key.text();
    return !text.isEmpty() && text.at(0).isPrint();
}

bool TypingForwarder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched == m_entry)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (!goesToTheEntry(*key))
        return QObject::eventFilter(watched, event);
    m_entry->setFocus(Qt::OtherFocusReason);
    QCoreApplication::sendEvent(m_entry, key);
    return true;
}
