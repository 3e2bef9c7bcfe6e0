// What a peer flooding the window with the longest lines can make it hold, over loopback, in the
// classic and the private protocol (argument 0: classic, 1: private), with the real window hosting.
// Figures: what was sent and shown, the window's memory (resident, its peak, what it grew by per
// character on the page), whether the conversation was ended and when.
//   build/bench/bench_peerflood --benchmark_filter=BM_FastestFlood      (as fast as the link takes)
//   build/bench/bench_peerflood --benchmark_filter=BM_PacedFlood/./600  (the burst, then the refill
//       rate: the fastest flood that is never ended, for ten minutes; cheap for the machine)
// Figures on a shared 2-core machine (load about 11), the window's resident memory:
//   fastest, classic   before the bound: 20 s, 39.4 M characters shown, 33 -> 166 MB, never ended
//                      after:  ended after 5.1 s at 4.2 M characters, 33 -> 48 MB
//   fastest, private   before the bound: 20 s, 99.4 M characters shown, 89 -> 289 MB, never ended
//                      after:  ended after 0.6 s at 4.2 M characters, 40 -> 58 MB
//   paced, classic, 600 s (after): 6.5 M characters shown, 33 -> 89 MB (peak 89 MB), not ended
#include "chatbenchwindow.h"
#include "chatsession.h"
#include "linecipher.h"
#include "peertextbudget.h"
#include "privatechannel.h"
#include "privateidentity.h"
#include "protocolchoice.h"
#include "windowbenchmain.h"

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A peer in a thread of its own that joins the window and sends "Eve: xxx..." lines of the
// longest kind its protocol carries whole (classic: a 16 KiB page line; private: a 65,531-byte
// frame), reading all the while. `rate` characters a second after `burst` at once; 0: as fast as
// the connection takes them.
class Flooder
{
public:
    Flooder(bool privately, qint64 burst, qint64 rate)
        : m_private(privately), m_burst(burst), m_rate(rate)
    {
    }
    ~Flooder() { stop(); }

    void start(quint16 port, int seconds)
    {
        m_thread = std::thread([this, port, seconds] { run(port, seconds); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool finished() const { return m_finished; }
    qint64 sent() const { return m_sent; }

private:
    void run(quint16 port, int seconds)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            m_finished = true;
            return;
        }
        const qsizetype longest = m_private ? 65'531 : 16'384;
        std::unique_ptr<PrivateChannel> channel;
        if (m_private)
            channel = std::make_unique<PrivateChannel>(PrivateChannel::Role::Caller, steadyMs(), PrivateIdentity::generate());
        QByteArray out; // waiting to be sent
        const qint64 begin = steadyMs();
        qint64 allowed = m_burst; // characters that may have been sent by now
        qint64 lines = 0;
        char buffer[65536];
        while (!m_stop && steadyMs() - begin < seconds * 1000LL) {
            pollfd p{fd, short(POLLIN | (out.isEmpty() ? 0 : POLLOUT)), 0};
            ::poll(&p, 1, out.isEmpty() ? 5 : 50);
            if (p.revents & (POLLERR | POLLHUP))
                break;
            if (p.revents & POLLIN) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0)
                    break;
                if (got > 0 && channel) {
                    channel->receive(QByteArrayView(buffer, got), steadyMs());
                    channel->takeEvents();
                    out += channel->takeOutgoing();
                }
            }
            if (m_rate > 0)
                allowed = m_burst + (steadyMs() - begin) * m_rate / 1000;
            // Lines while little waits, so the flood goes as fast as the window reads.
            const bool open = !channel || channel->isOpen();
            while (open && out.size() < 256 * 1024 && (m_rate == 0 || m_sentChars < allowed)) {
                const qsizetype length = m_rate == 0 ? longest : qsizetype(std::min<qint64>(longest, allowed - m_sentChars));
                if (length < 16)
                    break;
                QByteArray line = "Eve: " + QByteArray(length - 5 - (length % 2), char('a' + lines++ % 26));
                m_sentChars += line.size();
                if (channel) {
                    channel->sendLine(QString::fromLatin1(line));
                    out += channel->takeOutgoing();
                } else {
                    out += EncipherText(line);
                }
            }
            if (!out.isEmpty()) {
                const ssize_t sent = ::send(fd, out.constData(), size_t(out.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
                if (sent > 0) {
                    out.remove(0, sent);
                    m_sent += sent;
                }
            }
        }
        ::close(fd);
        m_finished = true;
    }

    bool m_private;
    qint64 m_burst;
    qint64 m_rate;
    qint64 m_sentChars = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_finished = false;
    std::atomic<qint64> m_sent = 0;
};

void flood(benchmark::State &state, qint64 burst, qint64 rate)
{
    const bool privately = state.range(0) == 1;
    const int seconds = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir data;
        const quint16 port = freePort();
        auto window = makeWindow(QStringLiteral("Ann"), port);
        window->session()->protocolChoice().setDataFolder(data.path());
        if (privately)
            window->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
        window->show();
        window->Listen1Click();
        QCoreApplication::processEvents();
        QTextDocument *page = window->findChild<QPlainTextEdit *>(QStringLiteral("Page"))->document();
        const qint64 rssBefore = residentKiB();
        qint64 peak = rssBefore;
        Flooder flooder(privately, burst, rate);
        QElapsedTimer clock;
        clock.start();
        flooder.start(port, seconds);
        spinUntil([&] { return window->statusText().startsWith(QLatin1String("Connected from")); }, 10000);
        double endedAfter = -1;
        spinUntil(
            [&] {
                peak = std::max(peak, residentKiB());
                // Ended by the window, not by the flooder's own end.
                if (endedAfter < 0 && !flooder.finished()
                    && !window->statusText().startsWith(QLatin1String("Connected from")))
                    endedAfter = double(clock.elapsed()) / 1000.0;
                return flooder.finished();
            },
            seconds * 1000 + 10000);
        flooder.stop();
        spinUntil([] { return false; }, 500); // what is under way reaches the page
        const qint64 characters = page->characterCount();
        const qint64 rssAfter = residentKiB();
        state.counters["MB_sent"] = double(flooder.sent()) / 1e6;
        state.counters["Mchars_on_page"] = double(characters) / 1e6;
        state.counters["rss_before_MB"] = double(rssBefore) / 1024.0;
        state.counters["rss_after_MB"] = double(rssAfter) / 1024.0;
        state.counters["rss_peak_MB"] = double(peak) / 1024.0;
        state.counters["bytes_per_char"] = characters > 0 ? double(rssAfter - rssBefore) * 1024.0 / double(characters) : 0;
        state.counters["ended"] = endedAfter >= 0 ? 1 : 0;
        state.counters["ended_after_s"] = endedAfter;
    }
}

// As fast as the link and the window take it.
void BM_FastestFlood(benchmark::State &state)
{
    flood(state, 0, 0);
}
BENCHMARK(BM_FastestFlood)->Args({0, 20})->Args({1, 20})->Iterations(1)->Unit(benchmark::kMillisecond);

// The burst at once, then a little under the refill rate: the most a peer can put on the page and
// stay in the conversation.
void BM_PacedFlood(benchmark::State &state)
{
    flood(state, PeerTextBudget::BurstCharacters - 64 * 1024, PeerTextBudget::RefillCharactersPerSecond * 95 / 100);
}
BENCHMARK(BM_PacedFlood)->Args({0, 60})->Args({1, 60})->Args({0, 600})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv);
}
