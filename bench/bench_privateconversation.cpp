// Private conversations between real windows over loopback: the handshake as the user sees it,
// send-to-shown latency beside the classic protocol's, a flood from a private peer, and a peer that
// floods pings and never reads.
//   build/bench/bench_privateconversation
//   build/bench/bench_privateconversation --benchmark_filter=BM_PrivateFloodFor/./60   (the 60 s floods)
//   build/bench/bench_privateconversation --benchmark_filter=BM_PingFloodNeverReads     (about 30 s each)
#include "chatbenchwindow.h"
#include "privatechannel.h"
#include "privateidentity.h"
#include "userdialogs.h"
#include "windowbenchmain.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::unique_ptr<Tcfaboform> makeWindow(const QString &name, quint16 port, bool makePrivate)
{
    auto window = ::makeWindow(name, port);
    if (makePrivate)
        window->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
    return window;
}

QTextDocument *pageOf(Tcfaboform *window)
{
    return window->findChild<QPlainTextEdit *>(QStringLiteral("Page"))->document();
}

// The conversation is private: the status bar says so, with its code or the peer's name.
bool hasCode(Tcfaboform *window)
{
    return window->statusText().contains(QLatin1String(" (private, "));
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// From Connect to the code on both pages: what a user waits for, and the processor time of both
// windows together.
void BM_PrivateHandshake(benchmark::State &state)
{
    double cpu = 0;
    for (auto _ : state) {
        const quint16 port = freePort();
        auto host = makeWindow(QStringLiteral("Ann"), port, true);
        auto guest = makeWindow(QStringLiteral("Bob"), port, true);
        host->Listen1Click();
        const double cpuStart = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        guest->Connect1Click();
        if (!spinUntil([&] { return hasCode(host.get()) && hasCode(guest.get()); })) {
            state.SkipWithError("no handshake");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        cpu += processCpuSeconds() - cpuStart;
    }
    state.counters["cpu_us"] = cpu * 1e6 / double(state.iterations());
}
BENCHMARK(BM_PrivateHandshake)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// A line typed on one window until it is on the other's page; argument 1: private, 0: classic.
void BM_SendToShown(benchmark::State &state)
{
    const bool makePrivate = state.range(0) == 1;
    const quint16 port = freePort();
    auto host = makeWindow(QStringLiteral("Ann"), port, makePrivate);
    auto guest = makeWindow(QStringLiteral("Bob"), port, makePrivate);
    // Lines a second apart, as people send them: each one is a line of its own. A connection
    // takes the window's clock when it is made.
    qint64 now = 0;
    host->setMonotonicClock([&now] { return now += 1000; });
    host->Listen1Click();
    guest->Connect1Click();
    if (!spinUntil([&] {
            return host->statusText().startsWith(QLatin1String("Connected from"))
                   && (!makePrivate || (hasCode(host.get()) && hasCode(guest.get())));
        })) {
        state.SkipWithError("no connection");
        return;
    }
    QLineEdit *entry = guest->findChild<QLineEdit *>(QStringLiteral("Entry"));
    QTextDocument *hostPage = pageOf(host.get());
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        const auto linesOnPage = [hostPage] { return hostPage->isEmpty() ? 0 : hostPage->blockCount(); };
        for (int i = 0; i < 1000; ++i) {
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
BENCHMARK(BM_SendToShown)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A private peer in a thread of its own: it joins the window, makes the handshake, then sends
// lines as fast as the connection takes them, reading the window's confirmations as it goes.
class PrivateFlooder
{
public:
    ~PrivateFlooder() { stop(); }

    void joinPort(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    void start(int seconds)
    {
        m_thread = std::thread([this, seconds] { run(seconds); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }
    bool ready() const { return m_ready; }
    bool finished() const { return m_finished; }
    qint64 sentChars() const { return m_sentChars; }

private:
    bool sendAll(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t sent = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return true;
    }
    void readWaiting(PrivateChannel &channel, int flags)
    {
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, flags);
        if (got > 0)
            channel.receive(QByteArrayView(buffer, got), 0);
        channel.takeEvents();
    }
    void run(int seconds)
    {
        PrivateChannel channel(PrivateChannel::Role::Caller, 0, PrivateIdentity::generate());
        while (!channel.isOpen() && !channel.hasEnded() && !m_stop) {
            readWaiting(channel, 0);
            sendAll(channel.takeOutgoing());
        }
        m_ready = true;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; !m_stop && timer.elapsed() < seconds * 1000LL && channel.isOpen();) {
            // About 256 KiB of lines per send, as the classic flood sends its chunks.
            qint64 chars = 0;
            for (int n = 0; n < 4000; ++n, ++i) {
                const QString text = QStringLiteral("flood line %1 with some words in it").arg(i);
                channel.sendLine(QStringLiteral("Bob: ") + text);
                chars += 5 + text.size();
            }
            if (!sendAll(channel.takeOutgoing()))
                break;
            m_sentChars += chars;
            readWaiting(channel, MSG_DONTWAIT);
        }
        m_finished = true;
    }

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_ready = false;
    std::atomic<bool> m_finished = false;
    std::atomic<qint64> m_sentChars = 0;
};

// The window hosts; a private peer floods it for the given seconds. Figures as the classic flood's
// (bench_conversation BM_FloodFor): what was shown, memory per megabyte shown, the longest time the
// event loop was kept from a 5 ms timer, whether every line reached the page in the end.
void BM_PrivateFloodFor(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        const quint16 port = freePort();
        auto window = makeWindow(QStringLiteral("Ann"), port, true);
        window->show();
        window->Listen1Click();
        PrivateFlooder flooder;
        flooder.joinPort(port);
        flooder.start(seconds);
        if (!spinUntil([&] { return flooder.ready() && hasCode(window.get()); })) {
            state.SkipWithError("no handshake");
            return;
        }
        QTextDocument *page = pageOf(window.get());
        const qint64 charsBefore = page->characterCount() - page->blockCount();
        const auto shownChars = [&] { return qint64(page->characterCount() - page->blockCount()) - charsBefore; };
        QElapsedTimer sinceTick;
        qint64 longestStallNs = 0;
        qint64 longestWorkNs = 0;
        qint64 cpuAtTick = threadCpuNs();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
            longestStallNs = std::max(longestStallNs, sinceTick.nsecsElapsed() - 5'000'000);
            sinceTick.restart();
            const qint64 cpu = threadCpuNs();
            longestWorkNs = std::max(longestWorkNs, cpu - cpuAtTick);
            cpuAtTick = cpu;
        });
        const qint64 rssBefore = residentKiB();
        sinceTick.start();
        ticker.start();
        QElapsedTimer total;
        total.start();
        spinUntil([&] { return flooder.finished(); }, seconds * 1000 + 10000);
        const double floodSeconds = double(total.nsecsElapsed()) / 1e9;
        const qint64 shownDuringFlood = shownChars();
        const qint64 rssAfter = residentKiB();
        const bool all = spinUntil([&] { return shownChars() >= flooder.sentChars(); }, 120000);
        ticker.stop();
        flooder.stop();
        const double megabytes = double(shownDuringFlood) / 1e6;
        state.counters["MB_shown_in_flood"] = megabytes;
        state.counters["MB_per_s"] = megabytes / floodSeconds;
        state.counters["mem_MB_per_MB"] = megabytes > 0 ? double(rssAfter - rssBefore) / 1024.0 / megabytes : 0;
        state.counters["longest_stall_ms"] = double(longestStallNs) / 1e6;
        state.counters["longest_stall_cpu_ms"] = double(longestWorkNs) / 1e6;
        state.counters["page_lines"] = page->blockCount();
        state.counters["all_shown"] = all && shownChars() == flooder.sentChars() ? 1 : 0;
    }
}
BENCHMARK(BM_PrivateFloodFor)->Arg(5)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// A private peer in a thread of its own that makes the handshake, then sends Pings as fast as the
// connection takes them and never reads again.
class PingFlooder
{
public:
    ~PingFlooder() { stop(); }

    void joinPort(quint16 port)
    {
        m_role = PrivateChannel::Role::Caller;
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    quint16 listen()
    {
        m_role = PrivateChannel::Role::Host;
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return 0;
        return ntohs(address.sin_port);
    }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int *fd : {&m_fd, &m_listener})
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
    }
    bool ready() const { return m_ready; }
    qint64 sentBytes() const { return m_sentBytes; }

private:
    bool sendAll(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t sent = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return true;
    }
    void run()
    {
        while (m_listener >= 0 && m_fd < 0 && !m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 100) > 0)
                m_fd = ::accept(m_listener, nullptr, nullptr);
        }
        PrivateChannel channel(m_role, 0, PrivateIdentity::generate(), PrivateChannel::Timing{60'000, 1, 1'000'000'000'000});
        sendAll(channel.takeOutgoing());
        while (!channel.isOpen() && !channel.hasEnded() && !m_stop) {
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            channel.receive(QByteArrayView(buffer, got), 0);
            sendAll(channel.takeOutgoing());
        }
        m_ready = true;
        qint64 clock = 0;
        while (!m_stop && channel.isOpen()) {
            for (int i = 0; i < 500; ++i)
                channel.tick(++clock);
            const QByteArray pings = channel.takeOutgoing();
            if (!sendAll(pings))
                break;
            m_sentBytes += pings.size();
        }
    }

    PrivateChannel::Role m_role = PrivateChannel::Role::Caller;
    int m_fd = -1;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_ready = false;
    std::atomic<qint64> m_sentBytes = 0;
};

// The window hosts (argument 1) or joins (0) a peer that floods Pings and never reads, with the
// program's own timing: how long until the window ends the conversation (ended_s), how far its
// memory grew meanwhile (rss_growth_MB, the highest of samples every 100 ms), and what the peer sent.
void BM_PingFloodNeverReads(benchmark::State &state)
{
    const bool windowHosts = state.range(0) == 1;
    for (auto _ : state) {
        PingFlooder flooder;
        std::unique_ptr<Tcfaboform> window;
        if (windowHosts) {
            const quint16 port = freePort();
            window = makeWindow(QStringLiteral("Ann"), port, true);
            window->show();
            window->Listen1Click();
            flooder.joinPort(port);
        } else {
            const quint16 port = flooder.listen();
            window = makeWindow(QStringLiteral("Ann"), port, true);
            window->show();
            window->Connect1Click();
        }
        flooder.start();
        if (!spinUntil([&] { return flooder.ready() && hasCode(window.get()); })) {
            state.SkipWithError("no handshake");
            return;
        }
        const qint64 rssBefore = residentKiB();
        qint64 rssPeak = rssBefore;
        QTimer sampler;
        sampler.setInterval(100);
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] { rssPeak = std::max(rssPeak, residentKiB()); });
        sampler.start();
        QElapsedTimer elapsed;
        elapsed.start();
        const bool ended = spinUntil([&] { return !window->statusText().startsWith(QLatin1String("Connected")); },
                                     120'000);
        state.counters["ended_s"] = ended ? double(elapsed.elapsed()) / 1000.0 : -1;
        state.counters["rss_growth_MB"] = double(rssPeak - rssBefore) / 1024.0;
        state.counters["MB_of_pings"] = double(flooder.sentBytes()) / 1e6;
        flooder.stop();
    }
}
BENCHMARK(BM_PingFloodNeverReads)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    // The windows' identities go to a folder of the run's own, not the user's data folder.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    return runWindowBenchmarks(argc, argv);
}
