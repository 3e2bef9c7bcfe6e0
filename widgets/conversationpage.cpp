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

QTextDocument *ConversationPage::replaceDocument()
{
    const QPointer<QTextDocument> old = document();
    auto *fresh = new QTextDocument(this);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setUndoRedoEnabled(false);
    setDocument(fresh);
    // The page's first document belongs to the page's text control, which has just deleted it;
    // later ones belong to the page.
    if (old && old->parent() == this)
        delete old.data();
    return fresh;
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
