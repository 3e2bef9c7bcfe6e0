#pragma once

#include <QPlainTextEdit>

#include <memory>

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
    // Shows a new, empty document as replaceDocument() does, and hands the one shown before to the
    // caller instead of freeing it: emptying a page of any size costs next to nothing.
    std::unique_ptr<QTextDocument> takeDocument();
    // Shows a document that takeDocument() gave out, and frees the one shown before.
    void restoreDocument(std::unique_ptr<QTextDocument> document);

private:
    // Shows `document` and frees the one shown before when the page owns it.
    void showDocument(QTextDocument *document);
    QTextDocument *freshDocument() const;

protected:
    // Copied text joins the slices of a long line again.
    QMimeData *createMimeDataFromSelection() const override;
};
