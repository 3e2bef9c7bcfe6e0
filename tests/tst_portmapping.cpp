// The port mapper: the address classes, its notes, and what it makes of good and bad answers from
// NAT-PMP and UPnP responders on loopback; the chat window's wiring of Listen, Disconnect and exit
// to it.
#include "addressclass.h"
#include "defaultgateway.h"
#include "cfabounit.h"
#include "conversationpage.h"
#include "fakedialogs.h"
#include "gatewayurl.h"
#include "pcpclient.h"
#include "pinholeclient.h"
#include "portmapper.h"
#include "portmappingresult.h"
#include "routeraccess.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

#include <functional>
#include <map>
#include <memory>

namespace {

// A NAT-PMP router on 127.0.0.1 that answers as its script says. Requests are recorded as
// (opcode, private port, lifetime); the address request has opcode 0.
class NatPmpResponder : public QObject
{
public:
    struct Request
    {
        int opcode;
        quint16 port;
        quint32 lifetime;
    };
    // Given a request, the datagrams to send back now (possibly none).
    using Script = std::function<QList<QByteArray>(const Request &)>;

    explicit NatPmpResponder(Script script) : m_script(std::move(script))
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, &NatPmpResponder::onReadyRead);
    }
    quint16 port() const { return m_socket.localPort(); }
    // Answers come this long after the request (0: at once).
    int delayMilliseconds = 0;
    // Answers come from another port of this computer than the one asked.
    bool answerFromElsewhere = false;
    QList<Request> requests;

    static QByteArray addressAnswer(const QHostAddress &address, quint16 result = 0)
    {
        QByteArray answer(12, '\0');
        answer[1] = char(128);
        qToBigEndian<quint16>(result, answer.data() + 2);
        qToBigEndian<quint32>(address.toIPv4Address(), answer.data() + 8);
        return answer;
    }
    static QByteArray mappingAnswer(quint16 privatePort, quint16 publicPort, quint32 lifetime,
                                    quint16 result = 0, int opcode = 2)
    {
        QByteArray answer(16, '\0');
        answer[1] = char(128 + opcode);
        qToBigEndian<quint16>(result, answer.data() + 2);
        qToBigEndian<quint16>(privatePort, answer.data() + 8);
        qToBigEndian<quint16>(publicPort, answer.data() + 10);
        qToBigEndian<quint32>(lifetime, answer.data() + 12);
        return answer;
    }

private:
    void onReadyRead()
    {
        while (m_socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray datagram(int(m_socket.pendingDatagramSize()), '\0');
            m_socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (datagram.size() < 2)
                continue;
            Request request{quint8(datagram[1]), 0, 0};
            if (request.opcode != 0 && datagram.size() >= 12) {
                request.port = qFromBigEndian<quint16>(datagram.constData() + 4);
                request.lifetime = qFromBigEndian<quint32>(datagram.constData() + 8);
            }
            requests.append(request);
            const QList<QByteArray> answers = m_script(request);
            const auto send = [this, answers, from, fromPort] {
                if (answerFromElsewhere && m_elsewhere.state() != QAbstractSocket::BoundState)
                    m_elsewhere.bind(QHostAddress::LocalHost, 0);
                for (const QByteArray &answer : answers)
                    (answerFromElsewhere ? m_elsewhere : m_socket).writeDatagram(answer, from, fromPort);
            };
            if (delayMilliseconds > 0)
                QTimer::singleShot(delayMilliseconds, this, send);
            else
                send();
        }
    }

    QUdpSocket m_socket;
    QUdpSocket m_elsewhere;
    Script m_script;
};

// A UPnP gateway's web server on 127.0.0.1: its description, and SOAP answers by action name.
class UpnpResponder : public QObject
{
public:
    // Given the action ("GetExternalIPAddress", ...), the whole HTTP answer; empty: never answer.
    using Script = std::function<QByteArray(const QString &action)>;

    // Serves the description on a socket itself (in pieces, endlessly, ...) instead of at once.
    using DescriptionServer = std::function<void(QTcpSocket *socket, int fetch)>;

