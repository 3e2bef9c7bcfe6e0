// Latency, flood, split-line and storm figures of a conversation between chat windows and raw
// peers over loopback.
//   build/bench/bench_conversation
//   build/bench/bench_conversation --benchmark_filter=BM_FloodFor/./60   (the 60 s floods)
//   build/bench/bench_conversation --benchmark_filter=BM_ReceiveLines
//   xvfb-run -a env QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 build/bench/bench_conversation
//       --benchmark_filter=BM_AccessibleFlood   (one command line)
#include "chatbenchwindow.h"
#include "classicprotocol.h"
#include "lineassembler.h"
#include "linecipher.h"
#include "notices.h"
#include "pagewriter.h"
#include "serversocket.h"
#include "userdialogs.h"
#include "windows1252.h"
#include "windowbenchmain.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QPlainTextEdit *pageOf(Tcfaboform *window)
{
    return window->findChild<QPlainTextEdit *>(QStringLiteral("Page"));
}

// Start-up: the chat window built, shown and painted once, as main() does before the event loop.
void BM_WindowStartUp(benchmark::State &state)
{
    for (auto _ : state) {
        auto window = std::make_unique<Tcfaboform>();
        window->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.get());
    }
}
BENCHMARK(BM_WindowStartUp)->Unit(benchmark::kMillisecond);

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
    // Lines a second apart, as people send them: each one is a line of its own.
    qint64 now = 0;
    host->setMonotonicClock([&now] { return now += 1000; });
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

