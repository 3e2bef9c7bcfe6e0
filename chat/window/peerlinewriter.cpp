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
    const bool arriving = m_lineOpen && pageEndsWithLineInProgress() && m_clock() - m_drawnAtMs < ArrivingMs;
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

void PeerLineWriter::show(qint64 line, const QString &text)
{
    // Only the newest text of a line matters: a flood's line in progress grows read after read.
    if (!m_gathered.isEmpty() && m_gathered.last().number == line) {
        m_gatheredChars += text.size() - m_gathered.last().text.size();
        m_gathered.last().text = text;
    } else {
        m_gathered.append(Line{line, text});
        m_gatheredChars += text.size();
    }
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
    bool inPlace = pageEndsWithLineInProgress();
    for (const Line &line : lines) {
        if (line.number != m_line) {
            m_line = line.number;
            m_from = 0;
        } else if (inPlace) {
            // The new text of the line in progress, in place: the last line of the run, or the
            // page's.
            const QString shown = line.text.mid(m_from);
            if (shown.isEmpty() && m_from > 0) {
                // Its rest below a note was only bytes that turned out to start the next line:
                // that page line goes, and what the line shows stays above the note.
                if (!run.isEmpty())
                    run.removeLast();
                else
                    RemoveLastLine(m_page);
                m_drawn = m_from;
                inPlace = false;
                continue;
            }
            if (!run.isEmpty())
                run.last() = shown;
            else
                ReplaceLastLine(m_page, shown, LineColour::Peer);
            m_drawn = line.text.size();
            continue;
        } else if (line.text.size() <= m_drawn) {
            // Something came below the line: what it still shows stays, and nothing is new.
            continue;
        } else {
            // Something came below the line: its rest goes on in a page line of its own.
            m_from = m_drawn;
        }
        run.append(line.text.mid(m_from));
        m_drawn = line.text.size();
        inPlace = true;
    }
    AppendLines(m_page, run, LineColour::Peer);
    whole.endEditBlock();
    if (followEnd)
        scroll->setValue(scroll->maximum());
    m_endsWithLine = inPlace;
    m_blocks = document->blockCount();
    m_lastText = document->lastBlock().text();
    m_drawnAtMs = m_clock();
    m_lineOpen = m_endsWithLine;
}

void PeerLineWriter::endLine()
{
    flush();
    m_lineOpen = false;
}

bool PeerLineWriter::pageEndsWithLineInProgress() const
{
    if (!m_endsWithLine)
        return false;
    // The page's document may have been swapped by a clear or an undo: it is read afresh each time.
    const QTextDocument *document = m_page->document();
    return !document->isEmpty() && document->blockCount() == m_blocks && document->lastBlock().text() == m_lastText;
}
