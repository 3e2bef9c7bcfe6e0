// A file carried through both transfer state machines, from a real file to a real file in a
// temporary folder, with no socket: what the transfer layer itself costs.
//   build/bench/bench_filetransfer                                   # 64 MiB and 1 GiB
//   build/bench/bench_filetransfer --benchmark_filter=Sealed         # each frame also sealed and opened
// Counters: MB_per_s (wall), cpu_ms_per_MB (the process, both sides together), peak_rss_MB (the
// process's peak resident memory during the transfer) and rss_growth_MB (above what it held before).
// The sealed run passes every frame through crypto_secretstream_xchacha20poly1305, as the private
// channel does, to show what encryption adds.
//   build/bench/bench_filetransfer --benchmark_filter=Loopback
// carries the file over a TCP connection on 127.0.0.1, driven as a conversation would drive it: a
// chat line goes the moment it is typed (one every 10 ms, both ways), transfer frames only when the
// socket has sent what it was given. Counters as above, and the lines' send-to-received time
// (line_median_us, line_p99_us, line_max_us).
#include "filetransfers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A line of /proc/self/status in MB (VmHWM: the peak, VmRSS: now).
double statusMegabytes(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size() + 1)) / 1024.0;
    return 0;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool makeSource(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    randombytes_buf(block.data(), size_t(block.size()));
    for (qint64 done = 0; done < size; done += block.size()) {
        block[0] = char(done >> 20); // no two blocks alike
        if (file.write(block.constData(), qMin<qint64>(block.size(), size - done)) < 0)
            return false;
    }
    return true;
}

// One direction of a private channel's stream, to seal or open each frame as it would.
struct Seal
{
    crypto_secretstream_xchacha20poly1305_state push {};
    crypto_secretstream_xchacha20poly1305_state pull {};
    QByteArray sealed;
    QByteArray opened;

    Seal()
    {
        unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
        unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
        crypto_secretstream_xchacha20poly1305_keygen(key);
        crypto_secretstream_xchacha20poly1305_init_push(&push, header, key);
        crypto_secretstream_xchacha20poly1305_init_pull(&pull, header, key);
        sodium_memzero(key, sizeof key);
    }
    // The frame as it comes out at the other end.
    const QByteArray &carry(const QByteArray &frame)
    {
        sealed.resize(frame.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
        crypto_secretstream_xchacha20poly1305_push(&push, reinterpret_cast<unsigned char *>(sealed.data()), nullptr,
                                                   reinterpret_cast<const unsigned char *>(frame.constData()),
                                                   size_t(frame.size()), nullptr, 0, 0);
        opened.resize(frame.size());
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&pull, reinterpret_cast<unsigned char *>(opened.data()),
                                                       nullptr, &tag,
                                                       reinterpret_cast<const unsigned char *>(sealed.constData()),
                                                       size_t(sealed.size()), nullptr, 0)
            != 0)
            opened.clear();
        return opened;
    }
};