    explicit UpnpResponder(Script script, QByteArray description = Description,
                           const QHostAddress &address = QHostAddress::LocalHost)
        : m_script(std::move(script)), m_description(std::move(description))
    {
        m_server.listen(address, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] { onNewConnection(m_server); });
    }
    // Serves on ::1 too, at the same port: the router's IPv6 address, where its firewall is asked.
    bool alsoOnIpv6Loopback()
    {
        connect(&m_server6, &QTcpServer::newConnection, this, [this] { onNewConnection(m_server6); });
        return m_server6.listen(QHostAddress::LocalHostIPv6, m_server.serverPort());
    }
    QString rootDescription() const
    {
        return QStringLiteral("http://%1:%2/rootDesc.xml").arg(m_server.serverAddress().toString()).arg(m_server.serverPort());
    }
    QString controlUrl() const
    {
        return QStringLiteral("http://%1:%2/ctl/IPConn").arg(m_server.serverAddress().toString()).arg(m_server.serverPort());
    }
    QStringList actions;
    // Where each SOAP request came from ("::1", "127.0.0.1"), in order.
    QStringList peers;
    // The body of each SOAP request, in order.
    QList<QByteArray> bodies;
    int connections = 0;
    DescriptionServer descriptionServer;
    int descriptionsServed = 0;
    // Answers to these actions come this many milliseconds late.
    QHash<QString, int> delays;

    static QByteArray http(const QByteArray &status, const QByteArray &body)
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    static QByteArray soap(const QByteArray &inner)
    {
        return http("200 OK", "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                              "<s:Body>" + inner + "</s:Body></s:Envelope>");
    }
    static QByteArray externalAddress(const QByteArray &address)
    {
        return soap("<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                    "<NewExternalIPAddress>" + address + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>");
    }
    static QByteArray fault(int code)
    {
        return http("500 Internal Server Error",
                    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                    "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + QByteArray::number(code)
                    + "</errorCode><errorDescription>Refused</errorDescription></UPnPError></detail></s:Fault>"
                      "</s:Body></s:Envelope>");
    }

    static inline const QByteArray Description =
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
        "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
        "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
        "</device></deviceList></device></deviceList></device></root>";

private:
    void onNewConnection(QTcpServer &server)
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++connections;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    }
    void onReadyRead(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QByteArray header = request.left(headerEnd).toLower();
        qsizetype length = 0;
        const qsizetype lengthAt = header.indexOf("content-length:");
        if (lengthAt >= 0)
            length = header.mid(lengthAt + 15, header.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toInt();
        if (request.size() < headerEnd + 4 + length)
            return;
        QByteArray answer;
        if (request.startsWith("GET")) {
            ++descriptionsServed;
            if (descriptionServer) {
                m_requests.remove(socket);
                descriptionServer(socket, descriptionsServed);
                return;
            }
            answer = http("200 OK", m_description);
        } else {
            const qsizetype hash = request.indexOf('#');
            const QString action = QString::fromLatin1(request.mid(hash + 1, request.indexOf('"', hash) - hash - 1));
            actions.append(action);
            peers.append(socket->peerAddress().toString());
            bodies.append(request.mid(headerEnd + 4));
            answer = m_script(action);
        }
        m_requests.remove(socket);
        if (answer.isEmpty())
            return;
        const QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(delays.value(actions.isEmpty() ? QString() : actions.last()), this, [guarded, answer] {
            if (!guarded)
                return;
            guarded->write(answer);
            guarded->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QTcpServer m_server6;
    Script m_script;
    QByteArray m_description;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

RouterAccess natPmpOnly(quint16 responderPort)
{
    RouterAccess access;
    access.upnp = false;
    access.gateway = QHostAddress::LocalHost;
    access.natPmpPort = responderPort;
    access.natPmpDeadline = std::chrono::milliseconds(300);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

RouterAccess upnpOnly(const QString &rootDescription)
{
    RouterAccess access;
    access.natPmp = false;
    access.gateway = QHostAddress::LocalHost;
    access.upnpRootDescription = rootDescription;
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

const QHostAddress PublicAddress(QStringLiteral("80.1.2.3"));

// An SSDP group stand-in on 127.0.0.1: each search it hears is answered by the listed computers,
// in order, each from its own address (127.0.0.x), each naming a description address.
class SsdpResponder : public QObject
{
public:
    struct Answer
    {
        QHostAddress from;
        QString location;
    };

    SsdpResponder()
    {
        m_listener.bind(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QUdpSocket::readyRead, this, &SsdpResponder::onReadyRead);
    }
    quint16 port() const { return m_listener.localPort(); }
    QList<Answer> answers;
    int searches = 0;
    // The answers go out this long after the search.
    int delayMilliseconds = 0;

private:
    void onReadyRead()
    {
        while (m_listener.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray datagram(int(m_listener.pendingDatagramSize()), '\0');
            m_listener.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (!datagram.startsWith("M-SEARCH"))
                continue;
            ++searches;
            QTimer::singleShot(delayMilliseconds, this, [this, from, fromPort] { answer(from, fromPort); });
        }
    }
    void answer(const QHostAddress &to, quint16 toPort)
    {
        for (const Answer &reply : std::as_const(answers)) {
            std::unique_ptr<QUdpSocket> &sender = m_senders[reply.from.toString()];
            if (!sender) {
                sender = std::make_unique<QUdpSocket>();
                sender->bind(reply.from, 0);
            }
            sender->writeDatagram("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                                  "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                  "USN: uuid:0::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                  "LOCATION: " + reply.location.toLatin1() + "\r\n\r\n",
                                  to, toPort);
        }
    }

    QUdpSocket m_listener;
    std::map<QString, std::unique_ptr<QUdpSocket>> m_senders;
};

// What a gateway that agrees to everything says: its outside address 80.1.2.3, every action done.
QByteArray agreeingGateway(const QString &action)
{
    if (action == QLatin1String("GetExternalIPAddress"))
        return UpnpResponder::externalAddress("80.1.2.3");
    return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                               "WANIPConnection:1\"/>");
}

// The standard description with another control address, and a URLBase if given.
QByteArray describedWith(const QByteArray &controlUrl, const QByteArray &urlBase = {})
{
    QByteArray description = UpnpResponder::Description;
    description.replace("<controlURL>/ctl/IPConn</controlURL>", "<controlURL>" + controlUrl + "</controlURL>");
    if (!urlBase.isEmpty())
        description.replace("</specVersion>", "</specVersion><URLBase>" + urlBase + "</URLBase>");
    return description;
}

// The standard description, padded with white space after its root to exactly `size` bytes.
QByteArray describedIn(qsizetype size)
{
    QByteArray description = UpnpResponder::Description;
    return description + QByteArray(size - description.size(), ' ');
}

// UPnP only, found by SSDP search at `ssdpPort` of 127.0.0.1, with the gateway given.
RouterAccess upnpBySearch(quint16 ssdpPort, const QHostAddress &gateway)
{
    RouterAccess access;
    access.natPmp = false;
    access.gateway = gateway;
    access.ssdpAddress = QHostAddress::LocalHost;
    access.ssdpPort = ssdpPort;
    access.discoveryDeadline = std::chrono::milliseconds(600);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

// The body's NewLeaseDuration.
QByteArray leaseIn(const QByteArray &body)
{
    const qsizetype start = body.indexOf("<NewLeaseDuration>");
    const qsizetype end = body.indexOf("</NewLeaseDuration>");
    return start < 0 || end < 0 ? QByteArray() : body.mid(start + 18, end - start - 18);
}

// The standard description with the IPv6 firewall service beside the connection service.
QByteArray describedWithFirewall(const QByteArray &controlUrl = "/ctl/IP6FCtl")
{
    QByteArray description = UpnpResponder::Description;
    description.replace("</service></serviceList>",
                        "</service><service><serviceType>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1"
                        "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPv6Firewall1</serviceId><controlURL>"
                        + controlUrl + "</controlURL><eventSubURL>/evt/IP6FCtl</eventSubURL><SCPDURL>/WANIP6FC.xml"
                        "</SCPDURL></service></serviceList>");
    return description;
}

// An element's text in a request's body.
QByteArray elementIn(const QByteArray &body, const QByteArray &element)
{
    const qsizetype start = body.indexOf("<" + element + ">");
    const qsizetype end = body.indexOf("</" + element + ">");
    return start < 0 || end < 0 ? QByteArray() : body.mid(start + element.size() + 2, end - start - element.size() - 2);
}

// A gateway that agrees to everything, its IPv6 firewall too: pinhole number 7.
QByteArray agreeingFirewall(const QString &action)
{
    if (action == QLatin1String("AddPinhole"))
        return UpnpResponder::soap("<u:AddPinholeResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPv6FirewallControl:1\"><UniqueID>7</UniqueID></u:AddPinholeResponse>");
    return agreeingGateway(action);
}

// UPnP of a responder that serves on 127.0.0.1 and ::1; the firewall is asked for ::1, over IPv6,
// by UPnP alone.
RouterAccess upnpWithFirewall(UpnpResponder &router)
{
    RouterAccess access = upnpOnly(router.rootDescription());
    access.gateway6 = QHostAddress::LocalHostIPv6;
    access.pinholeClients = {QHostAddress::LocalHostIPv6};
    access.pcp = false;
    return access;
}

// A PCP server on ::1 that answers as its script says. Requests are recorded as sent.
class PcpResponder : public QObject
{
public:
    struct Request
    {
        QHostAddress from;
        QByteArray datagram;
        quint32 lifetime() const { return qFromBigEndian<quint32>(datagram.constData() + 4); }
        QByteArray nonce() const { return datagram.mid(24, 12); }
        QHostAddress client() const { return QHostAddress(reinterpret_cast<const quint8 *>(datagram.constData() + 8)); }
        int protocol() const { return quint8(datagram.at(36)); }
        quint16 internalPort() const { return qFromBigEndian<quint16>(datagram.constData() + 40); }
        quint16 externalPort() const { return qFromBigEndian<quint16>(datagram.constData() + 42); }
    };
    // Given a request, the datagrams to send back (possibly none).
    using Script = std::function<QList<QByteArray>(const Request &)>;

    explicit PcpResponder(Script script) : m_script(std::move(script))
    {
        m_socket.bind(QHostAddress::LocalHostIPv6, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                Request request;
                quint16 fromPort = 0;
                request.datagram.resize(int(m_socket.pendingDatagramSize()));
                m_socket.readDatagram(request.datagram.data(), request.datagram.size(), &request.from, &fromPort);
                if (request.datagram.size() < 60)
                    continue;
                requests.append(request);
                for (const QByteArray &answer : m_script(request))
                    m_socket.writeDatagram(answer, request.from, fromPort);
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    QList<Request> requests;

    // The answer to `request`: as asked unless told otherwise.
    static QByteArray answer(const Request &request, int result = 0, std::optional<quint32> lifetime = {},
                             std::optional<quint16> externalPort = {}, const QHostAddress &external = {})
    {
        QByteArray answer(60, '\0');
        answer[0] = char(2);
        answer[1] = char(0x81);
        answer[3] = char(result);
        qToBigEndian<quint32>(lifetime.value_or(request.lifetime()), answer.data() + 4);
        qToBigEndian<quint32>(1000, answer.data() + 8);
        answer.replace(24, 12, request.nonce());
        answer[36] = char(request.protocol());
        qToBigEndian<quint16>(request.internalPort(), answer.data() + 40);
        qToBigEndian<quint16>(externalPort.value_or(request.externalPort()), answer.data() + 42);
        const Q_IPV6ADDR address = (external.isNull() ? request.client() : external).toIPv6Address();
        answer.replace(44, 16, QByteArray(reinterpret_cast<const char *>(&address), 16));
        return answer;
    }

private:
    QUdpSocket m_socket;
    Script m_script;
};

// IPv6 pinholes by PCP alone, from ::1 to the responder on ::1; nothing asked over IPv4.
RouterAccess pcpOnly(quint16 pcpPort)
{
    RouterAccess access;
    access.natPmp = false;
    access.upnp = false;
    access.gateway = QHostAddress::LocalHost;
    access.gateway6 = QHostAddress::LocalHostIPv6;
    access.pinholeClients = {QHostAddress::LocalHostIPv6};
    access.pcpPort = pcpPort;
    access.pcpDeadline = std::chrono::milliseconds(300);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

// A UDP port of ::1 where nobody listens.
quint16 closedUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHostIPv6, 0);
    return probe.localPort();
}

} // namespace

Q_DECLARE_METATYPE(NatPmpResponder::Script)
Q_DECLARE_METATYPE(UpnpResponder::Script)
Q_DECLARE_METATYPE(PcpResponder::Script)
Q_DECLARE_METATYPE(UpnpResponder::DescriptionServer)
Q_DECLARE_METATYPE(AddressClass)

class PortMappingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addressClasses_data();
    void addressClasses();
    void notes_data();
    void notes();

    void natPmpAnswers_data();
    void natPmpAnswers();
    void aMappingThatComesAfterTheDeadlineIsRemoved();
    void upnpAnswers_data();
    void upnpAnswers();
    void aRouterThatHoldsTheWorkerDoesNotHoldTheExit();
    void leaseIsRenewedWhileHosting();
    void upnpLeaseIsRenewedWhileHosting();

    void gatewayUrls_data();
    void gatewayUrls();
    void onlyTheGatewayIsAsked_data();
    void onlyTheGatewayIsAsked();
    void descriptionSizeIsBounded_data();
    void descriptionSizeIsBounded();
    void descriptionTimeIsBounded_data();
    void descriptionTimeIsBounded();
    void natPmpAnswersFromElsewhereAreIgnored();
    void natPmpResendsFollowTheSchedule_data();
    void natPmpResendsFollowTheSchedule();
    void renewalFollowsTheGrantedLease();
    void renewalThatFindsThePortGoneSaysSo_data();
    void renewalThatFindsThePortGoneSaysSo();
    void aMappingInFlightAtStopIsRemoved_data();
    void aMappingInFlightAtStopIsRemoved();
    void aPermanentOnlyRouterGetsAPermanentMapping();
    void searchTimeIsBounded_data();
    void searchTimeIsBounded();
    void soapTimeIsBounded_data();
    void soapTimeIsBounded();
    void wholeAttemptIsBounded_data();
    void wholeAttemptIsBounded();

    void ipv6Gateways_data();
    void ipv6Gateways();
    void globalIpv6Addresses_data();
    void globalIpv6Addresses();
    void pinholeLeases_data();
    void pinholeLeases();
    void pinholeAnswers_data();
    void pinholeAnswers();
    void pinholeIsRenewedWhileHosting();
    void renewalThatFindsThePinholeGoneSaysSo_data();
    void renewalThatFindsThePinholeGoneSaysSo();
    void pinholesAreRenewedWhenTheMappingWasRefused();
    void aPinholeInFlightAtStopIsClosed_data();
    void aPinholeInFlightAtStopIsClosed();
    void pcpAnswers_data();
    void pcpAnswers();
    void pcpPinholeIsRenewedWithItsNonce();
    void aGatewayWithoutPcpIsAskedByUpnp_data();
    void aGatewayWithoutPcpIsAskedByUpnp();

    void forwardIsCheckedAtStartInTheSettingsMenu();
    void listenAsksAndDisconnectRemoves_data();
    void listenAsksAndDisconnectRemoves();
    void listenWithForwardingOffAsksNothing();
    void myIpNamesTheRoutersOutsideAddress();

private:
    // Listens on a port the system hands out, with the window's router access given, and returns it.
    quint16 listen(Tcfaboform &window, FakeDialogs &dialogs);
    static QStringList notesOf(Tcfaboform &window);
};

void PortMappingTest::addressClasses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<AddressClass>("expected");
    const QList<std::tuple<const char *, const char *, AddressClass>> rows = {
        {"public", "80.1.2.3", AddressClass::Public},
        {"10/8 first", "10.0.0.0", AddressClass::Private},
        {"10/8 last", "10.255.255.255", AddressClass::Private},
        {"just below 10/8", "9.255.255.255", AddressClass::Public},
        {"just past 10/8", "11.0.0.0", AddressClass::Public},
        {"172.16/12 first", "172.16.0.0", AddressClass::Private},
        {"172.16/12 last", "172.31.255.255", AddressClass::Private},
        {"just below 172.16/12", "172.15.255.255", AddressClass::Public},
        {"just past 172.16/12", "172.32.0.0", AddressClass::Public},
        {"192.168/16 first", "192.168.0.0", AddressClass::Private},
        {"192.168/16 last", "192.168.255.255", AddressClass::Private},
        {"just past 192.168/16", "192.169.0.0", AddressClass::Public},
        {"just below 192.168/16", "192.167.255.255", AddressClass::Public},
        {"shared first", "100.64.0.0", AddressClass::Shared},
        {"shared last", "100.127.255.255", AddressClass::Shared},
        {"just below shared", "100.63.255.255", AddressClass::Public},
        {"just past shared", "100.128.0.0", AddressClass::Public},
        {"loopback", "127.0.0.1", AddressClass::Loopback},
        {"loopback far", "127.200.1.1", AddressClass::Loopback},
        {"link-local", "169.254.10.20", AddressClass::LinkLocal},
        {"just past link-local", "169.255.0.1", AddressClass::Public},
        {"unspecified", "0.0.0.0", AddressClass::Unusable},
        {"documentation", "203.0.113.7", AddressClass::Unusable},
        {"benchmark", "198.19.255.255", AddressClass::Unusable},
        {"multicast", "239.255.255.250", AddressClass::Unusable},
        {"broadcast", "255.255.255.255", AddressClass::Unusable},
        {"last before multicast", "223.255.255.255", AddressClass::Public},
        {"v6 global", "2a01:4f8::1", AddressClass::Public},
        {"v6 loopback", "::1", AddressClass::Loopback},
        {"v6 unspecified", "::", AddressClass::Unusable},
        {"v6 link-local", "fe80::1", AddressClass::LinkLocal},
        {"v6 unique local", "fd12:3456::1", AddressClass::Private},
        {"v6 documentation", "2001:db8::5", AddressClass::Unusable},
        {"v6 multicast", "ff02::1", AddressClass::Unusable},
        {"v6 mapped private", "::ffff:192.168.1.2", AddressClass::Private},
        {"v6 mapped public", "::ffff:80.1.2.3", AddressClass::Public},
    };
    for (const auto &[tag, address, expected] : rows)
        QTest::newRow(tag) << QString::fromLatin1(address) << expected;
    QTest::newRow("no address") << QString() << AddressClass::Unusable;
}

void PortMappingTest::addressClasses()
{
    QFETCH(QString, address);
    QFETCH(AddressClass, expected);
    QCOMPARE(ClassifyAddress(QHostAddress(address)), expected);
}

void PortMappingTest::notes_data()
{
    using Outcome = PortMappingResult::Outcome;
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QStringList>("ipv6");
    QTest::addColumn<QString>("note");
    QTest::newRow("forwarded") << int(Outcome::Forwarded) << "80.1.2.3" << QStringList()
                               << "Your router forwards port 6767: callers from the internet reach you at "
                                  "80.1.2.3, port 6767.";
    QTest::newRow("forwarded, global and link-local IPv6")
        << int(Outcome::Forwarded) << "80.1.2.3" << QStringList{"fe80::1", "2a01:4f8::5", "fd00::2", "::1"}
        << "Your router forwards port 6767: callers from the internet reach you at 80.1.2.3, port 6767. "
           "Over IPv6 callers reach you at 2a01:4f8::5, port 6767, where your router lets them in.";
    QTest::newRow("shared") << int(Outcome::Unreachable) << "100.64.0.1" << QStringList()
                            << "Callers from the internet cannot reach this computer: your router's outside "
                               "address 100.64.0.1 is shared by your provider among many customers. Ask the "
                               "peer to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("second router") << int(Outcome::Unreachable) << "192.168.1.1" << QStringList()
                                   << "Callers from the internet cannot reach this computer: your router's "
                                      "outside address 192.168.1.1 is a private one: a second router stands "
                                      "in front of it. Ask the peer to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("link-local") << int(Outcome::Unreachable) << "169.254.1.1" << QStringList()
                                << "Callers from the internet cannot reach this computer: your router's "
                                   "outside address 169.254.1.1 is not one the internet reaches. Ask the peer "
                                   "to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("no outside address") << int(Outcome::Unreachable) << "" << QStringList()
                                        << "Callers from the internet cannot reach this computer: your router "
                                           "has no outside address of its own (your provider shares one among "
                                           "many customers, or a second router stands in front). Ask the peer "
                                           "to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("refused") << int(Outcome::Refused) << "" << QStringList()
                             << "Your router did not forward port 6767: callers from the internet may not "
                                "reach you. Forward it in the router's settings, or ask the peer to host.";
    QTest::newRow("lost") << int(Outcome::Lost) << "80.1.2.3" << QStringList()
                          << "Your router no longer forwards port 6767: callers from the internet may not "
                             "reach you. This program asks the router again from time to time; meanwhile, "
                             "the peer may host instead.";
    QTest::newRow("no answer, with IPv6")
        << int(Outcome::NoAnswer) << "" << QStringList{"2a01:4f8::5"}
        << "No router answered the request to forward port 6767: callers from outside your network may not "
           "reach you. Over IPv6 callers reach you at 2a01:4f8::5, port 6767, where your router lets them in.";
}

void PortMappingTest::notes()
{
    QFETCH(int, outcome);
    QFETCH(QString, outside);
    QFETCH(QStringList, ipv6);
    QFETCH(QString, note);
    PortMappingResult result;
    result.outcome = PortMappingResult::Outcome(outcome);
    result.port = 6767;
    result.outsideAddress = QHostAddress(outside);
    QList<QHostAddress> addresses;
    for (const QString &address : ipv6)
        addresses.append(QHostAddress(address));
    QCOMPARE(PortMappingNote(result, addresses), note);
}

void PortMappingTest::natPmpAnswers_data()
{
    using Request = NatPmpResponder::Request;
    using Script = NatPmpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("noteStart");
    // Mapping requests with lifetime 0 the router sees after stop().
    QTest::addColumn<bool>("removalAfterStop");
    // A request for any port but ours, or for our port from another outside port, is a fault.

    const auto agree = [](const Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    };
    const auto address = [](const char *outside) {
        return Script([outside](const Request &r) -> QList<QByteArray> {
            return {r.opcode == 0 ? NatPmpResponder::addressAnswer(QHostAddress(QLatin1String(outside)))
                                  : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
        });
    };
    const auto mapping = [](std::function<QByteArray(const Request &)> answer) {
        return Script([answer](const Request &r) -> QList<QByteArray> {
            return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress) : answer(r)};
        });
    };
    const QString forwards = QStringLiteral("Your router forwards port");
    const QString cannot = QStringLiteral("Callers from the internet cannot reach this computer");
    const QString refused = QStringLiteral("Your router did not forward port");
    const QString none = QStringLiteral("No router answered");

    QTest::newRow("agrees") << Script(agree) << 0 << forwards << true;
    QTest::newRow("agrees, answers within the deadline") << Script(agree) << 100 << forwards << true;
    QTest::newRow("answers after the deadline") << Script(agree) << 600 << none << false;
    QTest::newRow("silent") << Script([](const Request &) { return QList<QByteArray>(); }) << 0 << none << false;
    QTest::newRow("private outside address") << address("192.168.0.1") << 0 << cannot << false;
    QTest::newRow("shared outside address") << address("100.64.7.8") << 0 << cannot << false;
    QTest::newRow("unspecified outside address") << address("0.0.0.0") << 0 << cannot << false;
    QTest::newRow("no usable outside address (network failure)")
        << Script([](const Request &r) -> QList<QByteArray> {
               return {r.opcode == 0 ? NatPmpResponder::addressAnswer(QHostAddress(quint32(0)), 3)
                                     : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime, 3)};
           })
        << 0 << cannot << false;
    QTest::newRow("not authorized")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, 0, 0, 2); }) << 0
        << refused << false;
    QTest::newRow("another outside port")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, r.port + 1, r.lifetime); })
        << 0 << refused << false;
    QTest::newRow("zero lifetime")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, r.port, 0); }) << 0
        << refused << false;
    QTest::newRow("answers for another port")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port + 1, r.port + 1, 60); })
        << 0 << none << false;
    QTest::newRow("answers a UDP mapping")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, r.port, 60, 0, 1); })
        << 0 << none << false;
    QTest::newRow("junk")
        << Script([](const Request &) { return QList<QByteArray>{QByteArray("\x00", 1), QByteArray("junk"),
                                                                   QByteArray(1000, '\xff')}; })
        << 0 << none << false;
    QTest::newRow("another version")
        << Script([](const Request &r) {
               QByteArray answer = NatPmpResponder::mappingAnswer(r.port, r.port, 60);
               answer[0] = 2;
               return QList<QByteArray>{answer};
           })
        << 0 << none << false;
    // Each answer's length at, just past and far past the one the question asks for.
    const auto resized = [](qsizetype size, bool address) {
        return Script([size, address](const Request &r) -> QList<QByteArray> {
            QByteArray answer = r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime);
            if ((r.opcode == 0) == address)
                answer = answer.leftJustified(size, '\0', true);
            return {answer};
        });
    };
    QTest::newRow("address answer cut to 4 bytes") << resized(4, true) << 0 << none << false;
    QTest::newRow("address answer a byte short") << resized(11, true) << 0 << none << false;
    QTest::newRow("address answer a byte long") << resized(13, true) << 0 << none << false;
    QTest::newRow("address answer 1100 bytes") << resized(1100, true) << 0 << none << false;
    QTest::newRow("mapping answer cut to 8 bytes") << resized(8, false) << 0 << none << false;
    QTest::newRow("mapping answer a byte short") << resized(15, false) << 0 << none << false;
    QTest::newRow("mapping answer a byte long") << resized(17, false) << 0 << none << false;
    QTest::newRow("address answered with a mapping answer")
        << Script([](const Request &r) { return QList<QByteArray>{NatPmpResponder::mappingAnswer(r.port, r.port, 60)}; })
        << 0 << none << false;
    QTest::newRow("mapping answered with an address answer")
        << Script([](const Request &) { return QList<QByteArray>{NatPmpResponder::addressAnswer(PublicAddress)}; })
        << 0 << none << false;
    QTest::newRow("junk, then the true answer")
        << Script([agree](const Request &r) { return QList<QByteArray>{QByteArray("junk")} + agree(r); }) << 0
        << forwards << true;
}

