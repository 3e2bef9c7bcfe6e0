/*
 * Turns each read into lines to show, deciphering the line in progress again from its start
 * whenever it grows. Between calls it keeps that line's wire text, the parity of its first
 * position, the connection and the time of the read, which decide whether the next read continues
 * the line. Reads must therefore be passed in the order they came.
 */
#include "lineassembler.h"

#include "linecipher.h"

#include <algorithm>
#include <chrono>

static_assert(LineAssembler::LineLimitBytes % 2 == 0, "a line cut at the limit must keep the positions");

namespace {

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Deciphering counts positions from 1, and a byte outside the set keeps its position: a zero byte
// in front makes the first real byte stand at position 2.
QByteArray decipherFrom(const QByteArray &wire, bool startsEven)
{
    if (!startsEven)
        return DecipherText(wire);
    QByteArray shifted;
    shifted.reserve(wire.size() + 1);
    shifted.append('\0').append(wire);
    return DecipherText(shifted);
}

} // namespace

LineAssembler::LineAssembler(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
{
}

QList<LineAssembler::Shown> LineAssembler::receive(const void *connection, const QByteArray &wire,
                                                   bool lineInProgressIsLast)
{
    const qint64 now = m_clock();
    const bool continues =
        connection == m_connection && m_connection != nullptr && now - m_lastReadMs <= ContinuationWindowMs;
    m_connection = connection;
    m_lastReadMs = now;
    if (!continues) {
        m_line.clear();
        m_lineStartsEven = false;
    }
    bool onLastLine = continues && lineInProgressIsLast;

    QList<Shown> shown;
    if (wire.isEmpty()) {
        // An empty read that continues a line shows nothing, but has still renewed the time window
        // above.
        if (!continues)
            shown.append(Shown{false, {}});
        return shown;
    }
    for (qsizetype at = 0; at < wire.size();) {
        const bool replaces = onLastLine && m_line.size() < LineLimitBytes;
        if (!replaces) {
            // A new line, its positions going on after the line before.
            m_lineStartsEven ^= (m_line.size() & 1) != 0;
            // Cleared only after its length was counted: 3 bytes begun at position 1 put the next
            // byte at position 4, so the flag turns true.
            m_line.clear();
        }
        // At least 1, since a full line was cleared above, so the loop always advances.
        const qsizetype taken = std::min(LineLimitBytes - m_line.size(), wire.size() - at);
        m_line.append(wire.constData() + at, taken);
        at += taken;
        shown.append(Shown{replaces, decipherFrom(m_line, m_lineStartsEven)});
        onLastLine = true;
    }
    return shown;
}

void LineAssembler::reset()
{
    m_connection = nullptr;
    m_line.clear();
    m_lineStartsEven = false;
}
