// The private channel's cost: a handshake in memory and over loopback (with each side's identity
// proof: one signature made and one checked per side), and lines through it.
//   build/bench/bench_privatechannel
#include "privatechannel.h"
#include "privateidentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <ctime>
#include <memory>

namespace {

using Role = PrivateChannel::Role;

// Each copy reads its identity once per run, not per connection.
const std::shared_ptr<const PrivateIdentity> &hostIdentity()
{
    static const auto identity = PrivateIdentity::generate();
    return identity;
}

const std::shared_ptr<const PrivateIdentity> &callerIdentity()
{
    static const auto identity = PrivateIdentity::generate();
    return identity;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void pump(PrivateChannel &host, PrivateChannel &caller)
{
    for (;;) {
        const QByteArray fromHost = host.takeOutgoing();
        const QByteArray fromCaller = caller.takeOutgoing();
        if (fromHost.isEmpty() && fromCaller.isEmpty())
            return;
        caller.receive(fromHost, 0);
        host.receive(fromCaller, 0);
    }
}

// Both sides' work for one handshake: two key pairs, the commitment, two key exchanges, four
// streams, two signatures made and two checked.
void BM_HandshakeInMemory(benchmark::State &state)
{
    for (auto _ : state) {
        PrivateChannel host(Role::Host, 0, hostIdentity());
        PrivateChannel caller(Role::Caller, 0, callerIdentity());
        pump(host, caller);
        if (!host.isOpen() || host.code() != caller.code())
            state.SkipWithError("no agreement");
        benchmark::DoNotOptimize(host.code());
    }
}
BENCHMARK(BM_HandshakeInMemory)->Unit(benchmark::kMicrosecond);

// From connectToHost() to both sides ready, over 127.0.0.1: wall time, and the process's CPU time
// for both sides together (counters cpu_us).
void BM_HandshakeLoopback(benchmark::State &state)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTcpSocket callerSocket;
        QTcpSocket *hostSocket = nullptr;
        PrivateChannel caller(Role::Caller, 0, callerIdentity());
        std::unique_ptr<PrivateChannel> host;
        QEventLoop loop;
        auto flush = [&] {
            if (host && hostSocket)
                hostSocket->write(host->takeOutgoing());
            callerSocket.write(caller.takeOutgoing());
            if (host && host->isOpen() && caller.isOpen() && !host->code().isEmpty())
                loop.quit();
        };
        QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
            hostSocket = server.nextPendingConnection();
            host = std::make_unique<PrivateChannel>(Role::Host, 0, hostIdentity());
            QObject::connect(hostSocket, &QTcpSocket::readyRead, &loop, [&] {
                host->receive(hostSocket->readAll(), 0);
                flush();
            });
            flush();
        });
        QObject::connect(&callerSocket, &QTcpSocket::readyRead, &loop, [&] {
            caller.receive(callerSocket.readAll(), 0);
            flush();
        });
        callerSocket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        cpu += processCpuSeconds() - cpuStart;
        if (!caller.isOpen())
            state.SkipWithError("no handshake");
        QObject::disconnect(&server, nullptr, &loop, nullptr);
        delete hostSocket;
    }
    state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6 / double(state.iterations()));
}
BENCHMARK(BM_HandshakeLoopback)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// One line of the given length out, in, shown and confirmed: the cryptographic cost per line.
void BM_LineThroughChannel(benchmark::State &state)
{
    PrivateChannel host(Role::Host, 0, hostIdentity());
    PrivateChannel caller(Role::Caller, 0, callerIdentity());
    pump(host, caller);
    const QString line = QStringLiteral("Ann: ") + QString(state.range(0), QLatin1Char('x'));
    for (auto _ : state) {
        host.sendLine(line);
        pump(host, caller);
        benchmark::DoNotOptimize(caller.takeEvents());
        host.takeEvents();
    }
    state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_LineThroughChannel)->Arg(40)->Arg(1000)->Arg(60000);

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