void PortMappingTest::natPmpAnswers()
{
    QFETCH(NatPmpResponder::Script, script);
    QFETCH(int, delay);
    QFETCH(QString, noteStart);
    QFETCH(bool, removalAfterStop);
    NatPmpResponder router(script);
    router.delayMilliseconds = delay;
    constexpr quint16 Port = 40123;
    {
        PortMapper mapper;
        mapper.setRouterAccess(natPmpOnly(router.port()));
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(Port);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
        QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
        const qsizetype seen = router.requests.size();
        mapper.stop();
        if (removalAfterStop) {
            QTRY_VERIFY(router.requests.size() > seen);
            QCOMPARE(router.requests.last().lifetime, 0u);
            QCOMPARE(mapper.outsideAddress(), QHostAddress());
        }
        QCOMPARE(notes.size(), 1);
    }
    // Whatever happened, only our port was ever asked for, and from the same outside port.
    for (const NatPmpResponder::Request &request : std::as_const(router.requests))
        QVERIFY(request.opcode == 0 || (request.opcode == 2 && request.port == Port));
    // A mapping that was made is gone when the mapper is.
    bool mapped = false;
    for (const NatPmpResponder::Request &request : std::as_const(router.requests)) {
        if (request.opcode == 2)
            mapped = request.lifetime > 0;
    }
    if (noteStart.startsWith(QLatin1String("Your router forwards")))
        QVERIFY(!mapped);
}

void PortMappingTest::aMappingThatComesAfterTheDeadlineIsRemoved()
{
    // The window gives up while the worker still waits for the router: the mapping that the
    // router makes afterwards must not stay behind.
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("GetExternalIPAddress"))
            return UpnpResponder::externalAddress("80.1.2.3");
        return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPConnection:1\"/>");
    });
    router.delays.insert(QStringLiteral("AddPortMapping"), 600);
    RouterAccess access = upnpOnly(router.rootDescription());
    access.answerDeadline = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40124);
    QTRY_COMPARE(notes.size(), 1);
    QVERIFY(notes.at(0).at(0).toString().startsWith(QLatin1String("No router answered")));
    QTRY_COMPARE(router.actions,
                 (QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}));
    QCOMPARE(notes.size(), 1);
    QVERIFY(!mapper.forwarding());
}

