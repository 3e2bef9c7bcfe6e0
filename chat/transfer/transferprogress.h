#pragma once

#include <QtGlobal>

#include <array>

// How far one transfer has come, and how fast it went lately, from the times it is given.
class TransferProgress
{
public:
    struct Figures
    {
        qint64 bytes = 0;
        qint64 total = 0;
        int percent = 0;          // 0..100; a file of no bytes is at 100 once done
        qint64 bytesPerSecond = 0; // over the last seconds; 0 until time has passed
        friend bool operator==(const Figures &, const Figures &) = default;
    };

    // Progress is worth showing again once this much time has passed, or the percentage moved.
    static constexpr qint64 ReportEveryMs = 250;
    // The speed is measured over about this long: long enough to smooth a bursty link, short
    // enough to follow a change within seconds.
    static constexpr qint64 SpeedWindowMs = 2000;

    explicit TransferProgress(qint64 total = 0, qint64 nowMs = 0);

    // `bytes` more are done; true when the figures are worth showing (see ReportEveryMs).
    bool advance(qint64 bytes, qint64 nowMs);
    Figures figures() const;

private:
    struct Sample
    {
        qint64 ms = 0;
        qint64 bytes = 0;
    };
    static constexpr int Samples = int(SpeedWindowMs / ReportEveryMs) + 1;

    int percentOf(qint64 bytes) const;

    qint64 m_total;
    qint64 m_bytes = 0;
    qint64 m_nowMs;
    qint64 m_reportedMs;
    int m_reportedPercent = -1;
    std::array<Sample, Samples> m_samples {};
    int m_sampleCount = 0;
    int m_oldest = 0;
};
