#include "peerlinewriter.h"

#include "pagewriter.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

PeerLineWriter::PeerLineWriter(QPlainTextEdit *page, std::function<bool()> listens)
    : QObject(page),
      m_page(page),
      m_listens(listens ? std::move(listens) : std::function<bool()>([] { return QAccessible::isActive(); }))
{
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &PeerLineWriter::flush);
    setClock({});
}

void PeerLineWriter::setClock(std::function<qint64()> clock)
{
    if (!clock) {
        clock = [] {
            static QElapsedTimer steady = [] {
                QElapsedTimer started;
                started.start();
                return started;
            }();
            return steady.elapsed();
        };
    }
    m_clock = std::move(clock);
}

void PeerLineWriter::drawNote(const QString &note)
{
    // What was gathered is part of the line, or lines, that arrived before the note.
    flush();
    const bool arriving = m_lineOpen && lineInProgressIsLast() && m_clock() - m_drawnAtMs < ArrivingMs;
    if (!arriving) {
        AppendLine(m_page, note, LineColour::Note);
        return;
    }
    InsertLineAboveLast(m_page, note, LineColour::Note);
    m_blocks = m_page->document()->blockCount(); // the line in progress is still the last one
}

void PeerLineWriter::beginRead()
{
    m_gathering = true;
}

void PeerLineWriter::endRead()
{
    m_gathering = false;
    if (m_gathered.isEmpty())
        return;
    const qint64 since = m_sinceDraw.isValid() ? m_sinceDraw.elapsed() : ChangeIntervalMs;
    if (since >= ChangeIntervalMs || m_gatheredChars >= GatherLimitChars || !m_listens()) {
        flush();
        return;
    }
    if (!m_later.isActive())
        m_later.start(int(ChangeIntervalMs - since));
}

void PeerLineWriter::flush()
{
    if (m_gathered.isEmpty())
        return;
    m_later.stop();
    m_gatheredChars = 0;
    draw(std::exchange(m_gathered, {}));
    m_sinceDraw.start();
}

void PeerLineWriter::show(const QString &text, bool replacesLastLine)
{
    m_gathered.append(Line{text, replacesLastLine});
    m_gatheredChars += text.size();
    if (!m_gathering)
        flush();
}

void PeerLineWriter::draw(const QList<Line> &lines)
{
    QScrollBar *scroll = m_page->verticalScrollBar();
    const bool followEnd = scroll->value() == scroll->maximum();
    QTextDocument *document = m_page->document();
    // One edit block: the page, its layout and assistive technology hear of one change.
    QTextCursor whole(document);
    whole.beginEditBlock();
    // New lines in runs, in one cursor: a flood brings hundreds to a read.
    QStringList run;
    for (const Line &line : lines) {
        if (!line.replacesLastLine) {
            run.append(line.text);
            continue;
        }
        AppendLines(m_page, std::exchange(run, {}), LineColour::Peer);
        ReplaceLastLine(m_page, line.text, LineColour::Peer);
    }
    AppendLines(m_page, run, LineColour::Peer);
    whole.endEditBlock();
    if (followEnd)
        scroll->setValue(scroll->maximum());
    m_blocks = document->blockCount();
    m_lastText = document->lastBlock().text();
    m_drawnAtMs = m_clock();
    m_lineOpen = true;
}

void PeerLineWriter::endLine()
{
    flush();
    m_lineOpen = false;
}

bool PeerLineWriter::lineInProgressIsLast() const
{
    // Lines still gathered will be drawn before anything else.
    if (!m_gathered.isEmpty())
        return true;
    // The page's document may have been swapped by a clear or an undo: it is read afresh each time.
    const QTextDocument *document = m_page->document();
    return !document->isEmpty() && document->blockCount() == m_blocks && document->lastBlock().text() == m_lastText;
}