void PortMappingTest::upnpAnswers_data()
{
    using Script = UpnpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("noteStart");
    QTest::addColumn<QStringList>("actions");

    const auto agreeWith = [](const QByteArray &outside) {
        return Script([outside](const QString &action) {
            if (action == QLatin1String("GetExternalIPAddress"))
                return UpnpResponder::externalAddress(outside);
            return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                       "WANIPConnection:1\"/>");
        });
    };
    const QByteArray description = UpnpResponder::Description;
    QTest::newRow("agrees") << agreeWith("80.1.2.3") << description
                            << "Your router forwards port 40125: callers from the internet reach you at 80.1.2.3"
                            << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("private outside address")
        << agreeWith("10.1.1.1") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("shared outside address")
        << agreeWith("100.100.1.1") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("empty outside address")
        << agreeWith("") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("outside address is no address")
        << agreeWith("1.2.3.4.5") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("mapping taken by another computer")
        << Script([](const QString &action) {
               return action == QLatin1String("GetExternalIPAddress") ? UpnpResponder::externalAddress("80.1.2.3")
                                                                      : UpnpResponder::fault(718);
           })
        << description << "Your router did not forward port 40125"
        << QStringList{"GetExternalIPAddress", "AddPortMapping"};
    QTest::newRow("refuses to name its address")
        << Script([](const QString &) { return UpnpResponder::fault(501); }) << description
        << "Your router did not forward port 40125" << QStringList{"GetExternalIPAddress"};
    QTest::newRow("junk description")
        << agreeWith("80.1.2.3") << QByteArray("<<<\x01\x02 not a description") << "No router answered"
        << QStringList();
    const auto addressAnswerOf = [](qsizetype bodySize) {
        return Script([bodySize](const QString &action) {
            if (action != QLatin1String("GetExternalIPAddress"))
                return agreeingGateway(action);
            QByteArray answer = UpnpResponder::externalAddress("80.1.2.3");
            const qsizetype bodyStart = answer.indexOf("\r\n\r\n") + 4;
            const QByteArray body = answer.mid(bodyStart);
            return UpnpResponder::http("200 OK", body + QByteArray(bodySize - body.size(), ' '));
        });
    };
    QTest::newRow("address answer of 16 KiB")
        << addressAnswerOf(16 * 1024) << description << "Your router forwards port 40125"
        << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("address answer a byte past 16 KiB")
        << addressAnswerOf(16 * 1024 + 1) << description << "Your router did not forward port 40125"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("address answer of 10 MiB")
        << addressAnswerOf(10 * 1024 * 1024) << description << "Your router did not forward port 40125"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("junk answers")
        << Script([](const QString &) { return QByteArray("\x00\xff junk\r\n\r\n", 12); }) << description
        << "Your router did not forward port 40125" << QStringList{"GetExternalIPAddress"};
}

void PortMappingTest::upnpAnswers()
{
    QFETCH(UpnpResponder::Script, script);
    QFETCH(QByteArray, description);
    QFETCH(QString, noteStart);
    QFETCH(QStringList, actions);
    UpnpResponder router(script, description);
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpOnly(router.rootDescription()));
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(40125);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
        QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
        mapper.stop();
        QTRY_COMPARE(router.actions, actions);
        QCOMPARE(notes.size(), 1);
    }
    QCOMPARE(router.actions, actions);
}

void PortMappingTest::aRouterThatHoldsTheWorkerDoesNotHoldTheExit()
{
    // The router answers the mapping only after the mapper has stopped waiting for its worker at
    // exit: the mapper goes at its deadline, and the worker, left to finish alone, still removes
    // what the router made.
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("GetExternalIPAddress"))
            return UpnpResponder::externalAddress("80.1.2.3");
        return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPConnection:1\"/>");
    });
    router.delays.insert(QStringLiteral("AddPortMapping"), 3500);
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpOnly(router.rootDescription()));
        mapper.forward(40127);
        QTRY_VERIFY(router.actions.contains(QLatin1String("AddPortMapping")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(router.actions,
                              (QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}), 10000);
}

void PortMappingTest::leaseIsRenewedWhileHosting()
{
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    RouterAccess access = natPmpOnly(router.port());
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.forward(40126);
    // The address, the mapping, then a renewal each half lease: the address again (has the
    // router restarted, or changed it?) and the mapping.
    QTRY_VERIFY(router.requests.size() >= 6);
    for (qsizetype i = 0; i < router.requests.size(); ++i) {
        QCOMPARE(router.requests.at(i).opcode, i % 2 == 0 ? 0 : 2);
        if (i % 2 == 1) {
            QCOMPARE(router.requests.at(i).port, quint16(40126));
            QCOMPARE(router.requests.at(i).lifetime, 1u);
        }
    }
    mapper.stop();
    QTRY_COMPARE(router.requests.last().lifetime, 0u);
}

void PortMappingTest::upnpLeaseIsRenewedWhileHosting()
{
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("GetExternalIPAddress"))
            return UpnpResponder::externalAddress("80.1.2.3");
        return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPConnection:1\"/>");
    });
    RouterAccess access = upnpOnly(router.rootDescription());
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.forward(40128);
    // The mapping, then a renewal each half lease, with the same device found once.
    QTRY_VERIFY(router.actions.count(QStringLiteral("AddPortMapping")) >= 3);
    QCOMPARE(router.descriptionsServed, 1);
    mapper.stop();
    QTRY_COMPARE(router.actions.last(), QStringLiteral("DeletePortMapping"));
}

void PortMappingTest::gatewayUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the gateway") << "http://192.168.1.1:5000/rootDesc.xml" << true;
    QTest::newRow("the gateway, port 80") << "http://192.168.1.1/ctl" << true;
    QTest::newRow("the gateway, another port") << "http://192.168.1.1:49152/ctl?x=1" << true;
    QTest::newRow("this computer") << "http://127.0.0.1:5000/rootDesc.xml" << false;
    QTest::newRow("another computer at home") << "http://192.168.1.2:5000/rootDesc.xml" << false;
    QTest::newRow("an address outside") << "http://80.1.2.3:5000/rootDesc.xml" << false;
    QTest::newRow("a name") << "http://router.lan:5000/rootDesc.xml" << false;
    QTest::newRow("a name starting with the address") << "http://192.168.1.1.example.net/" << false;
    // Other spellings of the gateway's own address still reach only the gateway.
    QTest::newRow("the gateway as one number") << "http://3232235777/" << true;
    QTest::newRow("the gateway shortened") << "http://192.168.257/" << true;
    QTest::newRow("a neighbour as one number") << "http://3232235778/" << false;
    QTest::newRow("a user name") << "http://printer@192.168.1.1/" << false;
    QTest::newRow("https") << "https://192.168.1.1/" << false;
    QTest::newRow("another scheme") << "file://192.168.1.1/etc/passwd" << false;
    QTest::newRow("IPv6") << "http://[fe80::1]:5000/" << false;
    QTest::newRow("empty") << "" << false;
}

void PortMappingTest::gatewayUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QCOMPARE(IsGatewayUrl(QUrl(url, QUrl::StrictMode), QHostAddress(QStringLiteral("192.168.1.1"))), accepted);
}

void PortMappingTest::onlyTheGatewayIsAsked_data()
{
    // The gateway is 127.0.0.2; 127.0.0.1 stands for this computer's own services and 127.0.0.3
    // for another computer at home (a neighbour, a printer). Only the gateway's server may be
    // asked anything; the neighbour's says the outside address is 6.6.6.6.
    QTest::addColumn<QStringList>("answers"); // "from>server": who answers the search, naming whose description
    QTest::addColumn<QByteArray>("gatewayDescription");
    QTest::addColumn<QString>("noteStart");
    const QString forwards = QStringLiteral("Your router forwards port 40130: callers from the internet reach you at 80.1.2.3");
    const QString none = QStringLiteral("No router answered");
    const QByteArray standard = UpnpResponder::Description;
    QTest::newRow("the gateway alone") << QStringList{"gateway>gateway"} << standard << forwards;
    QTest::newRow("a neighbour before the gateway")
        << QStringList{"neighbour>neighbour", "gateway>gateway"} << standard << forwards;
    QTest::newRow("a neighbour after the gateway")
        << QStringList{"gateway>gateway", "neighbour>neighbour"} << standard << forwards;
    QTest::newRow("only a neighbour") << QStringList{"neighbour>neighbour"} << standard << none;
    QTest::newRow("a neighbour naming the gateway's description")
        << QStringList{"neighbour>gateway"} << standard << none;
    QTest::newRow("the gateway naming this computer") << QStringList{"gateway>own"} << standard << none;
    QTest::newRow("the gateway naming a neighbour") << QStringList{"gateway>neighbour"} << standard << none;
    QTest::newRow("the gateway naming an address outside") << QStringList{"gateway>outside"} << standard << none;
    QTest::newRow("control address on this computer")
        << QStringList{"gateway>gateway"} << QByteArray("own-control") << none;
    QTest::newRow("control address on a neighbour")
        << QStringList{"gateway>gateway"} << QByteArray("neighbour-control") << none;
    QTest::newRow("URLBase on a neighbour")
        << QStringList{"gateway>gateway"} << QByteArray("neighbour-base") << none;
    QTest::newRow("control address outside")
        << QStringList{"gateway>gateway"} << describedWith("http://80.1.2.3:5000/ctl/IPConn") << none;
}

void PortMappingTest::onlyTheGatewayIsAsked()
{
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, gatewayDescription);
    QFETCH(QString, noteStart);
    const QHostAddress gatewayAddress(QStringLiteral("127.0.0.2"));
    const QHostAddress neighbourAddress(QStringLiteral("127.0.0.3"));
    UpnpResponder own(agreeingGateway);
    UpnpResponder neighbour([](const QString &action) {
        return action == QLatin1String("GetExternalIPAddress") ? UpnpResponder::externalAddress("6.6.6.6")
                                                               : agreeingGateway(action);
    }, UpnpResponder::Description, neighbourAddress);
    if (gatewayDescription == "own-control")
        gatewayDescription = describedWith(own.controlUrl().toLatin1());
    else if (gatewayDescription == "neighbour-control")
        gatewayDescription = describedWith(neighbour.controlUrl().toLatin1());
    else if (gatewayDescription == "neighbour-base")
        gatewayDescription = describedWith("/ctl/IPConn", QUrl(neighbour.rootDescription()).resolved(QUrl("/")).toEncoded());
    UpnpResponder gateway(agreeingGateway, gatewayDescription, gatewayAddress);
    QVERIFY(gateway.rootDescription().startsWith(QLatin1String("http://127.0.0.2:")));
    QVERIFY(neighbour.rootDescription().startsWith(QLatin1String("http://127.0.0.3:")));
    SsdpResponder group;
    for (const QString &answer : std::as_const(answers)) {
        const QString from = answer.section(QLatin1Char('>'), 0, 0);
        const QString server = answer.section(QLatin1Char('>'), 1, 1);
        const QString location = server == QLatin1String("gateway")     ? gateway.rootDescription()
                                 : server == QLatin1String("neighbour") ? neighbour.rootDescription()
                                 : server == QLatin1String("own")       ? own.rootDescription()
                                                                        : QStringLiteral("http://80.1.2.3:5000/rootDesc.xml");
        group.answers.append({from == QLatin1String("gateway") ? gatewayAddress : neighbourAddress, location});
    }
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpBySearch(group.port(), gatewayAddress));
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(40130);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
        QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
        QCOMPARE(mapper.outsideAddress(), noteStart.startsWith(QLatin1String("Your router"))
                                              ? QHostAddress(QStringLiteral("80.1.2.3")) : QHostAddress());
        mapper.stop();
        if (noteStart.startsWith(QLatin1String("Your router")))
            QTRY_COMPARE(gateway.actions.last(), QStringLiteral("DeletePortMapping"));
    }
    QVERIFY(group.searches >= 1);
    QCOMPARE(own.connections, 0);
    QCOMPARE(neighbour.connections, 0);
}

