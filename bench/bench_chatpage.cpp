// The chat window's page taking line after line, as in a long conversation: the real window,
// shown (offscreen), with events handled as they come.
//
// BM_ChatAppend/N: append_us_at_<n> is the mean cost of one AppendLine when the page holds n lines
// (events handled after every 100 lines, as a busy conversation would; append_cpu_us_at_<n> the
// same in the process's CPU time, steadier on a busy machine); longest_append_ms and
// longest_events_ms the longest single append and event round on the way.
// BM_ChatClearAndSave times Save chat and Clear chat of a 100,000-line page.
//   build/bench/bench_chatpage
#include "cfabounit.h"
#include "pagebench.h"
#include "pagewriter.h"
#include "userdialogs.h"
#include "windowbenchmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace {

using namespace PageBench;

// The page type the chat window's page functions take, whatever class the page is.
template<typename F> struct FirstArgument;
template<typename R, typename A, typename... Rest> struct FirstArgument<R (*)(A, Rest...)>
{
    using type = A;
};
using PagePointer = FirstArgument<decltype(&AppendLine)>::type;

const QColor Colours[3] = {LineColour::Own, LineColour::Peer, LineColour::Note};

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class SaveTo : public UserDialogs
{
public:
    QString fileName;
    std::optional<QString> inputQuery(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    void message(QWidget *, const QString &, const QString &) override {}
    void error(QWidget *, const QString &, const QString &text) override { qWarning("error box: %s", qPrintable(text)); }
    std::optional<QString> saveFileName(QWidget *, const QString &, const QString &) override { return fileName; }
};

struct ChatRig
{
    Tcfaboform window;
    PagePointer page = nullptr;
    SaveTo *dialogs = nullptr;

    ChatRig()
    {
        auto owned = std::make_unique<SaveTo>();
        dialogs = owned.get();
        dialogs->fileName = logFolder() + QStringLiteral("/saved.cfl");
        window.setDialogs(std::move(owned));
        window.show();
        page = window.findChild<PagePointer>(QStringLiteral("Page"));
        settle();
    }

    // Appends lines until the page holds `target`, handling events after every 100; returns false
    // when the time limit passed first.
    bool fill(const QList<ChatLine> &lines, int &held, int target, qint64 &longestAppend,
              qint64 &longestEvents, qint64 limitMs = 600000)
    {
        QElapsedTimer total;
        total.start();
        while (held < target) {
            QElapsedTimer one;
            one.start();
            const ChatLine &line = lines.at(held % lines.size());
            AppendLine(page, line.text, line.colour);
            longestAppend = std::max(longestAppend, one.nsecsElapsed());
            ++held;
            if (held % 100 == 0) {
                one.start();
                QCoreApplication::processEvents();
                longestEvents = std::max(longestEvents, one.nsecsElapsed());
                if (total.elapsed() > limitMs)
                    return false;
            }
        }
        return true;
    }
};

void BM_ChatAppend(benchmark::State &state)
{
    const int levels[] = {1000, 100000, 1000000, 2000000};
    const QList<ChatLine> lines = chatLines(100000, Colours);
    for (auto _ : state) {
        ChatRig rig;
        int held = 0;
        qint64 longestAppend = 0;
        qint64 longestEvents = 0;
        QElapsedTimer total;
        total.start();
        for (const int level : levels) {
            if (level > state.range(0))
                break;
            if (!rig.fill(lines, held, level, longestAppend, longestEvents)) {
                state.SkipWithError("the page did not reach the next level within the time limit");
                return;
            }
            // The cost of one more append at this level: 2,000 lines, events every 100.
            QElapsedTimer timer;
            timer.start();
            const qint64 cpuBefore = cpuNs();
            int extra = held;
            rig.fill(lines, extra, held + 2000, longestAppend, longestEvents);
            const double micros = double(timer.nsecsElapsed()) / 1e3 / 2000.0;
            const double cpuMicros = double(cpuNs() - cpuBefore) / 1e3 / 2000.0;
            held = extra;
            const QString level_ = level >= 1000000 ? QStringLiteral("%1M").arg(level / 1000000)
                                                    : QStringLiteral("%1k").arg(level / 1000);
            state.counters[QStringLiteral("append_us_at_%1").arg(level_).toStdString()] = micros;
            state.counters[QStringLiteral("append_cpu_us_at_%1").arg(level_).toStdString()] = cpuMicros;
        }
        state.counters["fill_s"] = double(total.nsecsElapsed()) / 1e9;
        state.counters["longest_append_ms"] = double(longestAppend) / 1e6;
        state.counters["longest_events_ms"] = double(longestEvents) / 1e6;
    }
}
BENCHMARK(BM_ChatAppend)->Arg(100000)->Arg(2000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChatClearAndSave(benchmark::State &state)
{
    const QList<ChatLine> lines = chatLines(100000, Colours);
    for (auto _ : state) {
        ChatRig rig;
        int held = 0;
        qint64 ignored = 0;
        rig.fill(lines, held, int(state.range(0)), ignored, ignored);
        QElapsedTimer timer;
        timer.start();
        qint64 cpu = cpuNs();
        rig.window.Savetext1Click();
        state.counters["save_ms"] = double(timer.nsecsElapsed()) / 1e6;
        state.counters["save_cpu_ms"] = double(cpuNs() - cpu) / 1e6;
        timer.start();
        cpu = cpuNs();
        rig.window.Cleartext1Click();
        state.counters["clear_ms"] = double(timer.nsecsElapsed()) / 1e6;
        state.counters["clear_cpu_ms"] = double(cpuNs() - cpu) / 1e6;
        timer.start();
        QCoreApplication::processEvents();
        state.counters["clear_events_ms"] = double(timer.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_ChatClearAndSave)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv);
}
