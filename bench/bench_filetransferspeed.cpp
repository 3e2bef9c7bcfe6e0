// A file between two real chat windows, each in a process of its own as two people run them, over
// loopback, and beside it in the same run what a person could use instead: socat with TLS copying
// the same file and syncing it to the disk as ours is.
//   build/bench/bench_filetransferspeed                      # 1 GiB
//   build/bench/bench_filetransferspeed --benchmark_filter=/64 # 64 MiB, a quick look
// This process runs the receiving window (it hosts); it starts itself again as the sending window
// (it calls) and the two talk over the child's standard input and output. Counters:
//   offer_shown_ms       from Send file on the sender to the offer shown on the receiver's page
//   MB_per_s             from Save to "saved as" on the receiver's page
//   socat_MB_per_s       socat (OPENSSL, a self-signed certificate) copying the file, then sync
//   speed_ratio          ours / socat's, from the same run
//   cpu_ms_per_MB_rx/tx  each process's CPU time while the file crossed, per MB (socat's too)
//   silence_ms_rx/tx     each window's longest silence: a 5 ms timer that notes its own lateness
//   silence_idle_ms_rx   the receiving window's longest silence in two idle seconds before: the load
//   line_p50/p99/max_ms  chat lines typed during the transfer (every 100 ms, both ways), from the
//                        typing to the line shown on the other page
//   rss_MB_rx/tx         each process's peak resident memory
// Needs socat and openssl (scripts/install-deps.sh).
#include "chatbenchwindow.h"
#include "windowbenchmain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *SenderRole = "--sending-window";

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double peakRssMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Notes how late a 5 ms timer fires: the longest time the window's thread did not get to it.
class SilenceMeter : public QObject
{
public:
    SilenceMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = monotonicNs();
            m_longestNs = qMax(m_longestNs, now - m_lastNs - 5'000'000);
            m_lastNs = now;
        });
    }
    void start()
    {
        m_longestNs = 0;
        m_lastNs = monotonicNs();
        m_timer.start();
    }
    double longestMs() const { return double(m_longestNs) / 1e6; }

private:
    QTimer m_timer;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

class ScriptedSaving : public ScriptedDialogs
{
public:
    QString target;
    QString source;
    std::optional<QString> saveReceivedFileName(QWidget *, const QString &, const QString &) override { return target; }
    std::optional<QString> openFileName(QWidget *, const QString &) override { return source; }
};

struct Window
{
    std::unique_ptr<Tcfaboform> form;
    ScriptedSaving *dialogs = nullptr;
};

Window makePrivateWindow(const QString &name, quint16 port)
{
    Window window;
    window.form = std::make_unique<Tcfaboform>();
    auto scripted = std::make_unique<ScriptedSaving>();
    scripted->name = name;
    scripted->port = QString::number(port);
    window.dialogs = scripted.get();
    window.form->setDialogs(std::move(scripted));
    window.form->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
    return window;
}

QTextDocument *pageOf(Tcfaboform *form)
{
    return form->findChild<QPlainTextEdit *>(QStringLiteral("Page"))->document();
}

bool pageHas(Tcfaboform *form, const QString &text)
{
    return pageOf(form)->toPlainText().contains(text);
}

// Types "probe <ns>" every 100 ms while on; notes the delays of the peer's probes shown on its page.
class LineProbe : public QObject
{
public:
    explicit LineProbe(Tcfaboform *form) : m_form(form)
    {
        m_every.setInterval(100);
        QObject::connect(&m_every, &QTimer::timeout, this, [this] {
            m_form->findChild<QLineEdit *>(QStringLiteral("Entry"))->setText(
                QStringLiteral("probe %1").arg(monotonicNs()));
            m_form->PanelClick();
        });
        QTextDocument *page = pageOf(form);
        QObject::connect(page, &QTextDocument::contentsChanged, this, [this, page] {
            static const QRegularExpression probe(QStringLiteral(": probe (\\d+)$"));
            // The peer's line is the last block, or just before a note that followed it.
            for (QTextBlock block = page->lastBlock(); block.isValid() && block.blockNumber() >= m_seenBlocks;
                 block = block.previous()) {
                const QRegularExpressionMatch match = probe.match(block.text());
                if (match.hasMatch()) {
                    const qint64 sent = match.captured(1).toLongLong();
                    if (sent != m_lastSeen && sent > m_lastSeen) {
                        m_lastSeen = sent;
                        if (!block.text().startsWith(m_ownName))
                            m_delaysMs.push_back(double(monotonicNs() - sent) / 1e6);
                    }
                    break;
                }
            }
            m_seenBlocks = qMax(0, page->blockCount() - 2);
        });
    }
    void setOwnName(const QString &name) { m_ownName = name + QLatin1Char(':'); }
    void start() { m_every.start(); }
    void stop() { m_every.stop(); }
    std::vector<double> delaysMs() const { return m_delaysMs; }

private:
    Tcfaboform *m_form;
    QTimer m_every;
    QString m_ownName;
    qint64 m_lastSeen = 0;
    int m_seenBlocks = 0;
    std::vector<double> m_delaysMs;
};

