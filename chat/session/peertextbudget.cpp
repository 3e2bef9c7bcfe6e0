#include "peertextbudget.h"

const QString PeerTextBudget::EndedNote = QStringLiteral(
    "The peer sent text faster than a person can (more than 4 million characters at once, or 4,096 a "
    "second for long): the conversation has been closed. Everything shown before stays on the page");

PeerTextBudget::PeerTextBudget(qint64 nowMs)
    : m_at(nowMs)
{
}

qint64 PeerTextBudget::left(qint64 nowMs) const
{
    // A clock that went back (a test's seam) refills nothing.
    const qint64 elapsed = qMax<qint64>(0, nowMs - m_at);
    // Bounded before multiplying: a day of silence fills the bucket many times over.
    const qint64 refill = qMin<qint64>(elapsed, 24LL * 3600 * 1000) * RefillCharactersPerSecond / 1000;
    return qMin(BurstCharacters, m_left + refill);
}

bool PeerTextBudget::take(qint64 characters, qint64 nowMs)
{
    const qint64 available = left(nowMs);
    if (characters > available)
        return false;
    m_left = qMin(BurstCharacters, available - characters);
    m_at = qMax(m_at, nowMs);
    return true;
}