// Kilobytes of memory the process holds now.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Replacing the text of the page's last line, N characters long, on a page that is shown: each
// time a different text, so the whole line is laid out again.
void BM_ReplaceLastLine(benchmark::State &state)
{
    auto window = makeWindow(QStringLiteral("Ann"), 0);
    window->show();
    QPlainTextEdit *page = pageOf(window.get());
    const QString words = QString(QStringLiteral("a line of words that wraps, ")).repeated(int(state.range(0) / 28 + 1));
    const QString lines[2] = {(QStringLiteral("Bob: ") + words).left(int(state.range(0))),
                              (QStringLiteral("Cy: ") + words).left(int(state.range(0)))};
    AppendLine(page, lines[0], LineColour::Peer);
    int i = 0;
    for (auto _ : state) {
        ReplaceLastLine(page, lines[++i % 2], LineColour::Peer);
        QCoreApplication::processEvents(); // the repaint that the change asks for
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplaceLastLine)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(128 * 1024)->Unit(benchmark::kMillisecond);

// A raw peer that sends each enciphered line in two writes, split at a random point, a random
// 0-30 ms apart. The gaps are given to the host through its clock seam, so 10,000 lines take seconds
// instead of hours; the two writes still reach the window as two read events over real TCP.
// Argument 1 runs the same lines with every gap beyond the continuation window: a clock that says
// nothing useful, which line starts found in the text do not need.
void BM_SplitLines(benchmark::State &state)
{
    constexpr int Lines = 10000;
    const bool asBefore = state.range(0) == 1;
    for (auto _ : state) {
        const quint16 port = freePort();
        auto host = makeWindow(QStringLiteral("Ann"), port);
        qint64 now = 0;
        host->setMonotonicClock([&now] { return now; });
        host->show();
        host->Listen1Click();
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        if (!spinUntil([&] { return host->statusText().startsWith(QLatin1String("Connected from")); })) {
            state.SkipWithError("no connection");
            return;
        }
        QTextDocument *page = pageOf(host.get())->document();
        QRandomGenerator random(1216767);
        const auto pageState = [page] { return std::make_pair(page->characterCount(), page->lastBlock().text()); };
        QStringList expected;
        for (int i = 0; i < Lines; ++i) {
            QByteArray plain = "Bob: line " + QByteArray::number(i) + " of the split run";
            plain.append(QByteArray(int(random.bounded(40)), 'x'));
            const QByteArray wire = EncipherText(plain);
            const qsizetype split = 1 + random.bounded(int(wire.size() - 1));
            const qint64 gap = random.bounded(31);
            expected << QString::fromLatin1(plain);

            now += 1000; // a second after the line before
            auto before = pageState();
            peer.write(wire.left(split));
            spinUntil([&] { return pageState() != before; }, 5000);
            now += asBefore ? LineAssembler::ContinuationWindowMs + 1 : gap;
            before = pageState();
            peer.write(wire.mid(split));
            spinUntil([&] { return pageState() != before; }, 5000);
        }
        int intact = 0;
        QStringList shown;
        for (QTextBlock block = page->begin(); block.isValid(); block = block.next())
            shown << block.text();
        for (const QString &line : std::as_const(expected))
            intact += shown.contains(line) ? 1 : 0;
        state.counters["lines"] = Lines;
        state.counters["intact"] = intact;
        state.counters["page_lines"] = page->blockCount();
    }
}
BENCHMARK(BM_SplitLines)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A peer in a thread of its own sends enciphered lines for a number of seconds as fast as the
// connection takes them; the window is host (argument 0) or joined (1). Figures: what was received,
// memory per megabyte received, the longest time the event loop was kept from a 5 ms timer, and
// whether every byte reached the page in the end.
class Flooder
{
public:
    explicit Flooder(QByteArray chunk) : m_chunk(std::move(chunk)) {}
    ~Flooder() { stop(); }

    // Joins a host on the port.
    void joinPort(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // Hosts on the port; the connection is accepted when the flood starts.
    void listenOn(quint16 port)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1);
    }
    void acceptOne()
    {
        m_fd = ::accept(m_listener, nullptr, nullptr);
        ::close(std::exchange(m_listener, -1));
    }

    void start(int seconds)
    {
        m_thread = std::thread([this, seconds] {
            QElapsedTimer timer;
            timer.start();
            while (!m_stop && timer.elapsed() < seconds * 1000LL) {
                const ssize_t sent = ::send(m_fd, m_chunk.constData(), size_t(m_chunk.size()), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                m_sent += sent;
                if (sent < m_chunk.size()) {
                    // Finish the chunk, so that the stream stays whole lines.
                    qsizetype at = sent;
                    while (at < m_chunk.size()) {
                        const ssize_t more = ::send(m_fd, m_chunk.constData() + at, size_t(m_chunk.size() - at), MSG_NOSIGNAL);
                        if (more <= 0)
                            return;
                        at += more;
                        m_sent += more;
                    }
                }
            }
            m_finished = true;
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_listener >= 0)
            ::close(std::exchange(m_listener, -1));
    }
    bool finished() const { return m_finished; }
    qint64 sent() const { return m_sent; }

private:
    QByteArray m_chunk;
    int m_fd = -1;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_finished = false;
    std::atomic<qint64> m_sent = 0;
};

void BM_FloodFor(benchmark::State &state)
{
    const bool joined = state.range(0) == 1;
    const int seconds = int(state.range(1));
    // Even-length lines, so lines merged by TCP still decipher as sent.
    QByteArray plainChunk;
    for (int i = 0; plainChunk.size() < 256 * 1024; ++i) {
        QByteArray line = "Bob: flood line " + QByteArray::number(i) + " with some words in it";
        if (line.size() % 2)
            line.append('.');
        plainChunk += line;
    }
    const QByteArray chunk = EncipherText(plainChunk);

    for (auto _ : state) {
        const quint16 port = freePort();
        auto window = makeWindow(QStringLiteral("Ann"), port);
        window->show();
        Flooder flooder(chunk);
        if (joined) {
            flooder.listenOn(port);
            window->Connect1Click();
            spinUntil([&] { return window->statusText().startsWith(QLatin1String("Connected to")); });
            flooder.acceptOne();
        } else {
            window->Listen1Click();
            flooder.joinPort(port);
            spinUntil([&] { return window->statusText().startsWith(QLatin1String("Connected from")); });
        }
        QTextDocument *page = pageOf(window.get())->document();
        const auto shownChars = [page] { return qint64(page->characterCount() - page->blockCount()); };

        // The longest gap between two ticks, in wall-clock time and in the processor time this
        // thread spent in it: on a machine shared with other work the first also counts the time the
        // system gave to others, the second only the window's own work.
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
        QCoreApplication::processEvents();
        const qint64 rssBefore = residentKiB();
        sinceTick.start();
        ticker.start();
        QElapsedTimer total;
        total.start();
        flooder.start(seconds);
        spinUntil([&] { return flooder.finished(); }, seconds * 1000 + 5000);
        const double floodSeconds = double(total.nsecsElapsed()) / 1e9;
        const qint64 shownDuringFlood = shownChars();
        const qint64 rssAfter = residentKiB();
        // Everything sent reaches the page in the end.
        const bool all = spinUntil([&] { return shownChars() >= flooder.sent(); }, 120000);
        ticker.stop();
        flooder.stop();

        const double megabytes = double(shownDuringFlood) / 1e6;
        state.counters["MB_shown_in_flood"] = megabytes;
        state.counters["MB_per_s"] = megabytes / floodSeconds;
        state.counters["MB_sent"] = double(flooder.sent()) / 1e6;
        state.counters["mem_MB_per_MB"] = megabytes > 0 ? double(rssAfter - rssBefore) / 1024.0 / megabytes : 0;
        state.counters["longest_stall_ms"] = double(longestStallNs) / 1e6;
        state.counters["longest_stall_cpu_ms"] = double(longestWorkNs) / 1e6;
        state.counters["page_lines"] = page->blockCount();
        state.counters["all_shown"] = all && shownChars() == flooder.sent() ? 1 : 0;
    }
}
BENCHMARK(BM_FloodFor)->Args({0, 5})->Args({1, 5})->Args({0, 60})->Args({1, 60})->Iterations(1)->Unit(benchmark::kMillisecond);

// Lines sent N to a write, so that each read of the window holds N lines, as a stalled link
// delivers them; how many lines per second reach the page, and how many of them whole, as lines of
// their own.
void BM_ReceiveLines(benchmark::State &state)
{
    constexpr int Lines = 3000;
    const int perRead = int(state.range(0));
    for (auto _ : state) {
        const quint16 port = freePort();
        auto host = makeWindow(QStringLiteral("Ann"), port);
        qint64 now = 0;
        host->setMonotonicClock([&now] { return now; });
        host->show();
        host->Listen1Click();
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        if (!spinUntil([&] { return host->statusText().startsWith(QLatin1String("Connected from")); })) {
            state.SkipWithError("no connection");
            return;
        }
        peer.setSocketOption(QAbstractSocket::LowDelayOption, 1); // each write leaves at once
        QTextDocument *page = pageOf(host.get())->document();
        const auto shownChars = [page] { return qint64(page->characterCount() - page->blockCount()); };
        QStringList expected;
        QList<QByteArray> writes;
        qint64 chars = 0;
        QRandomGenerator random(121);
        for (int i = 0; i < Lines; i += perRead) {
            QByteArray wire;
            for (int j = i; j < std::min(Lines, i + perRead); ++j) {
                QByteArray plain = "Bob: line " + QByteArray::number(j) + " of the receive run";
                plain.append(QByteArray(int(random.bounded(20)), 'x'));
                wire += EncipherText(plain);
                expected << QString::fromLatin1(plain);
                chars += plain.size();
            }
            writes << wire;
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = threadCpuNs();
        qint64 shown = shownChars();
        for (const QByteArray &wire : std::as_const(writes)) {
            peer.write(wire);
            shown += wire.size();
            now += 1000; // a person's pace: a second between writes
            spinUntil([&] { return shownChars() >= shown; }, 5000);
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double cpuSeconds = double(threadCpuNs() - cpuBefore) / 1e9;
        QStringList onPage;
        for (QTextBlock block = page->begin(); block.isValid(); block = block.next())
            onPage << block.text();
        int whole = 0;
        for (const QString &line : std::as_const(expected))
            whole += onPage.contains(line) ? 1 : 0;
        state.counters["lines_per_s"] = Lines / seconds;
        state.counters["lines_per_cpu_s"] = Lines / cpuSeconds;
        state.counters["whole_pct"] = 100.0 * whole / Lines;
        state.counters["page_lines"] = page->blockCount();
    }
}
BENCHMARK(BM_ReceiveLines)->Arg(1)->Arg(3)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same lines through the protocol alone, with no socket and no page: its share of the work.
void BM_ProtocolReceive(benchmark::State &state)
{
    const int perRead = int(state.range(0));
    QList<QByteArray> reads;
    for (int i = 0; i < 3000; i += perRead) {
        QByteArray wire;
        for (int j = i; j < i + perRead; ++j)
            wire += EncipherText("Bob: line " + QByteArray::number(j) + " of the receive run" + QByteArray(j % 20, 'x'));
        reads << wire;
    }
    qint64 lines = 0;
    for (auto _ : state) {
        ClassicProtocol protocol;
        qint64 now = 0;
        for (const QByteArray &read : std::as_const(reads))
            lines += protocol.receive(read, now += 1000).size();
    }
    state.counters["lines_per_s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProtocolReceive)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

// What the accessibility layer is given during a flood: the events the page raises (what the bus
// and a screen reader must each handle) and the text they carry, per second; and how late a status
// read is answered. Accessibility is switched on in the process with an update handler in place of
// the platform's bridge, so the figures are the program's own share; argument 1: accessibility
// off, for the cost of the events.
struct AccessibilityTally
{
    qint64 events = 0;
    qint64 textEvents = 0;
    qint64 textChars = 0;
    qint64 valueEvents = 0;
};
AccessibilityTally tally;

void countAccessibilityEvent(QAccessibleEvent *event)
{
    ++tally.events;
    switch (event->type()) {
    case QAccessible::TextInserted:
        ++tally.textEvents;
        tally.textChars += static_cast<QAccessibleTextInsertEvent *>(event)->textInserted().size();
        break;
    case QAccessible::TextRemoved:
        ++tally.textEvents;
        tally.textChars += static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved().size();
        break;
    case QAccessible::TextUpdated:
        ++tally.textEvents;
        tally.textChars += static_cast<QAccessibleTextUpdateEvent *>(event)->textInserted().size()
                           + static_cast<QAccessibleTextUpdateEvent *>(event)->textRemoved().size();
        break;
    case QAccessible::ValueChanged:
        ++tally.valueEvents;
        break;
    default:
        break;
    }
    // The bridge asks each event for its object's interface.
    benchmark::DoNotOptimize(event->accessibleInterface());
}

void BM_AccessibleFlood(benchmark::State &state)
{
    const bool accessible = state.range(0) == 0;
    const int seconds = int(state.range(1));
    QByteArray plainChunk;
    for (int i = 0; plainChunk.size() < 256 * 1024; ++i) {
        QByteArray line = "Bob: flood line " + QByteArray::number(i) + " with some words in it";
        if (line.size() % 2)
            line.append('.');
        plainChunk += line;
    }
    const QByteArray chunk = EncipherText(plainChunk);
    if (accessible) {
        QAccessible::installUpdateHandler(countAccessibilityEvent);
        QAccessible::setActive(true);
    }
    for (auto _ : state) {
        const quint16 port = freePort();
        auto window = makeWindow(QStringLiteral("Ann"), port);
        window->show();
        Flooder flooder(chunk);
        window->Listen1Click();
        flooder.joinPort(port);
        spinUntil([&] { return window->statusText().startsWith(QLatin1String("Connected from")); });
        QLabel *status = window->findChild<QLabel *>(QStringLiteral("StatusPanel"));
        QTextDocument *page = pageOf(window.get())->document();

        // A status read every 250 ms, as a screen reader's: how late after it was due it is answered.
        QElapsedTimer sinceRead;
        qint64 latestReadNs = 0;
        int reads = 0;
        int readsUnder2s = 0;
        QTimer reader;
        reader.setTimerType(Qt::PreciseTimer);
        reader.setInterval(250);
        QObject::connect(&reader, &QTimer::timeout, &reader, [&] {
            const qint64 late = std::max<qint64>(0, sinceRead.nsecsElapsed() - 250'000'000);
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(status);
            benchmark::DoNotOptimize(iface ? iface->text(QAccessible::Description) : status->text());
            latestReadNs = std::max(latestReadNs, late);
            readsUnder2s += late < 2'000'000'000 ? 1 : 0;
            ++reads;
            sinceRead.restart();
        });
        // The longest piece of work between two turns of the event loop, in this thread's processor
        // time, which other work on the machine does not stretch.
        qint64 longestWorkNs = 0;
        qint64 cpuAtTick = threadCpuNs();
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
            const qint64 cpu = threadCpuNs();
            longestWorkNs = std::max(longestWorkNs, cpu - cpuAtTick);
            cpuAtTick = cpu;
        });
        QCoreApplication::processEvents();
        // The platform's bridge switches accessibility off when it finds no assistive technology
        // on the bus; QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 keeps it on.
        if (accessible && !QAccessible::isActive()) {
            state.SkipWithError("accessibility is not active: run under xcb with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
            return;
        }
        tally = {};
        sinceRead.start();
        reader.start();
        cpuAtTick = threadCpuNs();
        ticker.start();
        QElapsedTimer total;
        total.start();
        flooder.start(seconds);
        spinUntil([&] { return flooder.finished(); }, seconds * 1000 + 5000);
        const double floodSeconds = double(total.nsecsElapsed()) / 1e9;
        const double megabytes = double(page->characterCount() - page->blockCount()) / 1e6;
        reader.stop();
        ticker.stop();
        flooder.stop();
        state.counters["longest_work_cpu_ms"] = double(longestWorkNs) / 1e6;
        state.counters["MB_per_s"] = megabytes / floodSeconds;
        state.counters["events_per_s"] = double(tally.events) / floodSeconds;
        state.counters["text_events_per_s"] = double(tally.textEvents) / floodSeconds;
        state.counters["value_events_per_s"] = double(tally.valueEvents) / floodSeconds;
        state.counters["text_MB_per_s"] = double(tally.textChars) / 1e6 / floodSeconds;
        state.counters["latest_status_read_ms"] = double(latestReadNs) / 1e6;
        state.counters["status_reads_under_2s_pct"] = reads ? 100.0 * readsUnder2s / reads : 0;
    }
    if (accessible) {
        QAccessible::setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
}
BENCHMARK(BM_AccessibleFlood)->Args({0, 5})->Args({1, 5})->Iterations(1)->Unit(benchmark::kMillisecond);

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
    return runWindowBenchmarks(argc, argv);
}
