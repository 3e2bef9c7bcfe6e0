#pragma once

#include <QPlainTextEdit>
#include <QTime>

#include <functional>
#include <memory>

class QTextDocument;

// The read-only page that shows a conversation in both windows. It lays out only the paragraphs
// that are on screen, one at a time, and its scroll range counts lines rather than pixels, so a
// page of millions of lines shows and scrolls as fast as a short one. Every run keeps its colour,
// font, size, bold, italic and underline; paragraph alignment is not shown.
//
// A page that follows new lines (the chat window's) keeps its newest line in view while the
// person has not scrolled away from the end, whatever changes its height (a panel appearing or
// going below it, a resize, lines and notes); a person who scrolled up keeps their place. Where
// times are shown, a line's time (linetime.h) shows in a margin at its left. A reader's page does
// neither: it opens a log at its start, with the times in the text.
class ConversationPage : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ConversationPage(QWidget *parent = nullptr);

    // Keeps the newest line in view from now on, as described above.
    void setFollowsNewLines(bool follows);
    // Whether the page keeps its newest line in view: true until the person scrolls away from
    // the end, and again once they scroll back to it.
    bool followsEnd() const { return m_followsNewLines && m_followsEnd; }

    // The times beside the lines; not shown unless turned on.
    void setTimesShown(bool shown);
    bool timesShown() const { return m_timesShown; }
    // The time a line shown now carries; the system's clock unless a test gives another.
    void setClock(std::function<QTime()> clock);
    QTime now() const;

    QString toHtml() const;

    // Shows a new, empty document in the page's font and frees the one shown before, whose
    // memory is given back at once. Returns the new document.
    QTextDocument *replaceDocument();
    // Shows a new, empty document as replaceDocument() does, and hands the one shown before to the
    // caller instead of freeing it: emptying a page of any size costs next to nothing.
    std::unique_ptr<QTextDocument> takeDocument();
    // Shows a document that takeDocument() gave out, and frees the one shown before.
    void restoreDocument(std::unique_ptr<QTextDocument> document);

private:
    friend class TimeMargin;
    // Shows `document` and frees the one shown before when the page owns it.
    void showDocument(QTextDocument *document);
    QTextDocument *freshDocument() const;
    void updateMargin();
    void paintTimes(QPaintEvent *event);
    int marginWidth() const;

    QWidget *m_margin = nullptr;
    bool m_timesShown = false;
    bool m_followsNewLines = false;
    bool m_followsEnd = true;
    std::function<QTime()> m_clock;

protected:
    // Copied text joins the slices of a long line again.
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
};