// The sending window, in the child process: calls, then obeys "send" and "stop" on its input.
int runSendingWindow(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CONFABO_NO_SOUND", "1");
    qputenv("CONFABO_NO_ROUTER", "1");
    QApplication application(argc, argv);
    const quint16 port = quint16(QString::fromLocal8Bit(argv[2]).toUInt());
    Window sender = makePrivateWindow(QStringLiteral("Ann"), port);
    sender.dialogs->source = QString::fromLocal8Bit(argv[3]);
    SilenceMeter silence;
    LineProbe probe(sender.form.get());
    probe.setOwnName(QStringLiteral("Ann"));
    double cpuAtSend = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            application.quit();
            return;
        }
        const QByteArray command(buffer, int(got));
        if (command.startsWith("send")) {
            silence.start();
            cpuAtSend = processCpuSeconds();
            std::printf("sent %lld\n", static_cast<long long>(monotonicNs()));
            std::fflush(stdout);
            sender.form->SendFile1Click();
            probe.start();
        } else if (command.startsWith("stop")) {
            probe.stop();
            std::vector<double> delays = probe.delaysMs();
            if (delays.empty())
                delays.push_back(0);
            std::printf("report cpu %.3f silence %.3f rss %.1f p50 %.3f p99 %.3f max %.3f\n",
                        processCpuSeconds() - cpuAtSend, silence.longestMs(), peakRssMegabytes(),
                        percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0));
            std::fflush(stdout);
            application.quit();
        }
    });
    sender.form->Connect1Click();
    if (!spinUntil([&] { return pageHas(sender.form.get(), QStringLiteral("Private conversation:")); })) {
        std::fprintf(stderr, "%s\n", qPrintable(pageOf(sender.form.get())->toPlainText()));
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

bool makeSource(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    randombytes_buf(block.data(), size_t(block.size()));
    for (qint64 done = 0; done < size; done += block.size()) {
        block[0] = char(done >> 20);
        if (file.write(block.constData(), qMin<qint64>(block.size(), size - done)) < 0)
            return false;
    }
    return true;
}

// The children's CPU seconds that bash's `times` prints on its second line ("0m1.234s 0m0.567s").
double childCpuSeconds(const QByteArray &timesOutput)
{
    static const QRegularExpression pair(QStringLiteral("(\\d+)m([\\d.]+)s\\s+(\\d+)m([\\d.]+)s"));
    const QList<QByteArray> lines = timesOutput.trimmed().split('\n');
    if (lines.size() < 2)
        return -1;
    const QRegularExpressionMatch match = pair.match(QString::fromLatin1(lines.last()));
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toDouble() * 60 + match.captured(2).toDouble() + match.captured(3).toDouble() * 60
           + match.captured(4).toDouble();
}

struct CopyFigures
{
    double seconds = -1;
    double senderCpu = -1;
    double receiverCpu = -1;
};

// socat over TLS on loopback: the receiver writes and syncs the file, as ours does.
CopyFigures socatCopy(const QString &folder, const QString &source, const QString &target)
{
    CopyFigures figures;
    const QString key = folder + QStringLiteral("/key.pem");
    const QString cert = folder + QStringLiteral("/cert.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0)
        return figures;
    const QString port = QString::number(freePort());
    QProcess receiver;
    receiver.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"),
                    QStringLiteral("socat -u OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,cert=%2,key=%3,verify=0 "
                                   "OPEN:%4,creat,trunc && sync -d %4; times")
                        .arg(port, cert, key, target)});
    receiver.waitForStarted();
    QProcess sender;
    QElapsedTimer clock;
    clock.start();
    sender.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("socat -u OPEN:%1 OPENSSL:127.0.0.1:%2,verify=0,retry=100,interval=0.05; times")
                      .arg(source, port)});
    if (!sender.waitForFinished(600'000) || !receiver.waitForFinished(600'000))
        return figures;
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.senderCpu = childCpuSeconds(sender.readAllStandardOutput());
    figures.receiverCpu = childCpuSeconds(receiver.readAllStandardOutput());
    if (receiver.exitCode() != 0 || QFileInfo(target).size() != QFileInfo(source).size())
        figures.seconds = -1;
    return figures;
}

