#pragma once

#include <QPlainTextEdit>

class QTextDocument;

// The read-only page that shows a conversation in both windows. It lays out only the paragraphs
// that are on screen, one at a time, and its scroll range counts lines rather than pixels, so a
// page of millions of lines shows and scrolls as fast as a short one. Every run keeps its colour,
// font, size, bold, italic and underline; paragraph alignment is not shown.
class ConversationPage : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ConversationPage(QWidget *parent = nullptr);

    QString toHtml() const;

    // Shows a new, empty document in the page's font and frees the one shown before, whose
    // memory is given back at once. Returns the new document.
    QTextDocument *replaceDocument();

protected:
    // Copied text joins the slices of a long line again.
    QMimeData *createMimeDataFromSelection() const override;
};