void transfer(benchmark::State &state, bool sealed)
{
    const qint64 size = state.range(0);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString target = dir.filePath(QStringLiteral("received.bin"));
    if (!makeSource(source, size)) {
        state.SkipWithError("cannot write the source file");
        return;
    }
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peak = 0;
    double growth = 0;
    qint64 frames = 0;
    for (auto _ : state) {
        QFile::remove(target);
        resetPeakMemory();
        const double before = statusMegabytes("VmRSS:");
        const double cpuStart = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();

        FileTransfers sender;
        FileTransfers receiver;
        Seal toReceiver;
        Seal toSender;
        QString refusal;
        sender.send(source, 0, &refusal);
        bool accepted = false;
        bool saved = false;
        for (bool moved = true; moved;) {
            moved = false;
            while (sender.hasWork()) {
                sender.work(wall.elapsed());
                moved = true;
            }
            // As a session would: answers first, then one frame of the sender's.
            while (receiver.hasFrame()) {
                const QByteArray frame = receiver.nextFrame(wall.elapsed());
                sender.receive(sealed ? toSender.carry(frame) : frame, wall.elapsed());
                moved = true;
                ++frames;
            }
            if (sender.hasFrame()) {
                const QByteArray frame = sender.nextFrame(wall.elapsed());
                receiver.receive(sealed ? toReceiver.carry(frame) : frame, wall.elapsed());
                moved = true;
                ++frames;
            }
            for (const TransferEvent &event : receiver.takeEvents()) {
                if (event.kind == TransferEvent::Kind::Offered && !accepted) {
                    accepted = receiver.accept(event.id, target, true, wall.elapsed()).verdict
                               == FileSink::Verdict::Ready;
                    moved = true;
                }
                saved = saved || event.kind == TransferEvent::Kind::Saved;
            }
            sender.takeEvents();
        }
        wallSeconds += double(wall.nsecsElapsed()) / 1e9;
        cpuSeconds += processCpuSeconds() - cpuStart;
        peak = qMax(peak, statusMegabytes("VmHWM:"));
        growth = qMax(growth, statusMegabytes("VmHWM:") - before);
        if (!saved)
            state.SkipWithError("the file was not saved");
    }
    const double megabytes = double(size) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(qint64(size) * state.iterations());
    state.counters["MB_per_s"] = megabytes / wallSeconds;
    state.counters["cpu_ms_per_MB"] = cpuSeconds * 1000.0 / megabytes;
    state.counters["peak_rss_MB"] = peak;
    state.counters["rss_growth_MB"] = growth;
    state.counters["frames"] = double(frames) / double(state.iterations());
}

void BM_Transfer(benchmark::State &state)
{
    transfer(state, false);
}
BENCHMARK(BM_Transfer)->Arg(64 << 20)->Arg(1 << 30)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransferSealed(benchmark::State &state)
{
    transfer(state, true);
}
BENCHMARK(BM_TransferSealed)->Arg(1 << 30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One side of a conversation on a socket, in the bench's own plain framing (4-byte length, a kind
// byte 'L' for a line or 'T' for a transfer frame, then the body): what a session does with its
// FileTransfers, without the private channel.
class Side
{
public:
    Side(QTcpSocket *socket, QElapsedTimer *clock, std::vector<double> *lineMicros)
        : m_socket(socket), m_clock(clock), m_lineMicros(lineMicros)
    {
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { read(); });
        QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] { pump(); });
        m_work.setInterval(0);
        QObject::connect(&m_work, &QTimer::timeout, m_socket, [this] {
            transfers.work(m_clock->elapsed());
            if (!transfers.hasWork())
                m_work.stop();
            pump();
        });
    }

    FileTransfers transfers;
    std::function<void(const TransferEvent &)> onEvent;

    void startWork() { m_work.start(); }

    // A line goes at once, whatever the transfers are doing; it carries its sending time.
    void sendLine()
    {
        char stamp[8];
        qToBigEndian(qint64(m_clock->nsecsElapsed()), stamp);
        write('L', QByteArray(stamp, 8) + QByteArray(40, 'l'));
    }

    // Transfer frames only once the socket has handed everything to the system.
    void pump()
    {
        while (m_socket->bytesToWrite() == 0 && transfers.hasFrame())
            write('T', transfers.nextFrame(m_clock->elapsed()));
        events();
    }

