#include "peerlinewriter.h"

#include "pagewriter.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

PeerLineWriter::PeerLineWriter(QPlainTextEdit *page)
    : m_page(page)
{
}

void PeerLineWriter::show(const QString &text, bool replacesLastLine)
{
    if (replacesLastLine)
        ReplaceLastLine(m_page, text, LineColour::Peer);
    else
        AppendLine(m_page, text, LineColour::Peer);
    const QTextDocument *document = m_page->document();
    m_blocks = document->blockCount();
    m_lastText = document->lastBlock().text();
}

bool PeerLineWriter::lineInProgressIsLast() const
{
    // The page's document may have been swapped by a clear or an undo: it is read afresh each time.
    const QTextDocument *document = m_page->document();
    return !document->isEmpty() && document->blockCount() == m_blocks && document->lastBlock().text() == m_lastText;
}
