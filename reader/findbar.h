#pragma once

#include "textfinder.h"

#include <QMetaObject>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QTextDocument;
class QToolButton;

// The find bar under a page: finds as the user types, Return or F3 for the next match, Shift+F3
// for the one before, Escape to close. It knows the page only through three functions, so it
// works with any text control: the document to search, the current cursor (where a search
// starts) and one that selects a match and scrolls it into view.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    using DocumentFunction = std::function<QTextDocument *()>;
    using CursorFunction = std::function<QTextCursor()>;
    using SelectFunction = std::function<void(const QTextCursor &)>;

    FindBar(DocumentFunction document, CursorFunction cursor, SelectFunction select, QWidget *parent = nullptr);

    // Shows the bar with the focus and its text selected.
    void open();
    // Hides the bar; the selection in the page stays.
    void close();
    // The next or previous match after the current selection, showing the bar; with no text to
    // find, opens the bar for it.
    void findNext();
    void findPrevious();

    QString statusText() const;
    // Tells whether the document is still coming in: text not found then may come yet.
    void setLoadingFunction(std::function<bool()> loading);

Q_SIGNALS:
    void closed();

private:
    void textEdited();
    void find(int from, TextFinder::Direction direction);
    QTextDocument *watchedDocument();

    DocumentFunction m_document;
    CursorFunction m_cursor;
    SelectFunction m_select;
    std::function<bool()> m_loading;
    TextFinder m_finder;
    QPointer<QTextDocument> m_watched;
    QMetaObject::Connection m_watch;

    QLineEdit *FindText = nullptr;
    QLabel *FindStatus = nullptr;
    QToolButton *FindPrevious = nullptr;
    QToolButton *FindNext = nullptr;
    QToolButton *FindClose = nullptr;
};
