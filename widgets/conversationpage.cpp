#include "conversationpage.h"

#include "paragraphslices.h"

#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>

ConversationPage::ConversationPage(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
}

QString ConversationPage::toHtml() const
{
    return document()->toHtml();
}

QTextDocument *ConversationPage::freshDocument() const
{
    const QTextDocument *current = document();
    auto *fresh = new QTextDocument(const_cast<ConversationPage *>(this));
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(current->defaultFont());
    fresh->setDefaultTextOption(current->defaultTextOption());
    fresh->setDocumentMargin(current->documentMargin());
    fresh->setUndoRedoEnabled(false);
    return fresh;
}

void ConversationPage::showDocument(QTextDocument *document)
{
    const QPointer<QTextDocument> old = this->document();
    setDocument(document);
    // The page's first document belongs to the page's text control, which has just deleted it;
    // later ones belong to the page.
    if (old && old->parent() == this)
        delete old.data();
}

QTextDocument *ConversationPage::replaceDocument()
{
    QTextDocument *fresh = freshDocument();
    showDocument(fresh);
    return fresh;
}

std::unique_ptr<QTextDocument> ConversationPage::takeDocument()
{
    QTextDocument *fresh = freshDocument();
    std::unique_ptr<QTextDocument> old(document());
    // Neither the page nor its text control may free it now.
    old->setParent(nullptr);
    showDocument(fresh);
    return old;
}

void ConversationPage::restoreDocument(std::unique_ptr<QTextDocument> document)
{
    document->setParent(this);
    showDocument(document.release());
}

QMimeData *ConversationPage::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    QString text;
    for (QTextBlock block = document()->findBlock(selection.selectionStart());
         block.isValid() && block.position() <= selection.selectionEnd(); block = block.next()) {
        const int from = qMax(0, selection.selectionStart() - block.position());
        const int to = qMin(block.length() - 1, selection.selectionEnd() - block.position());
        if (block.position() > selection.selectionStart() && !ParagraphSlices::isContinuation(block))
            text += QLatin1Char('\n');
        text += block.text().mid(from, to - from);
    }
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}
