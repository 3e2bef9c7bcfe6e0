// Latency, flood and storm figures of a conversation between two chat windows over loopback.
//   build/bench/bench_conversation
#include "cfabounit.h"
#include "linecipher.h"
#include "notices.h"
#include "pagewriter.h"
#include "serversocket.h"
#include "userdialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Answers every prompt from a fixed table: name, port, address.
class ScriptedDialogs : public UserDialogs
{
public:
    QString name;
    QString port;
    QString host;
    std::optional<QString> inputQuery(QWidget *, const QString &, const QString &prompt, const QString &) override
    {
        if (prompt.contains(QLatin1String("user name")))
            return name;
        if (prompt.contains(QLatin1String("port")))
            return port;
        return host;
    }
    void message(QWidget *, const QString &, const QString &) override {}
    void error(QWidget *, const QString &, const QString &) override {}
    std::optional<QString> saveFileName(QWidget *, const QString &, const QString &) override { return {}; }
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

std::unique_ptr<Tcfaboform> makeWindow(const QString &name, quint16 port)
{
    auto window = std::make_unique<Tcfaboform>();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->name = name;
    dialogs->port = QString::number(port);
    dialogs->host = QStringLiteral("127.0.0.1");
    window->setDialogs(std::move(dialogs));
    return window;
}

template<typename Done>
bool spinUntil(Done done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QPlainTextEdit *pageOf(Tcfaboform *window)
{
    return window->findChild<QPlainTextEdit *>(QStringLiteral("Page"));
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// A line typed on one window until it is on the other's page.
void BM_LineLatency(benchmark::State &state)
{
    const quint16 port = freePort();
    auto host = makeWindow(QStringLiteral("Ann"), port);
    auto guest = makeWindow(QStringLiteral("Bob"), port);
    host->Listen1Click();
    guest->Connect1Click();
    if (!spinUntil([&] { return host->statusText().startsWith(QLatin1String("Connected from")); })) {
        state.SkipWithError("no connection");
        return;
    }
    QLineEdit *entry = guest->findChild<QLineEdit *>(QStringLiteral("Entry"));
    QTextDocument *hostPage = pageOf(host.get())->document();
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < 1000; ++i) {
            const auto linesOnPage = [hostPage] { return hostPage->isEmpty() ? 0 : hostPage->blockCount(); };
            const int before = linesOnPage();
            QElapsedTimer timer;
            timer.start();
            entry->setText(QStringLiteral("line number %1 of the latency run").arg(i));
            guest->PanelClick();
            spinUntil([&] { return linesOnPage() > before; });
            micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_LineLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// The cost of appending one line to a page that already holds N lines.
void BM_AppendLineAt(benchmark::State &state)
{
    QPlainTextEdit page;
    page.document()->setUndoRedoEnabled(false);
    const QString text = QStringLiteral("Bob: a line of ordinary length, about sixty characters long.");
    for (int i = 0; i < state.range(0); ++i)
        AppendLine(&page, text, i % 2 ? LineColour::Peer : LineColour::Own);
    for (auto _ : state)
        AppendLine(&page, text, LineColour::Peer);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLineAt)->Arg(1000)->Arg(100000)->Iterations(2000);

// A raw peer floods the host with 100,000 lines; how fast they show, and the longest time the
// event loop was kept from other work.
void BM_Flood(benchmark::State &state)
{
    constexpr int Lines = 100000;
    for (auto _ : state) {
        const quint16 port = freePort();
        auto host = makeWindow(QStringLiteral("Ann"), port);
        host->Listen1Click();
        QTcpSocket flooder;
        flooder.connectToHost(QHostAddress::LocalHost, port);
        spinUntil([&] { return host->statusText().startsWith(QLatin1String("Connected from")); });

        QByteArray wire;
        qint64 expectedChars = 0;
        for (int i = 0; i < Lines; ++i) {
            // Even-length lines, so lines merged by TCP still decipher as sent.
            QByteArray line = "Bob: flood line " + QByteArray::number(i) + " with some words in it";
            if (line.size() % 2)
                line.append('.');
            wire += EncipherText(line);
            expectedChars += line.size();
        }
        QTextDocument *page = pageOf(host.get())->document();
        QElapsedTimer total;
        total.start();
        flooder.write(wire);
        qint64 longestBlockNs = 0;
        qint64 shownChars = 0;
        while (shownChars < expectedChars && total.elapsed() < 120000) {
            QElapsedTimer slice;
            slice.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            longestBlockNs = std::max(longestBlockNs, slice.nsecsElapsed());
            shownChars = page->characterCount() - page->blockCount();
        }
        const double seconds = double(total.nsecsElapsed()) / 1e9;
        state.counters["lines_per_s"] = Lines / seconds;
        state.counters["read_events"] = page->blockCount();
        state.counters["longest_block_ms"] = double(longestBlockNs) / 1e6;
    }
}
BENCHMARK(BM_Flood)->Iterations(1)->Unit(benchmark::kMillisecond);

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Callers turned away with the busy notice per second, while a conversation is on.
void BM_Storm(benchmark::State &state)
{
    constexpr int Callers = 2000;
    const quint16 port = freePort();
    auto host = makeWindow(QStringLiteral("Ann"), port);
    auto guest = makeWindow(QStringLiteral("Bob"), port);
    host->Listen1Click();
    guest->Connect1Click();
    spinUntil([&] { return host->statusText().startsWith(QLatin1String("Connected from")); });
    const int descriptorsBefore = openDescriptors();

    for (auto _ : state) {
        int finished = 0;
        int turnedAway = 0;
        int started = 0;
        std::function<void()> start = [&] {
            if (started == Callers)
                return;
            ++started;
            auto *caller = new QTcpSocket;
            QObject::connect(caller, &QTcpSocket::disconnected, caller, [&, caller] {
                if (caller->readAll() == BusyNotice())
                    ++turnedAway;
                ++finished;
                caller->deleteLater();
                start();
            });
            caller->connectToHost(QHostAddress::LocalHost, port);
        };
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 8; ++i)
            start();
        spinUntil([&] { return finished == Callers; }, 120000);
        state.counters["turned_away_per_s"] = turnedAway / (double(timer.nsecsElapsed()) / 1e9);
        state.counters["busy_notices"] = turnedAway;
    }
    spinUntil([&] { return host->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->activeConnections() == 1; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["fd_delta"] = openDescriptors() - descriptorsBefore;
    state.counters["still_connected"] = host->statusText().startsWith(QLatin1String("Connected from")) ? 1 : 0;
}
BENCHMARK(BM_Storm)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CONFABO_NO_SOUND", "1");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
