// A storm of simultaneous callers at a host that is in a conversation: how many of them the host
// sees and turns away with the busy notice, and how many the system drops before the host sees
// them (a full listen queue), within the time a caller waits.
//   build/bench/bench_callers                      # 500 callers, each waiting up to 5 s
#include "chatbenchwindow.h"
#include "notices.h"
#include "userdialogs.h"
#include "windowbenchmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


struct Outcome
{
    int busyNotices = 0;    // seen, and told the host is busy
    int closedSilently = 0; // seen, and closed with nothing sent
    int reset = 0;
    int partial = 0;        // closed after part of the notice
    int unanswered = 0;     // never seen within the wait: dropped by the full listen queue
    double lastAnswerSeconds = 0;
};

// The callers, on a thread of their own with plain sockets, so that all connect at once while
// the host's event loop runs.
Outcome storm(quint16 port, int callers, std::chrono::milliseconds wait)
{
    Outcome outcome;
    const QByteArray busy = BusyNotice();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> sockets;
    std::vector<QByteArray> received(callers);
    for (int i = 0; i < callers; ++i) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        sockets.push_back({descriptor, POLLIN, 0});
    }
    const auto start = std::chrono::steady_clock::now();
    int open = callers;
    while (open > 0) {
        const auto left = wait - (std::chrono::steady_clock::now() - start);
        if (left <= std::chrono::milliseconds(0))
            break;
        if (::poll(sockets.data(), sockets.size(), int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0)
            continue;
        for (int i = 0; i < callers; ++i) {
            pollfd &entry = sockets[i];
            if (entry.fd < 0 || entry.revents == 0)
                continue;
            char buffer[256];
            const ssize_t count = ::recv(entry.fd, buffer, sizeof buffer, 0);
            if (count > 0) {
                received[i].append(buffer, count);
                continue;
            }
            if (count < 0 && errno == EAGAIN)
                continue;
            if (count < 0)
                ++outcome.reset;
            else if (received[i] == busy)
                ++outcome.busyNotices;
            else if (!received[i].isEmpty())
                ++outcome.partial;
            else
                ++outcome.closedSilently;
            outcome.lastAnswerSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ::close(entry.fd);
            entry.fd = -1;
            --open;
        }
    }
    for (pollfd &entry : sockets) {
        if (entry.fd >= 0) {
            ++outcome.unanswered;
            ::close(entry.fd);
        }
    }
    return outcome;
}

void BM_SimultaneousCallers(benchmark::State &state)
{
    const int callers = int(state.range(0));
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    auto host = makeWindow(QStringLiteral("Ann"), port);
    auto guest = makeWindow(QStringLiteral("Bob"), port);
    host->Listen1Click();
    guest->Connect1Click();
    QElapsedTimer timer;
    timer.start();
    while (!host->statusText().startsWith(QLatin1String("Connected from")) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);

    for (auto _ : state) {
        Outcome outcome;
        std::atomic<bool> done = false;
        std::thread callersThread([&] {
            outcome = storm(port, callers, std::chrono::seconds(5));
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        callersThread.join();
        state.counters["busy_notices"] = outcome.busyNotices;
        state.counters["closed_silently"] = outcome.closedSilently;
        state.counters["reset"] = outcome.reset;
        state.counters["partial"] = outcome.partial;
        state.counters["unanswered"] = outcome.unanswered;
        state.counters["last_answer_s"] = outcome.lastAnswerSeconds;
    }
    // What the host's page says about the storm.
    const QString page = host->findChild<QPlainTextEdit *>(QStringLiteral("Page"))->toPlainText();
    state.counters["notes_one"] = page.count(QStringLiteral("Discarded connection attempt from"));
    state.counters["notes_multiple"] = page.count(QStringLiteral("Discarded multiple connection attempts"));
    state.counters["still_connected"] = host->statusText().startsWith(QLatin1String("Connected from")) ? 1 : 0;
}
BENCHMARK(BM_SimultaneousCallers)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv);
}