void PortMappingTest::descriptionSizeIsBounded_data()
{
    using Server = UpnpResponder::DescriptionServer;
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("noteStart");
    const QString forwards = QStringLiteral("Your router forwards port 40131");
    const QString none = QStringLiteral("No router answered");
    const auto whole = [](const QByteArray &answer) {
        return Server([answer](QTcpSocket *socket, int) {
            socket->write(answer);
            socket->disconnectFromHost();
        });
    };
    // Sent as long as the other side reads: the header, then white space in 64 KiB pieces.
    const auto endless = [](const QByteArray &header) {
        return Server([header](QTcpSocket *socket, int) {
            socket->write(header + UpnpResponder::Description);
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() < 64 * 1024 && socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(QByteArray(64 * 1024, ' '));
            });
        });
    };
    const auto chunked = [](const QByteArray &body) {
        QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (qsizetype at = 0; at < body.size(); at += 4000) {
            const QByteArray chunk = body.mid(at, 4000);
            answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        return answer + "0\r\n\r\n";
    };
    const qsizetype limit = 64 * 1024;
    QTest::newRow("64 KiB") << whole(UpnpResponder::http("200 OK", describedIn(limit))) << forwards;
    QTest::newRow("a byte past 64 KiB") << whole(UpnpResponder::http("200 OK", describedIn(limit + 1))) << none;
    QTest::newRow("64 KiB, no length, closed")
        << whole("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + describedIn(limit)) << forwards;
    QTest::newRow("a byte past 64 KiB, no length, closed")
        << whole("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + describedIn(limit + 1)) << none;
    QTest::newRow("64 KiB in chunks") << whole(chunked(describedIn(limit))) << forwards;
    QTest::newRow("a byte past 64 KiB in chunks") << whole(chunked(describedIn(limit + 1))) << none;
    QTest::newRow("300 MB announced")
        << endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 314572800\r\n\r\n") << none;
    QTest::newRow("endless, no length") << endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n") << none;
    QTest::newRow("endless header") << endless("HTTP/1.1 200 OK\r\nX-Padding: ") << none;
}

void PortMappingTest::descriptionSizeIsBounded()
{
    QFETCH(UpnpResponder::DescriptionServer, server);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    router.descriptionServer = server;
    PortMapper mapper;
    mapper.setRouterAccess(upnpOnly(router.rootDescription()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40131);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
    if (noteStart.startsWith(QLatin1String("No router")))
        QCOMPARE(router.actions, QStringList());
}

void PortMappingTest::descriptionTimeIsBounded_data()
{
    // The description's deadline is 1000 ms here; the description comes in 8 pieces.
    QTest::addColumn<int>("pieceInterval");
    QTest::addColumn<QString>("noteStart");
    QTest::newRow("whole at half the deadline") << 60 << "Your router forwards port 40132";
    QTest::newRow("whole at one and a half times the deadline") << 190 << "No router answered";
    QTest::newRow("a byte every 2 s") << 2000 << "No router answered";
}

void PortMappingTest::descriptionTimeIsBounded()
{
    QFETCH(int, pieceInterval);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    // The first fetch comes slowly; the next at once, so a worker that is free again is seen.
    router.descriptionServer = [pieceInterval](QTcpSocket *socket, int fetch) {
        const QByteArray answer = UpnpResponder::http("200 OK", UpnpResponder::Description);
        if (fetch > 1) {
            socket->write(answer);
            socket->disconnectFromHost();
            return;
        }
        auto *timer = new QTimer(socket);
        const auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, answer, pieceInterval] {
            const qsizetype piece = pieceInterval >= 2000 ? 1 : answer.size() / 8 + 1;
            socket->write(answer.mid(*sent, piece));
            *sent += piece;
            if (*sent >= answer.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(pieceInterval);
    };
    RouterAccess access = upnpOnly(router.rootDescription());
    access.descriptionDeadline = std::chrono::milliseconds(1000);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40132);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
    // The worker is not held: the next Listen reaches the router.
    mapper.forward(40133);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 2, 5000);
    QVERIFY2(notes.at(1).at(0).toString().startsWith(QLatin1String("Your router forwards port 40133")),
             qPrintable(notes.at(1).at(0).toString()));
}

void PortMappingTest::natPmpAnswersFromElsewhereAreIgnored()
{
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    router.answerFromElsewhere = true;
    PortMapper mapper;
    mapper.setRouterAccess(natPmpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40134);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(QLatin1String("No router answered")),
             qPrintable(notes.at(0).at(0).toString()));
    QCOMPARE(mapper.outsideAddress(), QHostAddress());
}

void PortMappingTest::natPmpResendsFollowTheSchedule_data()
{
    using Script = NatPmpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::newRow("silent") << Script([](const NatPmpResponder::Request &) { return QList<QByteArray>(); });
    QTest::newRow("answers every request with another question's answer")
        << Script([](const NatPmpResponder::Request &r) { return QList<QByteArray>{NatPmpResponder::mappingAnswer(r.port, r.port, 60)}; });
    QTest::newRow("answers every request with ten bad datagrams")
        << Script([](const NatPmpResponder::Request &) { return QList<QByteArray>(10, QByteArray(4, '\x80')); });
}

void PortMappingTest::natPmpResendsFollowTheSchedule()
{
    // Within one second the address request goes out at 0, 250 and 750 ms: three times, never a
    // storm of resends driven by what arrives.
    QFETCH(NatPmpResponder::Script, script);
    NatPmpResponder router(script);
    RouterAccess access = natPmpOnly(router.port());
    access.natPmpDeadline = std::chrono::milliseconds(1000);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40135);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(router.requests.size() >= 2 && router.requests.size() <= 3, qPrintable(QString::number(router.requests.size())));
    for (const NatPmpResponder::Request &request : std::as_const(router.requests))
        QCOMPARE(request.opcode, 0);
}

void PortMappingTest::renewalFollowsTheGrantedLease()
{
    // Asked for 300 s, the router grants 2 s: renewed at 1 s, not at 150 s.
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime == 0 ? 0 : 2)};
    });
    PortMapper mapper;
    mapper.setRouterAccess(natPmpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40136);
    QTRY_COMPARE(notes.size(), 1);
    QCOMPARE(router.requests.size(), 2);
    QCOMPARE(router.requests.at(1).lifetime, 300u);
    QTRY_VERIFY_WITH_TIMEOUT(router.requests.size() >= 6, 10000);
    QCOMPARE(router.requests.at(3).opcode, 2);
    QCOMPARE(router.requests.at(3).lifetime, 300u);
    // Renewed as granted, nothing changed: no new note.
    QCOMPARE(notes.size(), 1);
    QVERIFY(mapper.forwarding());
}

void PortMappingTest::renewalThatFindsThePortGoneSaysSo_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("NAT-PMP router restarted, another computer has the port") << "taken";
    QTest::newRow("NAT-PMP renewal refused") << "refused";
    QTest::newRow("UPnP conflict") << "conflict";
}

void PortMappingTest::renewalThatFindsThePortGoneSaysSo()
{
    QFETCH(QString, way);
    constexpr quint16 Port = 40137;
    // Phase 0: agrees; 1: the port is gone; 2: agrees again.
    int phase = 0;
    quint32 epoch = 5000;
    NatPmpResponder natPmp([&phase, &epoch, way](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        QByteArray answer;
        if (r.opcode == 0) {
            answer = NatPmpResponder::addressAnswer(PublicAddress);
        } else if (phase == 1 && r.lifetime > 0) {
            answer = way == QLatin1String("taken") ? NatPmpResponder::mappingAnswer(r.port, r.port + 1, r.lifetime)
                                                   : NatPmpResponder::mappingAnswer(r.port, 0, 0, 2);
        } else {
            answer = NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime);
        }
        // The restart: the epoch starts again from 0.
        qToBigEndian<quint32>(phase == 1 && way == QLatin1String("taken") ? 3 : epoch++, answer.data() + 4);
        return {answer};
    });
    UpnpResponder upnp([&phase](const QString &action) {
        if (phase == 1 && action == QLatin1String("AddPortMapping"))
            return UpnpResponder::fault(718);
        return agreeingGateway(action);
    });
    RouterAccess access = way == QLatin1String("conflict") ? upnpOnly(upnp.rootDescription()) : natPmpOnly(natPmp.port());
    access.leaseSeconds = 2;
    access.retryInterval = std::chrono::milliseconds(500);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(Port);
    QTRY_COMPARE(notes.size(), 1);
    QVERIFY(notes.at(0).at(0).toString().startsWith(QLatin1String("Your router forwards port 40137")));
    phase = 1;
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 2, 10000);
    QCOMPARE(notes.at(1).at(0).toString(),
             QStringLiteral("Your router no longer forwards port 40137: callers from the internet may not reach you. "
                            "This program asks the router again from time to time; meanwhile, the peer may host instead."));
    QVERIFY(!mapper.forwarding());
    if (way == QLatin1String("taken")) {
        // The mapping from another outside port is not kept.
        QTRY_COMPARE(natPmp.requests.last().lifetime, 0u);
    }
    // Asked again later; when the router agrees again, the note says so.
    phase = 2;
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 3, 10000);
    QVERIFY(notes.at(2).at(0).toString().startsWith(QLatin1String("Your router forwards port 40137")));
    QVERIFY(mapper.forwarding());
}

void PortMappingTest::aMappingInFlightAtStopIsRemoved_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("destroy");
    QTest::newRow("NAT-PMP, Disconnect") << "NAT-PMP" << false;
    QTest::newRow("NAT-PMP, exit") << "NAT-PMP" << true;
    QTest::newRow("UPnP, Disconnect") << "UPnP" << false;
    QTest::newRow("UPnP, exit") << "UPnP" << true;
}

void PortMappingTest::aMappingInFlightAtStopIsRemoved()
{
    // The mapping request has reached the router; its answer is on the way when the host stops.
    QFETCH(QString, protocol);
    QFETCH(bool, destroy);
    constexpr quint16 Port = 40138;
    NatPmpResponder natPmp([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    UpnpResponder upnp(agreeingGateway);
    upnp.delays.insert(QStringLiteral("AddPortMapping"), 300);
    RouterAccess access = protocol == QLatin1String("UPnP") ? upnpOnly(upnp.rootDescription()) : natPmpOnly(natPmp.port());
    access.natPmpDeadline = std::chrono::milliseconds(1000);
    // Every NAT-PMP answer goes out 200 ms after its request.
    natPmp.delayMilliseconds = 200;
    auto mapper = std::make_unique<PortMapper>();
    mapper->setRouterAccess(access);
    mapper->forward(Port);
    if (protocol == QLatin1String("UPnP")) {
        QTRY_VERIFY(upnp.actions.contains(QStringLiteral("AddPortMapping")));
    } else {
        QTRY_VERIFY(!natPmp.requests.isEmpty() && natPmp.requests.last().opcode == 2);
    }
    if (destroy)
        mapper.reset();
    else
        mapper->stop();
    if (protocol == QLatin1String("UPnP")) {
        QTRY_COMPARE_WITH_TIMEOUT(upnp.actions, (QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}), 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(natPmp.requests.last().opcode == 2 && natPmp.requests.last().lifetime == 0, 5000);
        QCOMPARE(natPmp.requests.last().port, Port);
    }
}

void PortMappingTest::aPermanentOnlyRouterGetsAPermanentMapping()
{
    // Refuses every lease but 0 (OnlyPermanentLeasesSupported).
    UpnpResponder *self = nullptr;
    UpnpResponder permanent([&self](const QString &action) {
        if (action == QLatin1String("AddPortMapping") && leaseIn(self->bodies.last()) != "0")
            return UpnpResponder::fault(725);
        return agreeingGateway(action);
    });
    self = &permanent;
    RouterAccess access = upnpOnly(permanent.rootDescription());
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40139);
    QTRY_COMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).at(0).toString(),
             QStringLiteral("Your router forwards port 40139: callers from the internet reach you at 80.1.2.3, port 40139. "
                            "Your router keeps this forwarding until it is removed: this program removes it when you "
                            "stop listening or close the program."));
    QCOMPARE(permanent.actions, (QStringList{"GetExternalIPAddress", "AddPortMapping", "AddPortMapping"}));
    QCOMPARE(leaseIn(permanent.bodies.at(1)), QByteArray("1"));
    QCOMPARE(leaseIn(permanent.bodies.at(2)), QByteArray("0"));
    // Removed at stop.
    mapper.stop();
    QTRY_COMPARE(permanent.actions.last(), QStringLiteral("DeletePortMapping"));
}

