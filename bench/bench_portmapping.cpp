// What asking the router costs the host: Listen with and without the request to forward the port
// (the request goes to a NAT-PMP responder on loopback), the time from Listen to the router's
// answer on the page when that responder agrees at once (and when the router's IPv6 firewall is
// asked too, over UPnP), and the memory a hostile description (endless, or announced at 300 MB)
// costs the port mapper.
#include "cfabounit.h"
#include "portmapper.h"
#include "routeraccess.h"
#include "userdialogs.h"
#include "windowbenchmain.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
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

// A router's web server on 127.0.0.1 and on ::1 at the same port: its description names the IPv6
// firewall service, and every action is done (pinhole number 7).
class AgreeingFirewall : public QObject
{
public:
    AgreeingFirewall()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_server6.listen(QHostAddress::LocalHostIPv6, m_server.serverPort());
        for (QTcpServer *server : {&m_server, &m_server6})
            connect(server, &QTcpServer::newConnection, this, [this, server] { accept(*server); });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/rootDesc.xml").arg(m_server.serverPort()); }

private:
    void accept(QTcpServer &server)
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                QByteArray &request = s_requests[socket];
                request += socket->readAll();
                const qsizetype headerEnd = request.indexOf("\r\n\r\n");
                const qsizetype lengthAt = request.toLower().indexOf("content-length:");
                const qsizetype length = lengthAt < 0 ? 0 : request.mid(lengthAt + 15, request.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toInt();
                if (headerEnd < 0 || request.size() < headerEnd + 4 + length)
                    return;
                QByteArray body;
                if (request.startsWith("GET")) {
                    body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><serviceList>"
                           "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                           "<controlURL>/ctl/IPConn</controlURL></service>"
                           "<service><serviceType>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1</serviceType>"
                           "<controlURL>/ctl/IP6FCtl</controlURL></service></serviceList></device></root>";
                } else if (request.contains("#AddPinhole")) {
                    body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:AddPinholeResponse "
                           "xmlns:u=\"urn:schemas-upnp-org:service:WANIPv6FirewallControl:1\">"
                           "<UniqueID>7</UniqueID></u:AddPinholeResponse></s:Body></s:Envelope>";
                } else {
                    body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                           "<NewExternalIPAddress>80.1.2.3</NewExternalIPAddress></s:Body></s:Envelope>";
                }
                s_requests.remove(socket);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    }
    static inline QHash<QTcpSocket *, QByteArray> s_requests;
    QTcpServer m_server;
    QTcpServer m_server6;
};

// A PCP server on ::1 that lets every request in, as asked.
class AgreeingPcp : public QObject
{
public:
    AgreeingPcp()
    {
        m_socket.bind(QHostAddress::LocalHostIPv6, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                QByteArray request(int(m_socket.pendingDatagramSize()), '\0');
                m_socket.readDatagram(request.data(), request.size(), &from, &fromPort);
                if (request.size() != 60)
                    continue;
                QByteArray answer = request;
                answer[1] = char(0x81);
                answer.replace(8, 16, QByteArray(16, '\0'));
                answer.replace(44, 16, request.mid(8, 16));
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
// NAT-PMP alone (0), or with the router's IPv6 firewall asked to let callers in: by PCP (1), one
// datagram over IPv6; or by UPnP (2), where the gateway has no PCP: its device found by its
// description, then one pinhole, over IPv6.
void BM_ListenToNote(benchmark::State &state)
{
    AgreeingNatPmp router;
    AgreeingPcp pcp;
    AgreeingFirewall firewall;
    QUdpSocket closed;
    closed.bind(QHostAddress::LocalHostIPv6, 0);
    const quint16 noPcp = closed.localPort();
    closed.close();
    Tcfaboform window;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->port = QString::number(freePort());
    window.setDialogs(std::move(dialogs));
    RouterAccess access;
    access.upnp = state.range(0) == 2;
    access.gateway = QHostAddress::LocalHost;
    access.natPmpPort = router.port();
    access.upnpRootDescription = firewall.url();
    access.pinholes = state.range(0) != 0;
    access.gateway6 = QHostAddress::LocalHostIPv6;
    access.pinholeClients = {QHostAddress::LocalHostIPv6};
    access.pcpPort = state.range(0) == 1 ? pcp.port() : noPcp;
    window.setRouterAccess(access);
    for (auto _ : state) {
        const int before = pageCharacters(window);
        window.Listen1Click();
        QElapsedTimer timer;
        timer.start();
        while (pageCharacters(window) == before && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        const bool letIn = window.findChild<QPlainTextEdit *>(QStringLiteral("Page"))->toPlainText().contains(
            QLatin1String("Your router lets callers in over IPv6: they reach you at ::1"));
        if (state.range(0) != 0 && !letIn) {
            state.SkipWithError("the router did not let IPv6 callers in");
            break;
        }
        window.Disconnect1Click();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListenToNote)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A router's web server that answers every request with a description that never ends: 64 KiB of
// white space after another while the other side reads, after a header with no length (0) or one
// announcing 300 MB (1).
class EndlessDescription : public QObject
{
public:
    explicit EndlessDescription(bool announced) : m_announced(announced)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
                    served += written;
                    if (socket->bytesToWrite() < Piece && socket->state() == QAbstractSocket::ConnectedState)
                        socket->write(QByteArray(Piece, ' '));
                });
                socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n")
                              + (m_announced ? "Content-Length: 314572800\r\n" : "") + "\r\n<?xml version=\"1.0\"?><root>");
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/rootDesc.xml").arg(m_server.serverPort()); }
    qint64 served = 0;

private:
    static constexpr qsizetype Piece = 64 * 1024;
    QTcpServer m_server;
    bool m_announced;
};

// The process's peak resident memory so far, in KiB (VmHWM).
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Listen against a router whose description never ends: until the note, and how much the peak
// resident memory grew over all rounds (it must stay near the 64 KiB the description may have).
void BM_HostileDescription(benchmark::State &state)
{
    EndlessDescription server(state.range(0) != 0);
    RouterAccess access;
    access.natPmp = false;
    access.gateway = QHostAddress::LocalHost;
    access.upnpRootDescription = server.url();
    const qint64 before = peakResidentKiB();
    for (auto _ : state) {
        PortMapper mapper;
        mapper.setRouterAccess(access);
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        bool noted = false;
        QObject::connect(&mapper, &PortMapper::noted, &mapper, [&noted] { noted = true; });
        mapper.forward(40140);
        QElapsedTimer timer;
        timer.start();
        while (!noted && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    state.counters["peak_growth_KiB"] = double(peakResidentKiB() - before);
    state.counters["served_KiB_per_round"] = double(server.served) / 1024 / double(state.iterations());
}
BENCHMARK(BM_HostileDescription)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runWindowBenchmarks(argc, argv);
}
