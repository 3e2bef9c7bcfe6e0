#pragma once

#include <QtGlobal>

#include <limits>

// The pace at which a private host takes handshakes: one at a time, and each begun at least GapMs
// after the one before began, whatever became of it. A relay in the middle that runs handshakes
// against the host, hoping for a code equal to the one its caller sees, so gets at most
// 1 + handshake limit / GapMs tries while that caller waits (11 in 10 s), not the thousand a
// loopback allows. A caller that comes sooner waits for its greeting; its own time limit runs.
class HandshakeGate
{
public:
    static constexpr qint64 GapMs = 1000;

    // When a handshake asked for at nowMs may begin (nowMs itself when at once); never while
    // another is under way (NoStart).
    static constexpr qint64 NoStart = std::numeric_limits<qint64>::max();
    qint64 startAt(qint64 nowMs) const
    {
        if (m_underWay)
            return NoStart;
        return m_everStarted ? qMax(nowMs, m_lastStartMs + GapMs) : nowMs;
    }
    void started(qint64 nowMs)
    {
        m_underWay = true;
        m_everStarted = true;
        m_lastStartMs = nowMs;
    }
    // It ended, opened or not.
    void finished() { m_underWay = false; }
    bool underWay() const { return m_underWay; }

private:
    bool m_underWay = false;
    bool m_everStarted = false;
    qint64 m_lastStartMs = 0;
};
