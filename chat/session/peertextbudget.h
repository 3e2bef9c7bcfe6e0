#pragma once

#include <QString>
#include <QtGlobal>

// How much text a peer may put on this side's page: what people type and paste, with room to
// spare, but not what a program can send. Every page line a peer fills is kept (and saved whole by
// Save chat), so a peer that sent without end would make this program hold without end; this is
// the bound, the same for the classic and the private protocol.
//
// A bucket: BurstCharacters at once (several pastes of a megabyte in a row), refilled at
// RefillCharactersPerSecond (a page of text a second, far beyond typing). A peer that takes more
// ends the conversation; nothing already shown is taken from the page. So a flood as fast as the
// link allows puts at most BurstCharacters + RefillCharactersPerSecond * seconds on the page:
// 6.4 million characters after 10 minutes, 18.9 million after an hour.
class PeerTextBudget
{
public:
    static constexpr qint64 BurstCharacters = 4 * 1024 * 1024;
    static constexpr qint64 RefillCharactersPerSecond = 4 * 1024;
    // The note when a peer went past it.
    static const QString EndedNote;

    explicit PeerTextBudget(qint64 nowMs = 0);

    // `characters` more of the peer's text are to be shown at `nowMs` (a monotonic clock, ms).
    // False when that is more than a person could have sent: the conversation ends, and they are
    // not shown. Fewer (a line shown shorter than before) gives them back.
    bool take(qint64 characters, qint64 nowMs);
    // What the peer may still send at once.
    qint64 left(qint64 nowMs) const;

private:
    qint64 m_left = BurstCharacters;
    qint64 m_at = 0;
};

// The peer's text growing on the page, as a connection reports it: a page line comes again under
// its number each time it gains text (a classic line arriving in pieces), so only what it gained
// counts.
class PeerTextGrowth
{
public:
    // Characters the line `number` gained now that it holds `length`; fewer than none when it lost
    // some (bytes that turned out to start the next line, which counts them then).
    qint64 grown(qint64 number, qint64 length)
    {
        const qint64 before = number == m_line ? m_length : 0;
        m_line = number;
        m_length = length;
        return length - before;
    }

private:
    qint64 m_line = -1;
    qint64 m_length = 0;
};
