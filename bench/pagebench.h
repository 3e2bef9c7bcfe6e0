// What the two page benchmarks share: the process's CPU time and memory, and a fixed conversation.
#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <time.h>

#include <cstdint>

namespace PageBench {

// CPU time of the whole process, summed over its threads; time spent asleep or waiting for events
// is not in it, so take the difference of two readings rather than one.
inline qint64 cpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Takes the field name without its colon and gives the number alone: "VmHWM:   5120 kB" gives
// 5120. An unreadable file or an absent field gives -1.
inline long statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Starts the peak resident set afresh at the present resident set.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A fixed sequence of chat lines, 10 to 120 characters, own/peer/note colours.
struct ChatLine
{
    QString text;
    QColor colour;
};

// Colours: 0 own, 1 peer, 2 note.
inline QList<ChatLine> chatLines(int count, const QColor (&colours)[3])
{
    static const char *const words[] = {"hello", "there", "how", "are", "you", "today", "the",
                                        "connection", "works", "fine", "let's", "meet", "at", "noon",
                                        "caf\u00e9", "tomorrow", "maybe", "later", "sure", "ok",
                                        "{braces}", "back\\slash", "price", "\u20ac5", "thanks"};
    // The fixed start value makes each call with the same count and colours produce the same
    // lines, so runs can be compared.
    std::uint32_t state = 1216767;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so the lowest eight are
        // dropped.
        return state >> 8;
    };
    QList<ChatLine> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        // next() % 111 is 0 to 110, hence 10 to 120 characters.
        const int length = 10 + int(next() % 111);
        QString text;
        while (text.size() < length) {
            if (!text.isEmpty())
                text += QLatin1Char(' ');
            text += QString::fromUtf8(words[next() % (sizeof words / sizeof *words)]);
        }
        // The last word usually overshoots: for a length of 12, "hello there how" is cut to "hello
        // there " with its space.
        text.truncate(length);
        lines.append({text, colours[next() % 3]});
    }
    return lines;
}

inline QString logFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/confabo-bench-pages");
    // mkpath also succeeds when the folder is already there.
    QDir().mkpath(folder);
    return folder;
}

} // namespace PageBench
