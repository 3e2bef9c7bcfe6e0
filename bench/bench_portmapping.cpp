// What asking the router costs the host: Listen with and without the request to forward the port
// (the request goes to a NAT-PMP responder on loopback), and the time from Listen to the router's
// answer on the page when that responder agrees at once.
#include "cfabounit.h"
#include "routeraccess.h"
#include "userdialogs.h"
#include "windowbenchmain.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTextBlock>
#include <QUdpSocket>
#include <QtEndian>

#include <benchmark/benchmark.h>

namespace {

class ScriptedDialogs : public UserDialogs
{
public:
    QString port;
    std::optional<QString> inputQuery(QWidget *, const QString &, const QString &prompt, const QString &) override
    {
        return prompt.contains(QLatin1String("port")) ? port : QStringLiteral("Ann");
    }
    void message(QWidget *, const QString &, const QString &) override {}
    void error(QWidget *, const QString &, const QString &) override {}
    std::optional<QString> saveFileName(QWidget *, const QString &, const QString &) override { return {}; }
};

// Agrees to everything: outside address 80.1.2.3, every mapping as asked.
class AgreeingNatPmp : public QObject
{
public:
    AgreeingNatPmp()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray request(int(m_socket.pendingDatagramSize()), '\0');
                m_socket.readDatagram(request.data(), request.size(), &from, &fromPort);
                if (request.size() < 2)
                    continue;
                QByteArray answer(request[1] == 0 ? 12 : 16, '\0');
                answer[1] = char(128 + quint8(request[1]));
                if (request[1] == 0)
                    qToBigEndian<quint32>(QHostAddress(QStringLiteral("80.1.2.3")).toIPv4Address(), answer.data() + 8);
                else if (request.size() >= 12)
                    answer.replace(8, 8, request.mid(4, 2) + request.mid(4, 2) + request.mid(8, 4));
                m_socket.writeDatagram(answer, from, fromPort);
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }

private:
    QUdpSocket m_socket;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

int pageCharacters(Tcfaboform &window)
{
    return window.findChild<QPlainTextEdit *>(QStringLiteral("Page"))->document()->characterCount();
}

// Listen1Click alone, forwarding off (0) or on (1).
void BM_Listen(benchmark::State &state)
{
    AgreeingNatPmp router;
    Tcfaboform window;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->port = QString::number(freePort());
    window.setDialogs(std::move(dialogs));
    RouterAccess access;
    access.upnp = false;
    access.gateway = QHostAddress::LocalHost;
    access.natPmpPort = router.port();
    window.setRouterAccess(access);
    window.findChild<QAction *>(QStringLiteral("Forward1"))->setChecked(state.range(0) != 0);
    for (auto _ : state) {
        window.Listen1Click();
        state.PauseTiming();
        window.Disconnect1Click();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Listen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// From Listen to the router's note on the page: the worker's address and mapping requests and
// the answer's way back to the window.
void BM_ListenToNote(benchmark::State &state)
{
    AgreeingNatPmp router;
    Tcfaboform window;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->port = QString::number(freePort());
    window.setDialogs(std::move(dialogs));
    RouterAccess access;
    access.upnp = false;
    access.gateway = QHostAddress::LocalHost;
    access.natPmpPort = router.port();
    window.setRouterAccess(access);
    for (auto _ : state) {
        const int before = pageCharacters(window);
        window.Listen1Click();
        QElapsedTimer timer;
        timer.start();
        while (pageCharacters(window) == before && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        window.Disconnect1Click();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListenToNote)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv);
}