void PortMappingTest::searchTimeIsBounded_data()
{
    // The search's deadline is 600 ms here.
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("noteStart");
    QTest::newRow("answered at half the deadline") << 300 << "Your router forwards port 40141";
    QTest::newRow("answered at one and a half times the deadline") << 900 << "No router answered";
    QTest::newRow("answered after 10 s") << 10000 << "No router answered";
}

void PortMappingTest::searchTimeIsBounded()
{
    QFETCH(int, delay);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    SsdpResponder group;
    group.answers.append({QHostAddress::LocalHost, router.rootDescription()});
    group.delayMilliseconds = delay;
    PortMapper mapper;
    mapper.setRouterAccess(upnpBySearch(group.port(), QHostAddress::LocalHost));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40141);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
}

void PortMappingTest::soapTimeIsBounded_data()
{
    // Each SOAP call's deadline is 1000 ms here; the router names its address this late.
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("noteStart");
    QTest::newRow("answered at half the deadline") << 500 << "Your router forwards port 40142";
    QTest::newRow("answered at one and a half times the deadline") << 1500 << "Your router did not forward port 40142";
    QTest::newRow("answered after 60 s") << 60000 << "Your router did not forward port 40142";
}

void PortMappingTest::soapTimeIsBounded()
{
    QFETCH(int, delay);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    router.delays.insert(QStringLiteral("GetExternalIPAddress"), delay);
    RouterAccess access = upnpOnly(router.rootDescription());
    access.soapDeadline = std::chrono::milliseconds(1000);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40142);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
    // The worker is not held: once the router answers at once, the next Listen is forwarded.
    router.delays.clear();
    mapper.forward(40143);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 2, 5000);
    QVERIFY2(notes.at(1).at(0).toString().startsWith(QLatin1String("Your router forwards port 40143")),
             qPrintable(notes.at(1).at(0).toString()));
}

void PortMappingTest::wholeAttemptIsBounded_data()
{
    // The attempt's deadline is 1500 ms here; the description, the address and the mapping each
    // come this late, every one within its own step's deadline (2 s).
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("noteStart");
    QTest::newRow("each 250 ms late, half the deadline in all") << 250 << "Your router forwards port 40144";
    QTest::newRow("each 750 ms late, one and a half times the deadline in all") << 750 << "No router answered";
    QTest::newRow("each 1900 ms late, four times the deadline in all") << 1900 << "No router answered";
}

void PortMappingTest::wholeAttemptIsBounded()
{
    QFETCH(int, delay);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    router.descriptionServer = [delay](QTcpSocket *socket, int) {
        const QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(delay, socket, [guarded] {
            if (!guarded)
                return;
            guarded->write(UpnpResponder::http("200 OK", UpnpResponder::Description));
            guarded->disconnectFromHost();
        });
    };
    router.delays.insert(QStringLiteral("GetExternalIPAddress"), delay);
    router.delays.insert(QStringLiteral("AddPortMapping"), delay);
    RouterAccess access = upnpOnly(router.rootDescription());
    access.answerDeadline = std::chrono::milliseconds(1500);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40144);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
    // A mapping asked for is removed, whether its answer came in time or not.
    mapper.stop();
    if (router.actions.contains(QStringLiteral("AddPortMapping")))
        QTRY_COMPARE_WITH_TIMEOUT(router.actions.last(), QStringLiteral("DeletePortMapping"), 5000);
}

void PortMappingTest::ipv6Gateways_data()
{
    // Lines of /proc/net/ipv6_route: destination, its length, source, its length, next hop,
    // metric, references, use, flags, device.
    const QByteArray loopback = "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
                                "00000000000000000000000000000000 00000000 00000003 00000000 80200001       lo\n";
    const QByteArray prefix = "2a027700007700000000000000000000 40 00000000000000000000000000000000 00 "
                              "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n";
    const auto defaultVia = [](const QByteArray &hop, const QByteArray &metric, const QByteArray &flags,
                               const QByteArray &device) {
        return "00000000000000000000000000000000 00 00000000000000000000000000000000 00 " + hop + ' ' + metric
               + " 00000001 00000000 " + flags + "     " + device + '\n';
    };
    QTest::addColumn<QByteArray>("routes");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("scope");
    QTest::newRow("link-local next hop") << loopback + prefix + defaultVia("fe800000000000000000000000000001", "00000400", "00000003", "eth0")
                                        << "fe80::1" << "eth0";
    QTest::newRow("global next hop") << defaultVia("2a027700007700000000000000000001", "00000400", "00000003", "wlan0")
                                     << "2a02:7700:77::1" << "";
    QTest::newRow("the lower metric wins")
        << defaultVia("fe800000000000000000000000000002", "00000600", "00000003", "wlan0")
               + defaultVia("fe800000000000000000000000000001", "00000064", "00000003", "eth0")
        << "fe80::1" << "eth0";
    QTest::newRow("no default route") << loopback + prefix << "" << "";
    // The kernel's own "unreachable" default: no next hop, no gateway flag.
    QTest::newRow("unreachable default") << defaultVia("00000000000000000000000000000000", "ffffffff", "00200200", "lo")
                                         << "" << "";
    QTest::newRow("no gateway flag") << defaultVia("fe800000000000000000000000000001", "00000400", "00000001", "eth0")
                                     << "" << "";
    QTest::newRow("garbage") << QByteArray("not a routing table\n\n0 0 0\n") << "" << "";
    QTest::newRow("empty") << QByteArray() << "" << "";
}

void PortMappingTest::ipv6Gateways()
{
    QFETCH(QByteArray, routes);
    QFETCH(QString, gateway);
    QFETCH(QString, scope);
    const QHostAddress found = DefaultGateway6From(routes);
    QHostAddress bare = found;
    bare.setScopeId(QString());
    QCOMPARE(bare, gateway.isEmpty() ? QHostAddress() : QHostAddress(gateway));
    QCOMPARE(found.scopeId(), scope);
}

void PortMappingTest::globalIpv6Addresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("global");
    QTest::newRow("only global IPv6, each once")
        << QStringList{"192.168.1.5", "::1", "fe80::5", "fd00::5", "2001:db8::5", "ff02::1", "2a02:7700:77::2",
                       "2a02:7700:77::2", "2a02:7700:77::3"}
        << -1 << QStringList{"2a02:7700:77::2", "2a02:7700:77::3"};
    QStringList forty;
    for (int i = 1; i <= 40; ++i)
        forty.append(QStringLiteral("2a02:7700:77::%1").arg(i, 0, 16));
    QTest::newRow("at the limit") << forty.mid(0, 4) << 4 << forty.mid(0, 4);
    QTest::newRow("one past the limit") << forty.mid(0, 5) << 4 << forty.mid(0, 4);
    QTest::newRow("far past the limit") << forty << 4 << forty.mid(0, 4);
    QTest::newRow("limit counts only global ones")
        << QStringList{"fe80::1", "fe80::2", "fe80::3", "fe80::4", "2a02:7700:77::2"} << 4 << QStringList{"2a02:7700:77::2"};
}

void PortMappingTest::globalIpv6Addresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, limit);
    QFETCH(QStringList, global);
    QList<QHostAddress> given;
    for (const QString &address : addresses)
        given.append(QHostAddress(address));
    QStringList found;
    for (const QHostAddress &address : GlobalIpv6Addresses(given, limit))
        found.append(address.toString());
    QCOMPARE(found, global);
}

void PortMappingTest::pinholeLeases_data()
{
    // The firewall takes leases of one second to one day.
    QTest::addColumn<quint32>("asked");
    QTest::addColumn<quint32>("sent");
    QTest::newRow("none") << 0u << 1u;
    QTest::newRow("one second") << 1u << 1u;
    QTest::newRow("the default") << 300u << 300u;
    QTest::newRow("one day") << 86400u << 86400u;
    QTest::newRow("just past a day") << 86401u << 86400u;
    QTest::newRow("far past a day") << 4294967295u << 86400u;
}

void PortMappingTest::pinholeLeases()
{
    QFETCH(quint32, asked);
    QFETCH(quint32, sent);
    QCOMPARE(PinholeClient::leaseFor(asked), sent);
}

void PortMappingTest::pinholeAnswers_data()
{
    const auto pinholeAnswer = [](int code, const QByteArray &uniqueId = "7") {
        return [code, uniqueId](const QString &action) {
            if (action != QLatin1String("AddPinhole"))
                return agreeingGateway(action);
            if (code != 0)
                return UpnpResponder::fault(code);
            return UpnpResponder::soap("<u:AddPinholeResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                       "WANIPv6FirewallControl:1\">" + uniqueId + "</u:AddPinholeResponse>");
        };
    };
    const QStringList mapped{"GetExternalIPAddress", "AddPortMapping"};
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<UpnpResponder::Script>("script");
    QTest::addColumn<QString>("noteEnd");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("let in") << describedWithFirewall() << UpnpResponder::Script(agreeingFirewall)
                            << " Your router lets callers in over IPv6: they reach you at ::1, port 40150."
                            << mapped + QStringList{"AddPinhole", "DeletePinhole", "DeletePortMapping"};
    const QString otherwise = " Over IPv6 callers reach you at 2a02:7700:77::2, port 40150, where your router lets them in.";
    const QString refused = " Your router did not let callers in over IPv6 to 2a02:7700:77::2, port 40150: allow them in "
                            "the router's settings.";
    QTest::newRow("not authorized") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(606)) << refused
                                    << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("inbound pinholes not allowed") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(703))
                                                  << refused << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("firewall off") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(702))
                                  << " Over IPv6 callers reach you at 2a02:7700:77::2, port 40150: your router does not "
                                     "stop them."
                                  << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    // Done, but without a number to renew or remove it by: its lease ends it.
    QTest::newRow("done without a number") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(0, ""))
                                           << otherwise << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("a number past 65535") << describedWithFirewall()
                                         << UpnpResponder::Script(pinholeAnswer(0, "<UniqueID>65536</UniqueID>"))
                                         << otherwise << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("the highest number") << describedWithFirewall()
                                        << UpnpResponder::Script(pinholeAnswer(0, "<UniqueID>65535</UniqueID>"))
                                        << " Your router lets callers in over IPv6: they reach you at ::1, port 40150."
                                        << mapped + QStringList{"AddPinhole", "DeletePinhole", "DeletePortMapping"};
    QTest::newRow("never answered") << describedWithFirewall()
                                    << UpnpResponder::Script([](const QString &action) {
                                           return action == QLatin1String("AddPinhole") ? QByteArray() : agreeingGateway(action);
                                       })
                                    << otherwise << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("no firewall service") << UpnpResponder::Description << UpnpResponder::Script(agreeingFirewall)
                                         << otherwise << mapped + QStringList{"DeletePortMapping"};
    QTest::newRow("firewall service of another computer")
        << describedWithFirewall("http://127.0.0.2:5000/ctl/IP6FCtl") << UpnpResponder::Script(agreeingFirewall)
        << otherwise << mapped + QStringList{"DeletePortMapping"};
}

