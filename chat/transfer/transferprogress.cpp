/*
 * Adds up a transfer's bytes and decides when the figures are worth showing again. advance() also
 * keeps a ring of timed samples at least ReportEveryMs apart, and figures() takes the speed from
 * the oldest of them up to the last advance().
 */
#include "transferprogress.h"

TransferProgress::TransferProgress(qint64 total, qint64 nowMs)
    : m_total(total), m_nowMs(nowMs), m_reportedMs(nowMs)
{
    m_samples[0] = {nowMs, 0};
    m_sampleCount = 1;
}

int TransferProgress::percentOf(qint64 bytes) const
{
    if (m_total <= 0)
        return bytes >= m_total ? 100 : 0;
    // In doubles: bytes * 100 would overflow near the largest sizes; a double holds them exactly.
    return int(double(bytes) * 100.0 / double(m_total));
}

bool TransferProgress::advance(qint64 bytes, qint64 nowMs)
{
    m_bytes += bytes;
    m_nowMs = qMax(m_nowMs, nowMs);
    const int newestIndex = (m_oldest + m_sampleCount - 1) % Samples;
    if (m_nowMs - m_samples[newestIndex].ms >= ReportEveryMs) {
        const Sample sample {m_nowMs, m_bytes};
        if (m_sampleCount < Samples) {
            m_samples[(m_oldest + m_sampleCount) % Samples] = sample;
            ++m_sampleCount;
        } else {
            // The ring is full: the new sample takes the oldest one's place, and the next oldest
            // becomes the start.
            m_samples[m_oldest] = sample;
            m_oldest = (m_oldest + 1) % Samples;
        }
    }
    const int percent = percentOf(m_bytes);
    // The first call reports even without progress, as m_reportedPercent starts at -1, and so does
    // a call that reaches the total.
    if (percent == m_reportedPercent && m_nowMs - m_reportedMs < ReportEveryMs && m_bytes < m_total)
        return false;
    m_reportedPercent = percent;
    m_reportedMs = m_nowMs;
    return true;
}

TransferProgress::Figures TransferProgress::figures() const
{
    Figures figures;
    figures.bytes = m_bytes;
    figures.total = m_total;
    figures.percent = qBound(0, percentOf(m_bytes), 100);
    const Sample &oldest = m_samples[m_oldest];
    const qint64 elapsed = m_nowMs - oldest.ms;
    if (elapsed > 0)
        figures.bytesPerSecond = qint64(double(m_bytes - oldest.bytes) * 1000.0 / double(elapsed));
    return figures;
}