private:
    void write(char kind, const QByteArray &body)
    {
        char header[5];
        qToBigEndian(quint32(body.size() + 1), header);
        header[4] = kind;
        m_socket->write(header, 5);
        m_socket->write(body);
    }

    void read()
    {
        m_in += m_socket->readAll();
        qsizetype at = 0;
        while (m_in.size() - at >= 4) {
            const quint32 length = qFromBigEndian<quint32>(m_in.constData() + at);
            if (m_in.size() - at - 4 < qsizetype(length))
                break;
            const char kind = m_in[at + 4];
            const QByteArrayView body(m_in.constData() + at + 5, qsizetype(length) - 1);
            if (kind == 'L')
                m_lineMicros->push_back(double(m_clock->nsecsElapsed() - qFromBigEndian<qint64>(body.data())) / 1000.0);
            else
                transfers.receive(body, m_clock->elapsed());
            at += 4 + length;
        }
        m_in.remove(0, at);
        pump();
    }

    void events()
    {
        for (const TransferEvent &event : transfers.takeEvents())
            if (onEvent)
                onEvent(event);
    }

    QTcpSocket *m_socket;
    QElapsedTimer *m_clock;
    std::vector<double> *m_lineMicros;
    QByteArray m_in;
    QTimer m_work;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void BM_TransferLoopback(benchmark::State &state)
{
    const qint64 size = state.range(0);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString target = dir.filePath(QStringLiteral("received.bin"));
    if (!makeSource(source, size)) {
        state.SkipWithError("cannot write the source file");
        return;
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("cannot listen");
        return;
    }
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peak = 0;
    std::vector<double> lineMicros;
    for (auto _ : state) {
        QFile::remove(target);
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = processCpuSeconds();
        QTcpSocket callerSocket;
        callerSocket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QEventLoop loop;
        std::unique_ptr<Side> sender;
        std::unique_ptr<Side> receiver;
        bool saved = false;
        bool sent = false;
        QTimer lines;
        lines.setInterval(10);
        QObject::connect(&lines, &QTimer::timeout, &loop, [&] {
            sender->sendLine();
            receiver->sendLine();
        });
        QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
            QTcpSocket *hostSocket = server.nextPendingConnection();
            hostSocket->setParent(&loop);
            receiver = std::make_unique<Side>(hostSocket, &clock, &lineMicros);
            receiver->onEvent = [&](const TransferEvent &event) {
                if (event.kind == TransferEvent::Kind::Offered)
                    receiver->transfers.accept(event.id, target, true, clock.elapsed());
                if (event.kind == TransferEvent::Kind::Saved)
                    saved = true;
                if (event.ends() && event.kind != TransferEvent::Kind::Saved)
                    loop.quit();
            };
        });
        QObject::connect(&callerSocket, &QTcpSocket::connected, &loop, [&] {
            sender = std::make_unique<Side>(&callerSocket, &clock, &lineMicros);
            sender->onEvent = [&](const TransferEvent &event) {
                if (event.kind == TransferEvent::Kind::Sent) {
                    sent = true;
                    loop.quit();
                } else if (event.ends()) {
                    loop.quit();
                }
            };
            QString refusal;
            sender->transfers.send(source, clock.elapsed(), &refusal);
            sender->startWork();
            lines.start();
        });
        QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
        loop.exec();
        lines.stop();
        wallSeconds += double(clock.nsecsElapsed()) / 1e9;
        cpuSeconds += processCpuSeconds() - cpuStart;
        peak = qMax(peak, statusMegabytes("VmHWM:"));
        sender.reset();
        receiver.reset();
        if (!saved || !sent)
            state.SkipWithError("the file did not cross");
    }
    const double megabytes = double(size) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(qint64(size) * state.iterations());
    state.counters["MB_per_s"] = megabytes / wallSeconds;
    state.counters["cpu_ms_per_MB"] = cpuSeconds * 1000.0 / megabytes;
    state.counters["peak_rss_MB"] = peak;
    state.counters["lines"] = double(lineMicros.size());
    state.counters["line_median_us"] = percentile(lineMicros, 0.5);
    state.counters["line_p99_us"] = percentile(lineMicros, 0.99);
    state.counters["line_max_us"] = percentile(lineMicros, 1.0);
}
BENCHMARK(BM_TransferLoopback)->Arg(1 << 30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