void PortMappingTest::pinholeAnswers()
{
    QFETCH(QByteArray, description);
    QFETCH(UpnpResponder::Script, script);
    QFETCH(QString, noteEnd);
    QFETCH(QStringList, actions);
    UpnpResponder router(script, description);
    QVERIFY(router.alsoOnIpv6Loopback());
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpWithFirewall(router));
        mapper.setLocalAddresses([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("2a02:7700:77::2"))}; });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(40150);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
        const QString note = notes.at(0).at(0).toString();
        QVERIFY2(note.startsWith(QLatin1String("Your router forwards port 40150")), qPrintable(note));
        QVERIFY2(note.endsWith(noteEnd), qPrintable(note));
        mapper.stop();
        QTRY_COMPARE(router.actions, actions);
        QCOMPARE(notes.size(), 1);
    }
    QCOMPARE(router.actions, actions);
    for (qsizetype i = 0; i < router.actions.size(); ++i) {
        const QString action = router.actions.at(i);
        const QByteArray body = router.bodies.at(i);
        // The firewall is asked over IPv6, from the address let in; the mapping over IPv4.
        QCOMPARE(router.peers.at(i), action.contains(QLatin1String("Pinhole")) ? "::1" : "127.0.0.1");
        if (action == QLatin1String("AddPinhole")) {
            QCOMPARE(elementIn(body, "RemoteHost"), QByteArray());
            QCOMPARE(elementIn(body, "RemotePort"), QByteArray("0"));
            QCOMPARE(elementIn(body, "InternalClient"), QByteArray("::1"));
            QCOMPARE(elementIn(body, "InternalPort"), QByteArray("40150"));
            QCOMPARE(elementIn(body, "Protocol"), QByteArray("6"));
            QCOMPARE(elementIn(body, "LeaseTime"), QByteArray("300"));
        } else if (action == QLatin1String("DeletePinhole")) {
            // The number the router gave, which only the row of the highest number changes.
            QCOMPARE(elementIn(body, "UniqueID"),
                     QByteArray(qstrcmp(QTest::currentDataTag(), "the highest number") == 0 ? "65535" : "7"));
        }
    }
}

void PortMappingTest::pinholeIsRenewedWhileHosting()
{
    UpnpResponder router(agreeingFirewall, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40151);
    // Extended each half lease by its number, over IPv6; the device found once.
    QTRY_VERIFY(router.actions.count(QStringLiteral("UpdatePinhole")) >= 2);
    QCOMPARE(router.actions.count(QStringLiteral("AddPinhole")), 1);
    QCOMPARE(router.descriptionsServed, 1);
    const qsizetype update = router.actions.indexOf(QStringLiteral("UpdatePinhole"));
    QCOMPARE(elementIn(router.bodies.at(update), "UniqueID"), QByteArray("7"));
    QCOMPARE(elementIn(router.bodies.at(update), "NewLeaseTime"), QByteArray("1"));
    QCOMPARE(router.peers.at(update), QStringLiteral("::1"));
    QCOMPARE(notes.size(), 1);
    mapper.stop();
    QTRY_VERIFY(router.actions.contains(QStringLiteral("DeletePinhole")));
    QCOMPARE(elementIn(router.bodies.at(router.actions.indexOf(QStringLiteral("DeletePinhole"))), "UniqueID"), QByteArray("7"));
}

void PortMappingTest::renewalThatFindsThePinholeGoneSaysSo_data()
{
    QTest::addColumn<int>("updateFault");
    QTest::addColumn<QStringList>("notes");
    const QString forwarded = QStringLiteral("Your router forwards port 40152: callers from the internet reach you at "
                                             "80.1.2.3, port 40152.");
    const QString letIn = forwarded + " Your router lets callers in over IPv6: they reach you at ::1, port 40152.";
    // The router restarted and forgot it: opened again at once, nothing to say.
    QTest::newRow("forgotten") << 704 << QStringList{letIn};
    // Refused now: said at once; asked again after the retry interval, and let in again.
    QTest::newRow("refused") << 606
                             << QStringList{letIn,
                                            forwarded + " Your router no longer lets callers in over IPv6 to "
                                                        "2a02:7700:77::2, port 40152. This program asks it again "
                                                        "from time to time.",
                                            letIn};
}

void PortMappingTest::renewalThatFindsThePinholeGoneSaysSo()
{
    QFETCH(int, updateFault);
    QFETCH(QStringList, notes);
    int adds = 0;
    UpnpResponder router([&adds, updateFault](const QString &action) {
        if (action == QLatin1String("UpdatePinhole"))
            return UpnpResponder::fault(updateFault);
        // The second AddPinhole (right after a refused update) is refused too.
        if (action == QLatin1String("AddPinhole") && ++adds == 2 && updateFault != 704)
            return UpnpResponder::fault(updateFault);
        return agreeingFirewall(action);
    }, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    access.leaseSeconds = 2;
    access.retryInterval = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("2a02:7700:77::2"))}; });
    QSignalSpy noted(&mapper, &PortMapper::noted);
    mapper.forward(40152);
    QTRY_VERIFY_WITH_TIMEOUT(adds >= 3, 8000);
    QTRY_COMPARE(noted.size(), notes.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        QCOMPARE(noted.at(i).at(0).toString(), notes.at(i));
    mapper.stop();
}

void PortMappingTest::pinholesAreRenewedWhenTheMappingWasRefused()
{
    // Behind a provider's shared address no mapping helps, but IPv6 callers still get in.
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("AddPortMapping"))
            return UpnpResponder::fault(718);
        return agreeingFirewall(action);
    }, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40153);
    QTRY_VERIFY(router.actions.count(QStringLiteral("UpdatePinhole")) >= 2);
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).at(0).toString(),
             QStringLiteral("Your router did not forward port 40153: callers from the internet may not reach you. "
                            "Forward it in the router's settings, or ask the peer to host. Your router lets callers "
                            "in over IPv6: they reach you at ::1, port 40153."));
    mapper.stop();
    QTRY_VERIFY(router.actions.contains(QStringLiteral("DeletePinhole")));
}

void PortMappingTest::aPinholeInFlightAtStopIsClosed_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("Disconnect") << false;
    QTest::newRow("exit") << true;
}

void PortMappingTest::aPinholeInFlightAtStopIsClosed()
{
    // The pinhole's request has reached the router; its answer, with the number to close it by,
    // is on the way when the host stops. At exit this thread waits for the port mapper's worker,
    // so the router answers from a thread of its own, as a real one would.
    QFETCH(bool, destroy);
    QThread routerThread;
    QObject routerSide;
    routerSide.moveToThread(&routerThread);
    routerThread.start();
    const auto onRouterSide = [&routerSide](auto &&what) {
        QMetaObject::invokeMethod(&routerSide, what, Qt::BlockingQueuedConnection);
    };
    std::unique_ptr<UpnpResponder> router;
    RouterAccess access;
    onRouterSide([&] {
        router = std::make_unique<UpnpResponder>(agreeingFirewall, describedWithFirewall());
        QVERIFY(router->alsoOnIpv6Loopback());
        router->delays.insert(QStringLiteral("AddPinhole"), 300);
        access = upnpWithFirewall(*router);
    });
    const auto actions = [&] {
        QStringList seen;
        onRouterSide([&] { seen = router->actions; });
        return seen;
    };
    auto mapper = std::make_unique<PortMapper>();
    mapper->setRouterAccess(access);
    mapper->forward(40154);
    QTRY_VERIFY(actions().contains(QStringLiteral("AddPinhole")));
    if (destroy)
        mapper.reset();
    else
        mapper->stop();
    QTRY_COMPARE_WITH_TIMEOUT(actions(), (QStringList{"GetExternalIPAddress", "AddPortMapping", "AddPinhole",
                                                      "DeletePinhole", "DeletePortMapping"}), 5000);
    QByteArray closed;
    onRouterSide([&] {
        closed = elementIn(router->bodies.at(3), "UniqueID");
        router.reset();
    });
    QCOMPARE(closed, QByteArray("7"));
    routerThread.quit();
    routerThread.wait();
}

void PortMappingTest::pcpAnswers_data()
{
    using Request = PcpResponder::Request;
    using Script = PcpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("noteEnd");
    // Whether the pinhole is closed (the same request with lifetime 0) after the first request.
    QTest::addColumn<bool>("closed");
    const QString letIn = " Your router lets callers in over IPv6: they reach you at ::1, port 40160.";
    const QString otherwise = " Over IPv6 callers reach you at 2a02:7700:77::2, port 40160, where your router lets them in.";
    const QString refused = " Your router did not let callers in over IPv6 to 2a02:7700:77::2, port 40160: allow them in "
                            "the router's settings.";
    QTest::newRow("let in") << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r)}; })
                            << letIn << true;
    QTest::newRow("a shorter lifetime granted")
        << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r, 0, std::min(r.lifetime(), 60u))}; })
        << letIn << true;
    // A router that translates prefixes names the address callers use.
    QTest::newRow("another outside address")
        << Script([](const Request &r) {
               return QList<QByteArray>{PcpResponder::answer(r, 0, {}, {}, QHostAddress(QStringLiteral("2a02:7700:99::5")))};
           })
        << " Your router lets callers in over IPv6: they reach you at 2a02:7700:99::5, port 40160." << true;
    QTest::newRow("not authorized") << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r, 2)}; })
                                    << refused << false;
    QTest::newRow("no resources") << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r, 8)}; })
                                  << refused << false;
    // Never keep a port the host did not listen on: closed at once.
    QTest::newRow("another outside port")
        << Script([](const Request &r) {
               return r.lifetime() == 0 ? QList<QByteArray>{} : QList<QByteArray>{PcpResponder::answer(r, 0, {}, quint16(40161))};
           })
        << refused << true;
    QTest::newRow("no lifetime granted")
        << Script([](const Request &r) {
               return r.lifetime() == 0 ? QList<QByteArray>{} : QList<QByteArray>{PcpResponder::answer(r, 0, 0u)};
           })
        << refused << true;
    QTest::newRow("speaks only NAT-PMP") << Script([](const Request &) {
        QByteArray unsupported(8, '\0');
        unsupported[1] = char(0x81);
        unsupported[3] = char(1);
        return QList<QByteArray>{unsupported};
    }) << otherwise << false;
    // Closed in case only the answer was lost.
    QTest::newRow("silent") << Script([](const Request &) { return QList<QByteArray>{}; }) << otherwise << true;
    // Each of these is no answer to the request: the wait goes on until the right one comes.
    QTest::newRow("answers that do not fit are ignored") << Script([](const Request &r) {
        const QByteArray right = PcpResponder::answer(r);
        // Each wrong one refuses: were it taken, the note would say so.
        const QByteArray wrong = PcpResponder::answer(r, 2);
        QByteArray otherNonce = wrong;
        otherNonce[30] = char(~otherNonce[30]);
        QByteArray otherVersion = wrong;
        otherVersion[0] = char(1);
        QByteArray otherOpcode = wrong;
        otherOpcode[1] = char(0x82);
        QByteArray request = wrong;
        request[1] = char(0x01);
        QByteArray otherPort = wrong;
        qToBigEndian<quint16>(r.internalPort() + 1, otherPort.data() + 40);
        QByteArray otherProtocol = wrong;
        otherProtocol[36] = char(17);
        return QList<QByteArray>{otherNonce, wrong.left(56), wrong + "x", wrong + QByteArray(1044, '\0'), otherVersion,
                                 otherOpcode, request, otherPort, otherProtocol, right};
    }) << letIn << true;
}

