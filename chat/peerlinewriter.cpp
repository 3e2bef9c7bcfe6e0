#include "peerlinewriter.h"

#include "pagewriter.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

PeerLineWriter::PeerLineWriter(QPlainTextEdit *page)
    : m_page(page)
{
}

void PeerLineWriter::beginRead()
{
    m_gathering = true;
}

void PeerLineWriter::endRead()
{
    flush();
    m_gathering = false;
}

void PeerLineWriter::flush()
{
    if (!m_gathered.isEmpty())
        draw(std::exchange(m_gathered, {}));
}

void PeerLineWriter::show(const QString &text, bool replacesLastLine)
{
    if (m_gathering)
        m_gathered.append(Line{text, replacesLastLine});
    else
        draw({Line{text, replacesLastLine}});
}

void PeerLineWriter::draw(const QList<Line> &lines)
{
    QScrollBar *scroll = m_page->verticalScrollBar();
    const bool followEnd = scroll->value() == scroll->maximum();
    QTextDocument *document = m_page->document();
    // One edit block: the page, its layout and assistive technology hear of one change.
    QTextCursor whole(document);
    whole.beginEditBlock();
    for (const Line &line : lines) {
        if (line.replacesLastLine)
            ReplaceLastLine(m_page, line.text, LineColour::Peer);
        else
            AppendLine(m_page, line.text, LineColour::Peer);
    }
    whole.endEditBlock();
    if (followEnd)
        scroll->setValue(scroll->maximum());
    m_blocks = document->blockCount();
    m_lastText = document->lastBlock().text();
}

bool PeerLineWriter::lineInProgressIsLast() const
{
    // The page's document may have been swapped by a clear or an undo: it is read afresh each time.
    const QTextDocument *document = m_page->document();
    return !document->isEmpty() && document->blockCount() == m_blocks && document->lastBlock().text() == m_lastText;
}
