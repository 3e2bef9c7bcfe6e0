#pragma once

#include "textfinder.h"

#include <QMetaObject>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <functional>
#include <optional>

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

    // For a page whose document holds only part of a log: finds in the rest of it.
    class Elsewhere
    {
    public:
        // Called with the position in the page's document (moved to the match's part of the log)
        // from which a find in the same direction reaches the match, and whether the search went
        // round the end of the log; with nothing when the rest of the log does not hold the text.
        using Done = std::function<void(std::optional<int> from, bool wrapped)>;

        virtual ~Elsewhere() = default;
        virtual bool isPartial() const = 0;
        // Looks for case-folded text (TextFinder::folded()) outside the document: after its end
        // going round the log's end to its start (Forward), or before its start going round the
        // other way; `done` is called later, from the event loop, unless cancelled.
        virtual void search(const QString &folded, TextFinder::Direction direction, Done done) = 0;
        virtual void cancelSearch() = 0;
    };
    void setElsewhere(Elsewhere *elsewhere);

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
    void select(const QTextCursor &cursor, int position, int length);
    // Shows a find result, and tells screen readers.
    void setStatus(const QString &text);
    QTextDocument *watchedDocument();

    DocumentFunction m_document;
    CursorFunction m_cursor;
    SelectFunction m_select;
    std::function<bool()> m_loading;
    Elsewhere *m_elsewhere = nullptr;
    TextFinder m_finder;
    QPointer<QTextDocument> m_watched;
    QMetaObject::Connection m_watch;

    QLineEdit *FindText = nullptr;
    QLabel *FindStatus = nullptr;
    QToolButton *FindPrevious = nullptr;
    QToolButton *FindNext = nullptr;
    QToolButton *FindClose = nullptr;
};