void PortMappingTest::pcpAnswers()
{
    QFETCH(PcpResponder::Script, script);
    QFETCH(QString, noteEnd);
    QFETCH(bool, closed);
    PcpResponder router(script);
    PortMapper mapper;
    mapper.setRouterAccess(pcpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("2a02:7700:77::2"))}; });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40160);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    const QString note = notes.at(0).at(0).toString();
    QVERIFY2(note.endsWith(noteEnd), qPrintable(note));
    mapper.stop();
    QTRY_COMPARE(router.requests.size(), closed ? 2 : 1);
    const PcpResponder::Request first = router.requests.first();
    // From the address let in, about that address, for the listening port and the same outside port.
    QCOMPARE(first.from, QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(first.datagram.size(), 60);
    QCOMPARE(int(quint8(first.datagram.at(0))), 2);
    QCOMPARE(int(quint8(first.datagram.at(1))), 1);
    QCOMPARE(first.client(), QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(first.protocol(), 6);
    QCOMPARE(first.internalPort(), quint16(40160));
    QCOMPARE(first.externalPort(), quint16(40160));
    QCOMPARE(first.lifetime(), 300u);
    if (closed) {
        QCOMPARE(router.requests.last().lifetime(), 0u);
        QCOMPARE(router.requests.last().nonce(), first.nonce());
    }
    QCOMPARE(notes.size(), 1);
}

void PortMappingTest::pcpPinholeIsRenewedWithItsNonce()
{
    // The router grants one second of the 300 asked for: renewed at half of that, the same
    // request each time, and closed at stop.
    PcpResponder router([](const PcpResponder::Request &r) {
        return QList<QByteArray>{PcpResponder::answer(r, 0, std::min(r.lifetime(), 1u))};
    });
    PortMapper mapper;
    mapper.setRouterAccess(pcpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40162);
    QTRY_VERIFY(router.requests.size() >= 3);
    for (const PcpResponder::Request &request : std::as_const(router.requests)) {
        QCOMPARE(request.nonce(), router.requests.first().nonce());
        QCOMPARE(request.lifetime(), 300u);
    }
    QCOMPARE(notes.size(), 1);
    mapper.stop();
    QTRY_COMPARE(router.requests.last().lifetime(), 0u);
    QCOMPARE(router.requests.last().nonce(), router.requests.first().nonce());
}

void PortMappingTest::aGatewayWithoutPcpIsAskedByUpnp_data()
{
    using Script = PcpResponder::Script;
    QTest::addColumn<bool>("pcpListens");
    QTest::addColumn<Script>("pcp");
    QTest::addColumn<bool>("natPmp");
    QTest::newRow("nobody listens on PCP's port") << false << Script() << false;
    QTest::newRow("PCP silent") << true << Script([](const PcpResponder::Request &) { return QList<QByteArray>{}; }) << false;
    QTest::newRow("PCP refuses") << true << Script([](const PcpResponder::Request &r) {
        return QList<QByteArray>{PcpResponder::answer(r, 2)};
    }) << false;
    // The mapping by NAT-PMP: the device is looked for only for its firewall.
    QTest::newRow("NAT-PMP, and nobody listens on PCP's port") << false << Script() << true;
}

void PortMappingTest::aGatewayWithoutPcpIsAskedByUpnp()
{
    QFETCH(bool, pcpListens);
    QFETCH(PcpResponder::Script, pcp);
    QFETCH(bool, natPmp);
    std::unique_ptr<PcpResponder> pcpRouter = pcpListens ? std::make_unique<PcpResponder>(pcp) : nullptr;
    NatPmpResponder natPmpRouter([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    UpnpResponder router(agreeingFirewall, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    access.natPmp = natPmp;
    access.natPmpPort = natPmpRouter.port();
    access.pcp = true;
    access.pcpPort = pcpRouter ? pcpRouter->port() : closedUdpPort();
    access.pcpDeadline = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40163);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 5000);
    QVERIFY2(notes.at(0).at(0).toString().endsWith(
                 QLatin1String(" Your router lets callers in over IPv6: they reach you at ::1, port 40163.")),
             qPrintable(notes.at(0).at(0).toString()));
    const QStringList asked = natPmp ? QStringList{"AddPinhole"} : QStringList{"GetExternalIPAddress", "AddPortMapping", "AddPinhole"};
    QCOMPARE(router.actions, asked);
    if (pcpRouter) {
        // Asked once (and, when silent, closed in case only the answer was lost).
        const auto asked = std::count_if(pcpRouter->requests.cbegin(), pcpRouter->requests.cend(),
                                         [](const PcpResponder::Request &r) { return r.lifetime() != 0; });
        QCOMPARE(asked, 1);
    }
    mapper.stop();
    QTRY_COMPARE(router.actions.last(), natPmp ? QStringLiteral("DeletePinhole") : QStringLiteral("DeletePortMapping"));
    QVERIFY(router.actions.contains(QStringLiteral("DeletePinhole")));
}

quint16 PortMappingTest::listen(Tcfaboform &window, FakeDialogs &dialogs)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    dialogs.answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
    window.Listen1Click();
    return port;
}

QStringList PortMappingTest::notesOf(Tcfaboform &window)
{
    QStringList notes;
    const auto *page = window.findChild<ConversationPage *>(QStringLiteral("Page"));
    for (QTextBlock block = page->document()->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.text().isEmpty() && block.begin().fragment().charFormat().foreground().color() == QColor(128, 128, 128))
            notes.append(block.text());
    }
    return notes;
}

void PortMappingTest::forwardIsCheckedAtStartInTheSettingsMenu()
{
    Tcfaboform window;
    auto *forward = window.findChild<QAction *>(QStringLiteral("Forward1"));
    QVERIFY(forward);
    QVERIFY(forward->isCheckable());
    QVERIFY(forward->isChecked());
    QCOMPARE(forward->text(), QStringLiteral("&Forward the port on the router"));
    QVERIFY(window.findChild<QMenu *>(QStringLiteral("Settings1"))->actions().contains(forward));
}

void PortMappingTest::listenAsksAndDisconnectRemoves_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("Disconnect") << "Disconnect";
    QTest::newRow("Listen again") << "Listen";
    QTest::newRow("Connect") << "Connect";
    QTest::newRow("forwarding turned off") << "Forward";
    QTest::newRow("window closed") << "close";
    QTest::newRow("window destroyed") << "destroy";
}

void PortMappingTest::listenAsksAndDisconnectRemoves()
{
    QFETCH(QString, ending);
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    auto window = std::make_unique<Tcfaboform>();
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs &script = *dialogs;
    window->setDialogs(std::move(dialogs));
    window->setRouterAccess(natPmpOnly(router.port()));
    const quint16 port = listen(*window, script);
    QVERIFY(port != 0);
    // Listen returned before any answer: the window never waits for the router.
    QCOMPARE(window->statusText(), QStringLiteral("Listening . . ."));
    QTRY_VERIFY(!notesOf(*window).isEmpty());
    QCOMPARE(notesOf(*window).size(), 1);
    const QString note = notesOf(*window).first();
    QVERIFY2(note.startsWith(QStringLiteral("Your router forwards port %1: callers from the internet reach you at "
                                            "80.1.2.3, port %1.").arg(port)),
             qPrintable(note));
    const qsizetype seen = router.requests.size();
    if (ending == QLatin1String("Disconnect"))
        window->Disconnect1Click();
    else if (ending == QLatin1String("Listen"))
        window->Listen1Click();
    else if (ending == QLatin1String("Connect")) {
        script.answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
        window->Connect1Click();
    } else if (ending == QLatin1String("Forward"))
        window->findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    else if (ending == QLatin1String("close"))
        window->close();
    else
        window.reset();
    QTRY_VERIFY(router.requests.size() > seen);
    QCOMPARE(router.requests.last().opcode, 2);
    QCOMPARE(router.requests.last().port, port);
    QCOMPARE(router.requests.last().lifetime, 0u);
}

void PortMappingTest::listenWithForwardingOffAsksNothing()
{
    NatPmpResponder router([](const NatPmpResponder::Request &) { return QList<QByteArray>(); });
    Tcfaboform window;
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs &script = *dialogs;
    window.setDialogs(std::move(dialogs));
    RouterAccess access = natPmpOnly(router.port());
    access.answerDeadline = std::chrono::milliseconds(100);
    window.setRouterAccess(access);
    window.findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    QVERIFY(listen(window, script) != 0);
    // Turning it on while hosting asks at once; the silent router gets the note after the deadline.
    window.findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    QTRY_COMPARE(notesOf(window).size(), 1);
    QVERIFY(notesOf(window).first().startsWith(QLatin1String("No router answered")));
    QVERIFY(!router.requests.isEmpty());
    const qsizetype asked = router.requests.size();
    window.findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    window.Disconnect1Click();
    QVERIFY(listen(window, script) != 0);
    QCOMPARE(router.requests.size(), asked);
    QCOMPARE(notesOf(window).size(), 1);
}

void PortMappingTest::myIpNamesTheRoutersOutsideAddress()
{
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    Tcfaboform window;
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs &script = *dialogs;
    window.setDialogs(std::move(dialogs));
    window.setRouterAccess(natPmpOnly(router.port()));
    window.MyIP1Click();
    auto *addresses = window.findChild<QPlainTextEdit *>(QStringLiteral("AddressWindow"));
    QVERIFY(addresses);
    QVERIFY(!addresses->toPlainText().contains(QLatin1String("router")));
    QVERIFY(listen(window, script) != 0);
    QTRY_VERIFY(!notesOf(window).isEmpty());
    window.MyIP1Click();
    QVERIFY(addresses->toPlainText().startsWith(QLatin1String("router, outside: 80.1.2.3\n")));
    window.Disconnect1Click();
    window.MyIP1Click();
    QVERIFY(!addresses->toPlainText().contains(QLatin1String("router")));
}

QTEST_MAIN(PortMappingTest)
#include "tst_portmapping.moc"