void BM_FileBetweenTwoProcesses(benchmark::State &state)
{
    const qint64 size = state.range(0) << 20;
    const double megabytes = double(size) / 1e6;
    QTemporaryDir folder;
    QTemporaryDir senderData;
    const QString source = folder.filePath(QStringLiteral("large.bin"));
    if (!makeSource(source, size)) {
        state.SkipWithError("cannot make the file");
        return;
    }
    for (auto _ : state) {
        // The copy first, our transfer right after it: both with the same file and the same load.
        const CopyFigures copy = socatCopy(folder.path(), source, folder.filePath(QStringLiteral("socat.bin")));
        QFile::remove(folder.filePath(QStringLiteral("socat.bin")));
        if (copy.seconds < 0) {
            state.SkipWithError("socat failed (are socat and openssl installed?)");
            return;
        }

        const quint16 port = freePort();
        Window receiver = makePrivateWindow(QStringLiteral("Bob"), port);
        const QString target = folder.filePath(QStringLiteral("received.bin"));
        receiver.dialogs->target = target;
        receiver.form->Listen1Click();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), senderData.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QList<QByteArray> lines;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&] {
            while (child.canReadLine())
                lines.append(child.readLine().trimmed());
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(SenderRole), QString::number(port), source});
        auto lineStarting = [&](const char *start) -> QByteArray {
            for (const QByteArray &line : std::as_const(lines))
                if (line.startsWith(start))
                    return line;
            return {};
        };
        if (!spinUntil([&] { return !lineStarting("ready").isEmpty(); }, 60'000)
            || !spinUntil([&] { return pageHas(receiver.form.get(), QStringLiteral("Private conversation:")); })) {
            state.SkipWithError("no private conversation");
            return;
        }
        SilenceMeter silence;
        // The same window idle for two seconds first: how late its timer is with no transfer at
        // all says what of the silence below is the machine's load, not the transfer.
        silence.start();
        QElapsedTimer idle;
        idle.start();
        spinUntil([&] { return idle.elapsed() >= 2000; }, 3000);
        const double idleSilence = silence.longestMs();
        silence.start();
        LineProbe probe(receiver.form.get());
        probe.setOwnName(QStringLiteral("Bob"));
        const double cpuAtSend = processCpuSeconds();
        child.write("send\n");
        QPushButton *save = nullptr;
        if (!spinUntil([&] { return (save = receiver.form->findChild<QPushButton *>(QStringLiteral("SaveFile"))) != nullptr; },
                       120'000)) {
            state.SkipWithError("no offer");
            return;
        }
        const qint64 shownNs = monotonicNs();
        const qint64 sentNs = lineStarting("sent").mid(5).toLongLong();
        probe.start();
        // Watched as the page changes, never by reading the whole page over and over: the
        // measuring must not cost the receiving process more than a glance.
        bool saved = false;
        QTextDocument *page = pageOf(receiver.form.get());
        QObject::connect(page, &QTextDocument::contentsChanged, page, [&] {
            for (QTextBlock block = page->lastBlock(); block.isValid() && block.blockNumber() >= page->blockCount() - 3;
                 block = block.previous())
                saved = saved || block.text().contains(QLatin1String(" saved as "));
        });
        QElapsedTimer clock;
        clock.start();
        save->click();
        if (!spinUntil([&] { return saved; }, 600'000)) {
            state.SkipWithError("not saved");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double receiverCpu = processCpuSeconds() - cpuAtSend;
        probe.stop();
        const double receiverSilence = silence.longestMs();
        child.write("stop\n");
        if (!spinUntil([&] { return !lineStarting("report").isEmpty(); }, 30'000)) {
            state.SkipWithError("no report from the sender");
            return;
        }
        child.waitForFinished(10'000);
        // report cpu C silence S rss R p50 A p99 B max M
        const QList<QByteArray> report = lineStarting("report").split(' ');
        auto field = [&](const char *name) {
            const qsizetype at = report.indexOf(QByteArray(name));
            return at >= 0 && at + 1 < report.size() ? report[at + 1].toDouble() : -1.0;
        };
        std::vector<double> delays = probe.delaysMs();
        if (delays.empty())
            delays.push_back(0);

        state.counters["offer_shown_ms"] = double(shownNs - sentNs) / 1e6;
        state.counters["MB_per_s"] = megabytes / seconds;
        state.counters["socat_MB_per_s"] = megabytes / copy.seconds;
        state.counters["speed_ratio"] = copy.seconds / seconds;
        state.counters["cpu_ms_per_MB_rx"] = receiverCpu * 1000 / megabytes;
        state.counters["cpu_ms_per_MB_tx"] = field("cpu") * 1000 / megabytes;
        state.counters["socat_cpu_ms_per_MB_rx"] = copy.receiverCpu * 1000 / megabytes;
        state.counters["socat_cpu_ms_per_MB_tx"] = copy.senderCpu * 1000 / megabytes;
        state.counters["silence_ms_rx"] = receiverSilence;
        state.counters["silence_ms_tx"] = field("silence");
        state.counters["silence_idle_ms_rx"] = idleSilence;
        state.counters["line_p50_ms_to_rx"] = percentile(delays, 0.5);
        state.counters["line_p99_ms_to_rx"] = percentile(delays, 0.99);
        state.counters["line_max_ms_to_rx"] = percentile(delays, 1.0);
        state.counters["line_p99_ms_to_tx"] = field("p99");
        state.counters["line_max_ms_to_tx"] = field("max");
        state.counters["rss_MB_rx"] = peakRssMegabytes();
        state.counters["rss_MB_tx"] = field("rss");
        QFile::remove(target);
    }
}
BENCHMARK(BM_FileBetweenTwoProcesses)->Arg(1024)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    if (argc > 1 && std::string(argv[1]) == SenderRole)
        return runSendingWindow(argc, argv);
    // The identities the windows make live here, never in the user's own data folder.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    return runWindowBenchmarks(argc, argv);
}
