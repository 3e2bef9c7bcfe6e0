// The port mapper: the address classes, its notes, and what it makes of good and bad answers from
// NAT-PMP and UPnP responders on loopback; the chat window's wiring of Listen, Disconnect and exit
// to it.
#include "addressclass.h"
#include "cfabounit.h"
#include "conversationpage.h"
#include "fakedialogs.h"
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
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <functional>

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
                for (const QByteArray &answer : answers)
                    m_socket.writeDatagram(answer, from, fromPort);
            };
            if (delayMilliseconds > 0)
                QTimer::singleShot(delayMilliseconds, this, send);
            else
                send();
        }
    }

    QUdpSocket m_socket;
    Script m_script;
};

// A UPnP gateway's web server on 127.0.0.1: its description, and SOAP answers by action name.
class UpnpResponder : public QObject
{
public:
    // Given the action ("GetExternalIPAddress", ...), the whole HTTP answer; empty: never answer.
    using Script = std::function<QByteArray(const QString &action)>;

    explicit UpnpResponder(Script script, QByteArray description = Description)
        : m_script(std::move(script)), m_description(std::move(description))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &UpnpResponder::onNewConnection);
    }
    QString rootDescription() const
    {
        return QStringLiteral("http://127.0.0.1:%1/rootDesc.xml").arg(m_server.serverPort());
    }
    QStringList actions;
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
    void onNewConnection()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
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
            answer = http("200 OK", m_description);
        } else {
            const qsizetype hash = request.indexOf('#');
            const QString action = QString::fromLatin1(request.mid(hash + 1, request.indexOf('"', hash) - hash - 1));
            actions.append(action);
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
    Script m_script;
    QByteArray m_description;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

RouterAccess natPmpOnly(quint16 responderPort)
{
    RouterAccess access;
    access.upnp = false;
    access.natPmpGateway = QHostAddress::LocalHost;
    access.natPmpPort = responderPort;
    access.natPmpDeadline = std::chrono::milliseconds(300);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

RouterAccess upnpOnly(const QString &rootDescription)
{
    RouterAccess access;
    access.natPmp = false;
    access.upnpRootDescription = rootDescription;
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

const QHostAddress PublicAddress(QStringLiteral("80.1.2.3"));

} // namespace

Q_DECLARE_METATYPE(NatPmpResponder::Script)
Q_DECLARE_METATYPE(UpnpResponder::Script)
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
                               "peer to host instead.";
    QTest::newRow("second router") << int(Outcome::Unreachable) << "192.168.1.1" << QStringList()
                                   << "Callers from the internet cannot reach this computer: your router's "
                                      "outside address 192.168.1.1 is a private one: a second router stands "
                                      "in front of it. Ask the peer to host instead.";
    QTest::newRow("link-local") << int(Outcome::Unreachable) << "169.254.1.1" << QStringList()
                                << "Callers from the internet cannot reach this computer: your router's "
                                   "outside address 169.254.1.1 is not one the internet reaches. Ask the peer "
                                   "to host instead.";
    QTest::newRow("no outside address") << int(Outcome::Unreachable) << "" << QStringList()
                                        << "Callers from the internet cannot reach this computer: your router "
                                           "has no outside address of its own (your provider shares one among "
                                           "many customers, or a second router stands in front). Ask the peer "
                                           "to host instead.";
    QTest::newRow("refused") << int(Outcome::Refused) << "" << QStringList()
                             << "Your router did not forward port 6767: callers from the internet may not "
                                "reach you. Forward it in the router's settings, or ask the peer to host.";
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
    // The address, the mapping, then a renewal each half lease.
    QTRY_VERIFY(router.requests.size() >= 4);
    for (qsizetype i = 1; i < router.requests.size(); ++i) {
        QCOMPARE(router.requests.at(i).port, quint16(40126));
        QCOMPARE(router.requests.at(i).lifetime, 1u);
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
    QCOMPARE(router.actions.count(QStringLiteral("GetExternalIPAddress")), 1);
    mapper.stop();
    QTRY_COMPARE(router.actions.last(), QStringLiteral("DeletePortMapping"));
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
    window.Listen1Click();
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
