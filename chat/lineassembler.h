#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

// Puts back together a line that TCP handed over in more than one read.
//
// Nothing on the wire marks where a line ends, and a long line crosses a real network in several
// segments, so its bytes may come in two or more reads. Each piece deciphered from position 1 would
// show as a line of its own, garbled whenever a piece ended at an odd position. A person takes far
// longer than ContinuationWindowMs to send a second line, so a read that follows the previous read of
// the same connection within that window continues its line: its positions go on from where the
// previous read stopped, and the line is deciphered whole again and shown in place of the last line.
// Any other read starts a new line with positions from 1.
//
// Bounds: a line is continued up to LineLimitBytes of wire text; what comes after that, and a
// continuation that finds another line (a note, an own line) below the line in progress, start a new
// line whose positions go on all the same. So a flooding peer costs one bounded line per read.
class LineAssembler
{
public:
    // Milliseconds of a monotonic clock; the default one is the system's steady clock.
    using Clock = std::function<qint64()>;

    // The pieces of one line follow each other closely: segments of a line leave back to back,
    // and the receiving window itself never spends more than about 65 ms of processor time on one
    // read, even under a flood (measured: bench_conversation, BM_FloodFor). Lines from a person are
    // at least two keys apart (a character or a paste, then Return), which even a very fast typist
    // does not manage in 150 ms. A longer window would start to join quick lines, whose positions
    // then run on; a shorter one would break lines that a busy receiver reads late.
    static constexpr qint64 ContinuationWindowMs = 150;
    // The most that one read takes from a connection, and the longest line that is continued.
    // Each read lays out up to three such lines on the page (the line continued, the line before a
    // new one, the new one): 16 KiB takes about 5 ms of processor time (64 KiB: about 15 ms), so
    // one read stays well under 100 ms. Even, so that a line cut here leaves the positions of the
    // next one unchanged.
    static constexpr qsizetype LineLimitBytes = 16 * 1024;

    // One line to show: either a new last line, or the new text of the last line.
    struct Shown
    {
        bool replacesLastLine = false;
        QByteArray plain; // Windows-1252 text of the whole line
    };

    explicit LineAssembler(Clock clock = {});

    // The wire text of one read of `connection`, and whether the page's last line is still the one
    // this assembler showed last. Returns what to show, in order: at most one replacement of the
    // last line, then new lines. A read that starts a new line and holds no bytes still shows one,
    // empty, as any read event did before.
    QList<Shown> receive(const void *connection, const QByteArray &wire, bool lineInProgressIsLast);

    // The connections have ended: the next read starts afresh, whichever connection it comes from.
    void reset();

private:
    Clock m_clock;
    const void *m_connection = nullptr;
    qint64 m_lastReadMs = 0;
    QByteArray m_line;         // wire text of the line in progress
    bool m_lineStartsEven = false; // its first byte stands at an even position
};
