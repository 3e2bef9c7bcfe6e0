// The socket components over real loopback TCP: the host's ServerSocket and the joining side's
// ClientSocket, against each other and against raw QTcpSocket peers.

#include "applicationerror.h"
#include "clientsocket.h"
#include "customwinsocket.h"
#include "listenerror.h"
#include "serversocket.h"
#include "silentlistener.h"

#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// In milliseconds, for the waits that move megabytes or depend on a name lookup; the QTRY macros
// without a time-out of their own give up after 5 seconds.
constexpr int LargeTimeout = 30000;

// The host's events in order, each with the count of held connections at that moment.
class HostLog
{
public:
    // The server is sender and context of each connection and lives in the test's thread, so the
    // notes are taken directly, inside the signal. The count is therefore the one a handler would
    // see: "clientDisconnect 3" means that the closing connection was still held.
    explicit HostLog(ServerSocket &server)
    {
        const auto note = [this, &server](const char *event) {
            events << QStringLiteral("%1 %2").arg(QLatin1String(event)).arg(server.activeConnections());
        };
        QObject::connect(&server, &ServerSocket::clientConnect, &server, [note] { note("clientConnect"); });
        QObject::connect(&server, &ServerSocket::accepted, &server, [note] { note("accepted"); });
        QObject::connect(&server, &ServerSocket::clientDisconnect, &server, [note] { note("clientDisconnect"); });
        QObject::connect(&server, &ServerSocket::clientError, &server, [note] { note("clientError"); });
        QObject::connect(&server, &ServerSocket::clientRead, &server, [note] { note("clientRead"); });
    }

    QStringList events;
};

// The joining side's events in order, each with isActive() at that moment.
class JoinLog
{
public:
    // Each entry joins the event with isActive() as seen inside the signal, so "disconnected
    // inactive" shows that the state had changed before the event was told.
    explicit JoinLog(ClientSocket &client)
    {
        const auto note = [this, &client](const QString &event) {
            events << event + (client.isActive() ? QStringLiteral(" active") : QStringLiteral(" inactive"));
        };
        QObject::connect(&client, &ClientSocket::connecting, &client, [note] { note(QStringLiteral("connecting")); });
        QObject::connect(&client, &ClientSocket::connected, &client, [note] { note(QStringLiteral("connected")); });
        QObject::connect(&client, &ClientSocket::disconnected, &client,
                         [note] { note(QStringLiteral("disconnected")); });
        // The name of the ErrorEvent goes into events, giving "error Connect inactive" for
        // instance, while text and kind go to the two other lists. Both lists grow together, so an
        // index means the same failure in each.
        QObject::connect(&client, &ClientSocket::errorOccurred, &client,
                         [this, note](ClientSocket *, ClientSocket::ErrorEvent event, ClientSocket::ErrorKind kind,
                                      const QString &text) {
                             note(QStringLiteral("error %1").arg(QLatin1String(QMetaEnum::fromType<ClientSocket::ErrorEvent>().valueToKey(int(event)))));
                             errorTexts << text;
                             errorKinds << kind;
                         });
        QObject::connect(&client, &ClientSocket::read, &client, [note] { note(QStringLiteral("read")); });
    }

    QStringList events;
    QStringList errorTexts;
    QList<ClientSocket::ErrorKind> errorKinds;
};

// A plain TCP peer that keeps everything it receives and notes what it had when the
// connection ended. It makes its own connection, or takes one that a plain QTcpServer accepted.
class RawPeer
{
public:
    // Owns the socket from here on. A socket from nextPendingConnection() is a child of its
    // QTcpServer; without setParent(nullptr) the server could delete it while the unique_ptr still
    // holds it.
    explicit RawPeer(QTcpSocket *adopted = nullptr) : socket(adopted ? adopted : new QTcpSocket)
    {
        socket->setParent(nullptr);
        QObject::connect(socket.get(), &QIODevice::readyRead, socket.get(), [this] { received += socket->readAll(); });
        // Bytes can still be in the buffer when the end is told, so they are taken before the
        // snapshot. The check for an open device is needed because abort() closes the socket, and
        // reading from a closed device fails with a warning.
        QObject::connect(socket.get(), &QAbstractSocket::disconnected, socket.get(), [this] {
            if (socket->isOpen())
                received += socket->readAll();
            receivedAtEnd = received;
            ended = true;
        });
    }

    // Destroying a connected socket makes it emit disconnected(). The members are destroyed in
    // reverse order, so received and receivedAtEnd are gone before socket; without this line the
    // handler would write to them then.
    ~RawPeer() { QObject::disconnect(socket.get(), nullptr, nullptr, nullptr); }

    void connectTo(quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        socket->connectToHost(address, port);
    }

    // A reset instead of the usual close: SO_LINGER with a zero timeout makes the close send RST.
    void reset()
    {
        const linger noLinger{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        // The option has to be on the descriptor before this call, which closes it and drops what
        // is still unsent.
        socket->abort();
    }

    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    QByteArray receivedAtEnd;
    bool ended = false;
};

void startListening(ServerSocket &server)
{
    // Port 0 lets the system choose a free one, so tests can run side by side; the number is read
    // back with listeningPort().
    server.setPort(0);
    server.setActive(true);
}

// Lets whatever is already on its way over loopback arrive and be handled: a connection made
// after it is accepted after it.
void settle()
{
    // The beacon is a listener of its own, so the test's server and its logs do not notice the
    // probe. The waits run the event loop, and that is what lets earlier arrivals be handled
    // meanwhile. A failed check in here leaves this function but not the calling test.
    QTcpServer beacon;
    QVERIFY(beacon.listen(QHostAddress::LocalHost, 0));
    QTcpSocket caller;
    caller.connectToHost(QHostAddress::LocalHost, beacon.serverPort());
    QTRY_VERIFY(beacon.hasPendingConnections());
    QTRY_COMPARE(caller.state(), QAbstractSocket::ConnectedState);
}

// A port that nothing listens on.
quint16 closedPort()
{
    // The listener goes out of scope with the return, after its number has been read, and so frees
    // the port. 0 means that no port could be had; callers check for it before they use the
    // number.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Runs `body` in a network namespace of its own, which has no network but a loopback that is down:
// every address is unreachable. Needs the right to make one (root); false where it cannot.
bool inOwnNetworkNamespace(const std::function<void()> &body)
{
    // A handle on the present namespace, taken before leaving it, since it is what setns() needs
    // to come back. Both calls move the calling thread alone, so body must make and use its
    // sockets in this thread.
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0)
        return false;
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(home);
        return false;
    }
    // Back home on every way out; the namespace goes with its last socket.
    const auto back = qScopeGuard([home] {
        ::setns(home, CLONE_NEWNET);
        ::close(home);
    });
    // The sockets have to be made inside body: a socket belongs to the namespace in which it was
    // created. A failed check in body returns from body only, and the way home is still taken.
    body();
    return true;
}

bool ipv6LoopbackAvailable()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

// The slots run in the order of their declaration here, and a _data slot supplies the rows for the
// test of the same name. Nothing is kept between tests: sockets and logs are locals, so one test
// can be run alone or moved without affecting another.
class tst_Sockets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The host
    void newConnectionsAreCountedAndAnnounced();
    void aStormOfSimultaneousCallersIsSeenOneAtATime();
    void hostCloseIsAnnouncedAtOnceAndReleasedAfterTheEvent();
    void bytesSentBeforeCloseArriveBeforeTheEnd_data();
    void bytesSentBeforeCloseArriveBeforeTheEnd();
    void busyNoticeReachesEveryTurnedAwayCaller();
    void peerCloseIsNoError();
    void peerResetIsErrorThenDisconnect();
    void deactivatingClosesEveryConnectionSilently();
    void listeningOnPortInUseThrows_data();
    void listeningOnPortInUseThrows();
    void remoteAddress_data();
    void remoteAddress();
    void connectionsSendWithoutDelay();

    // Both components
    void closingEitherSideIsNoError_data();
    void closingEitherSideIsNoError();
    void bytesArriveAsReadEvents();
    void boundedReadsTakeEverythingInSlices_data();
    void boundedReadsTakeEverythingInSlices();

    // The joining side
    void attemptConnects_data();
    void attemptConnects();
    void refusedAttemptFails();
    void letGoConnectionEndsWithinItsLimit_data();
    void letGoConnectionEndsWithinItsLimit();
    void cancelledAttemptNeverConnects_data();
    void cancelledAttemptNeverConnects();
    void hostResetIsErrorThenDisconnected();
    void failedAttemptSaysWhy_data();
    void failedAttemptSaysWhy();
    void unreachableNetworkSaysSo();
    void hostTextIsAnAddressOrAName_data();
    void hostTextIsAnAddressOrAName();
    void connectTimeoutIsBetween15And20Seconds();
    void silentAddressEndsAfterTheTimeout_data();
    void silentAddressEndsAfterTheTimeout();
    void cancelEndsASilentAttemptAtOnce_data();
    void cancelEndsASilentAttemptAtOnce();
    void listenFailureSaysWhyInPlainWords_data();
    void listenFailureSaysWhyInPlainWords();
};

// ---------------------------------------------------------------------------------------------
// The host

void tst_Sockets::newConnectionsAreCountedAndAnnounced()
{
    ServerSocket server;
    startListening(server);
    HostLog log(server);
    QSignalSpy connects(&server, &ServerSocket::clientConnect);
    QSignalSpy accepts(&server, &ServerSocket::accepted);

    RawPeer first;
    first.connectTo(server.listeningPort());
    QTRY_COMPARE(log.events, QStringList({"clientConnect 1", "accepted 1"}));

    // Two callers at once: each pair still comes back to back, in the order of acceptance.
    RawPeer second;
    RawPeer third;
    second.connectTo(server.listeningPort());
    third.connectTo(server.listeningPort());
    // Waiting for the count and comparing the log right after it shows that both signals for the
    // third caller came before control went back to the event loop.
    QTRY_COMPARE(server.activeConnections(), 3);
    QCOMPARE(log.events, QStringList({"clientConnect 1", "accepted 1", "clientConnect 2", "accepted 2",
                                      "clientConnect 3", "accepted 3"}));
    // The signals and connection() must agree: the i-th announcement, the i-th accepted() and
    // index i give the same pointer. An index past the end gives null, not a failure.
    for (int i = 0; i < 3; ++i) {
        const auto *announced = connects.at(i).at(0).value<CustomWinSocket *>();
        QCOMPARE(accepts.at(i).at(0).value<CustomWinSocket *>(), announced);
        QCOMPARE(server.connection(i), announced);
    }
    QCOMPARE(server.connection(3), nullptr);

    settle();
    QCOMPARE(log.events.size(), 6);
}

void tst_Sockets::hostCloseIsAnnouncedAtOnceAndReleasedAfterTheEvent()
{
    ServerSocket server;
    startListening(server);
    RawPeer peers[3];
    // One at a time, so that peers[i] is the other end of connection(i). The pointer difference is
    // the index: for the third peer it is 2, and a count of 3 is awaited.
    for (RawPeer &peer : peers) {
        peer.connectTo(server.listeningPort());
        QTRY_COMPARE(server.activeConnections(), int(&peer - peers) + 1);
    }
    HostLog log(server);
    CustomWinSocket *kept = server.connection(0);
    // Guarded pointers, because both objects are deleted while the test still asks about them;
    // they turn null at that moment.
    QPointer<CustomWinSocket> second = server.connection(1);
    QPointer<CustomWinSocket> third = server.connection(2);

    // As the single-peer policy does: close 1 and 2 by index within one event.
    second->close();
    // The event comes from inside close(), with no event loop in between, and the count is still 3
    // because the connection is kept until later.
    QCOMPARE(log.events, QStringList({"clientDisconnect 3"}));
    QCOMPARE(server.connection(2), third.data()); // closing must not move the others
    server.connection(2)->close();
    QCOMPARE(log.events, QStringList({"clientDisconnect 3", "clientDisconnect 3"}));
    server.connection(1)->close(); // closed already: nothing more
    QCOMPARE(log.events.size(), 2);
    // Closed connections keep their place and are counted until the event loop runs again. A loop
    // over the indexes inside a handler depends on this; busyNoticeReachesEveryTurnedAwayCaller
    // has such a loop.
    QCOMPARE(server.activeConnections(), 3);

    // A closed connection stays silent and keeps its address.
    QVERIFY(!second->isOpen());
    // 0 bytes taken: sending on a closed connection is refused without an error event, as the
    // unchanged log at the end shows.
    QCOMPARE(second->sendText("late"), 0);
    QCOMPARE(second->remoteAddress(), QStringLiteral("127.0.0.1"));
    peers[1].socket->write("after the close");

    QTRY_COMPARE(server.activeConnections(), 1);
    QCOMPARE(server.connection(0), kept);
    QTRY_VERIFY(second.isNull() && third.isNull());
    QTRY_VERIFY(peers[1].ended && peers[2].ended);

    settle();
    QCOMPARE(log.events.size(), 2);
    QVERIFY(!peers[0].ended);
    QVERIFY(kept->isOpen());
}

void tst_Sockets::bytesSentBeforeCloseArriveBeforeTheEnd_data()
{
    QTest::addColumn<bool>("fromHost");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray notice(35, 'b');
    // 8 MiB, so that a good part cannot be handed to the system at once and must wait in the
    // socket's own buffer.
    QByteArray large(8 * 1024 * 1024, Qt::Uninitialized);
    // The byte depends on the position and on the block of 256 it lies in: index 0 gives 0, index
    // 256 gives 33536 + 1, whose low byte is 1. Lost or swapped blocks would therefore show.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 + i / 256);
    QTest::newRow("host, a busy notice") << true << notice;
    QTest::newRow("host, more than the system buffers") << true << large;
    QTest::newRow("joiner, a line") << false << notice;
    QTest::newRow("joiner, more than the system buffers") << false << large;
}

// Guards against an abort, or a socket deleted with its write buffer, losing the busy notice.
void tst_Sockets::bytesSentBeforeCloseArriveBeforeTheEnd()
{
    QFETCH(bool, fromHost);
    QFETCH(QByteArray, payload);

    ServerSocket server;
    ClientSocket client;
    QTcpServer rawHost;
    std::unique_ptr<RawPeer> peer;
    QPointer<CustomWinSocket> sender;
    if (fromHost) {
        startListening(server);
        peer = std::make_unique<RawPeer>();
        peer->connectTo(server.listeningPort());
        QTRY_COMPARE(server.activeConnections(), 1);
        sender = server.connection(0);
    } else {
        QVERIFY(rawHost.listen(QHostAddress::LocalHost, 0));
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(rawHost.serverPort());
        client.setActive(true);
        QTRY_VERIFY(client.isActive());
        QTRY_VERIFY(rawHost.hasPendingConnections());
        peer = std::make_unique<RawPeer>(rawHost.nextPendingConnection());
        sender = client.socket();
    }
    QVERIFY(sender);

    // sendText() must take the whole payload at once, also the 8 MiB one. The connection is closed
    // right after it, so the bytes still unsent have to survive the end of the component's own
    // object.
    QCOMPARE(sender->sendText(payload), payload.size());
    if (fromHost)
        sender->close();
    else
        client.setActive(false);

    // The component lets go of the connection at once; the bytes go on without it.
    QTRY_VERIFY(sender.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(peer->ended, LargeTimeout);
    // The size first, so that a loss is reported as a number of bytes; the contents after it.
    QCOMPARE(peer->receivedAtEnd.size(), payload.size());
    QVERIFY(peer->receivedAtEnd == payload);
}

// Guards the counting within one event: a caller closed earlier in the event is still held.
void tst_Sockets::busyNoticeReachesEveryTurnedAwayCaller()
{
    ServerSocket server;
    startListening(server);
    const QByteArray busy("the host is talking to someone else");
    // This runs for each new caller and goes over everybody except index 0. A caller dealt with in
    // an earlier round may still be listed; sendText() and close() do nothing on it, so it gets
    // the notice once and not twice.
    connect(&server, &ServerSocket::clientConnect, this, [&server, &busy] {
        for (int i = 1; i < server.activeConnections(); ++i) {
            server.connection(i)->sendText(busy);
            server.connection(i)->close();
        }
    });

    RawPeer first;
    first.connectTo(server.listeningPort());
    QTRY_COMPARE(server.activeConnections(), 1);
    RawPeer later[3];
    for (RawPeer &peer : later)
        peer.connectTo(server.listeningPort());

    for (RawPeer &peer : later) {
        QTRY_VERIFY(peer.ended);
        QCOMPARE(peer.receivedAtEnd, busy);
    }
    QTRY_COMPARE(server.activeConnections(), 1);
    settle();
    QVERIFY(!first.ended);
    QVERIFY(first.received.isEmpty());
}

void tst_Sockets::peerCloseIsNoError()
{
    ServerSocket server;
    startListening(server);
    HostLog log(server);
    RawPeer peer;
    peer.connectTo(server.listeningPort());
    QTRY_COMPARE(server.activeConnections(), 1);
    QPointer<CustomWinSocket> held = server.connection(0);

    peer.socket->disconnectFromHost();
    QTRY_COMPARE(server.activeConnections(), 0);
    // No clientError between the events: an orderly end by the peer is told as a disconnect alone.
    QCOMPARE(log.events, QStringList({"clientConnect 1", "accepted 1", "clientDisconnect 1"}));
    QTRY_VERIFY(held.isNull());
    settle();
    QCOMPARE(log.events.size(), 3);
}

// Guards against a dead peer staying held, which would turn every later caller away.
void tst_Sockets::peerResetIsErrorThenDisconnect()
{
    ServerSocket server;
    startListening(server);
    HostLog log(server);
    // HostLog keeps only names and counts, so a spy is needed for the arguments: the connection
    // and the error text.
    QSignalSpy errors(&server, &ServerSocket::clientError);
    RawPeer peer;
    peer.connectTo(server.listeningPort());
    QTRY_COMPARE(server.activeConnections(), 1);
    // The host can count the connection before the peer's own socket has handled its connect, so
    // both ends are awaited before the reset.
    QTRY_COMPARE(peer.socket->state(), QAbstractSocket::ConnectedState);
    // By the time the arguments are compared the object may be gone. The plain pointer is used for
    // its value alone and is not followed; the guarded one tells when the object is deleted.
    CustomWinSocket *const dead = server.connection(0);
    QPointer<CustomWinSocket> held = dead;

    peer.reset();
    QTRY_COMPARE(server.activeConnections(), 0);
    // The error comes first, while the connection is still held, and the disconnect follows as for
    // an orderly end. Both show a count of 1, and only then does it fall to 0.
    QCOMPARE(log.events, QStringList({"clientConnect 1", "accepted 1", "clientError 1", "clientDisconnect 1"}));
    QVERIFY(errors.at(0).at(0).value<CustomWinSocket *>() == dead);
    QVERIFY(!errors.at(0).at(1).toString().isEmpty());
    QTRY_VERIFY(held.isNull());
    settle();
    QCOMPARE(log.events.size(), 4);
}

void tst_Sockets::deactivatingClosesEveryConnectionSilently()
{
    ServerSocket server;
    startListening(server);
    const quint16 port = server.listeningPort();
    RawPeer peers[2];
    for (RawPeer &peer : peers)
        peer.connectTo(port);
    QTRY_COMPARE(server.activeConnections(), 2);
    HostLog log(server);

    server.setActive(false);
    QVERIFY(!server.isActive());
    QCOMPARE(server.listeningPort(), 0);
    // Unlike close() on a single connection, setActive(false) empties the list before it returns,
    // so the count is 0 at once and no event loop is needed.
    QCOMPARE(server.activeConnections(), 0);
    for (RawPeer &peer : peers)
        QTRY_VERIFY(peer.ended);

    RawPeer caller;
    QSignalSpy refused(caller.socket.get(), &QAbstractSocket::errorOccurred);
    caller.connectTo(port);
    QTRY_COMPARE(refused.size(), 1);
    settle();
    QCOMPARE(log.events, QStringList());
}

void tst_Sockets::aStormOfSimultaneousCallersIsSeenOneAtATime()
{
    // With a short listen queue the system dropped most callers of a storm before the host saw
    // them; and callers taken together within one event found the ones just closed still counted.
    constexpr int Callers = 100;
    ServerSocket server;
    startListening(server);
    QList<int> counted;
    // The handler writes down the count before it closes anybody. Caller 1 sees 1. Caller 2 sees 2
    // and is closed; caller 3 must see 2 again, which needs caller 2 to be released before caller
    // 3 is announced.
    connect(&server, &ServerSocket::clientConnect, &server, [&server, &counted](CustomWinSocket *socket) {
        counted << server.activeConnections();
        if (server.activeConnections() > 1)
            socket->close(); // the first stays, as a host's peer does
    });

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.listeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> callers;
    // Set up before the first socket is opened, so the descriptors are closed also when a check
    // below leaves the test early.
    const auto hangUp = qScopeGuard([&callers] {
        for (int descriptor : callers)
            ::close(descriptor);
    });
    // All at once, before the host's event loop runs again.
    for (int i = 0; i < Callers; ++i) {
        // Plain non-blocking sockets: connect() returns at once, and the system completes the
        // calls without the test's event loop. The callers can then gather in the listen queue
        // together.
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(descriptor >= 0);
        callers.push_back(descriptor);
        ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }

    QTRY_COMPARE(counted.size(), Callers);
    // One entry of 1 followed by 99 entries of 2. A 3 anywhere would mean that a caller was
    // announced while one just closed was still counted.
    QList<int> expected(Callers, 2);
    expected[0] = 1;
    QCOMPARE(counted, expected);
    QTRY_COMPARE(server.activeConnections(), 1);
}

void tst_Sockets::listeningOnPortInUseThrows_data()
{
    QTest::addColumn<int>("offset");
    // The offset is added to a port that is in use. Adding or taking away 0x10000 leaves the low
    // 16 bits alone: for a port of 40000 the rows give 40000, 105536 and -25536, which are the
    // same port in 16 bits.
    QTest::newRow("the port itself") << 0;
    QTest::newRow("above 16 bits") << 0x10000;
    QTest::newRow("negative") << -0x10000;
}

void tst_Sockets::listeningOnPortInUseThrows()
{
    QFETCH(int, offset);
    ServerSocket holder;
    startListening(holder);

    ServerSocket server;
    server.setPort(holder.listeningPort() + offset);
    // The exception is copied out of the handler, so it can be examined after the try block, and
    // an empty value means that no ListenError was thrown.
    std::optional<ListenError> failure;
    try {
        server.setActive(true);
    } catch (const ListenError &error) {
        failure = error;
    }
    QVERIFY2(failure, "no ListenError");
    // The system's number and the call that failed stay with it; its text is the plain one.
    QCOMPARE(failure->errorNumber(), EADDRINUSE);
    QCOMPARE(QLatin1String(failure->operation()), QLatin1String("bind"));
    // The port in the error is the 16-bit one, also where a larger or negative number was set.
    QCOMPARE(failure->port(), holder.listeningPort());
    QCOMPARE(QString::fromStdString(failure->what()),
             QStringLiteral("Port %1 is in use by another program. Choose another port with Settings > Port.")
                 .arg(holder.listeningPort()));
    QVERIFY(!server.isActive());
    QCOMPARE(server.listeningPort(), 0);
}

void tst_Sockets::listenFailureSaysWhyInPlainWords_data()
{
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    // The system's text depends on the computer's language and library, so it is asked for here
    // and not written out.
    const QString systemText = QString::fromLocal8Bit(std::strerror(EACCES));
    QTest::newRow("in use") << EADDRINUSE << 6767
                            << "Port 6767 is in use by another program. Choose another port with Settings > Port.";
    // EACCES has two meanings, told apart by the port: below 1024 it is the system's reserved
    // range, from 1024 on it is a plain refusal. The rows 80, 1023 and 1024 stand on both sides of
    // that limit.
    QTest::newRow("below 1024, refused") << EACCES << 80
                                         << "Port 80 is kept for the system: only an administrator may listen on a "
                                            "port below 1024. Choose a port of 1024 or above with Settings > Port.";
    QTest::newRow("1023, refused") << EACCES << 1023
                                   << "Port 1023 is kept for the system: only an administrator may listen on a "
                                      "port below 1024. Choose a port of 1024 or above with Settings > Port.";
    QTest::newRow("1024, refused") << EACCES << 1024
                                   << "This computer does not let the program listen on port 1024 (" + systemText
                                          + "). Choose another port with Settings > Port.";
    QTest::newRow("not permitted") << EPERM << 6767
                                   << "This computer does not let the program listen on port 6767 ("
                                          + QString::fromLocal8Bit(std::strerror(EPERM))
                                          + "). Choose another port with Settings > Port.";
    // An error without advice of its own gives the system's text together with the number and the
    // call that failed, here 'bind' as the test passes it.
    QTest::newRow("anything else") << EMFILE << 6767
                                   << "Cannot listen on port 6767: " + QString::fromLocal8Bit(std::strerror(EMFILE))
                                          + QStringLiteral(" (error %1 in 'bind').").arg(EMFILE);
}

void tst_Sockets::listenFailureSaysWhyInPlainWords()
{
    QFETCH(int, errorNumber);
    QFETCH(int, port);
    QFETCH(QString, text);
    QCOMPARE(ListenError::plainText("bind", errorNumber, quint16(port)), text);
    QCOMPARE(QString::fromStdString(ListenError("bind", errorNumber, quint16(port)).what()), text);
}

void tst_Sockets::remoteAddress_data()
{
    QTest::addColumn<QString>("address");
    // A listener for both protocols sees an IPv4 caller as ::ffff:127.0.0.1. The expected value is
    // the plain IPv4 form.
    QTest::newRow("IPv4 through the dual-stack listener") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void tst_Sockets::remoteAddress()
{
    QFETCH(QString, address);
    if (address == QLatin1String("::1") && !ipv6LoopbackAvailable())
        QSKIP("no IPv6 loopback here");

    ServerSocket server;
    startListening(server);
    ClientSocket client;
    client.setHost(address);
    client.setPort(server.listeningPort());
    client.setActive(true);
    QTRY_VERIFY(client.isActive());
    QTRY_COMPARE(server.activeConnections(), 1);

    CustomWinSocket *held = server.connection(0);
    QCOMPARE(held->remoteAddress(), address);
    QCOMPARE(client.socket()->remoteAddress(), address);
    held->close();
    QCOMPARE(held->remoteAddress(), address); // still there for the handlers of the close
}

// Guards against lines waiting in the system for more to send with.
void tst_Sockets::connectionsSendWithoutDelay()
{
    ServerSocket server;
    startListening(server);
    ClientSocket client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.listeningPort());
    client.setActive(true);
    QTRY_VERIFY(client.isActive());
    QTRY_COMPARE(server.activeConnections(), 1);

    for (CustomWinSocket *connection : {server.connection(0), client.socket()}) {
        // This relies on the QTcpSocket being a child object of the CustomWinSocket; if the
        // ownership changes, findChild() gives null and the check below fails.
        auto *socket = connection->findChild<QTcpSocket *>();
        QVERIFY(socket);
        // LowDelayOption is TCP_NODELAY: 1 means that a short line goes out at once and is not
        // held back until earlier data is confirmed. Both ends are checked, since the option
        // belongs to one socket and not to the connection.
        QCOMPARE(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Both components

enum class Closer { JoinerLeaves, HostCloses, HostStopsListening };

void tst_Sockets::closingEitherSideIsNoError_data()
{
    QTest::addColumn<Closer>("closer");
    QTest::addColumn<QStringList>("hostEvents");

    QTest::newRow("the joiner leaves") << Closer::JoinerLeaves << QStringList({"clientDisconnect 1"});
    QTest::newRow("the host closes the connection") << Closer::HostCloses << QStringList({"clientDisconnect 1"});
    // No host event when the server itself is stopped: setActive(false) is silent towards the
    // host, while the joiner is still told of the end.
    QTest::newRow("the host stops listening") << Closer::HostStopsListening << QStringList();
}

void tst_Sockets::closingEitherSideIsNoError()
{
    QFETCH(Closer, closer);
    QFETCH(QStringList, hostEvents);

    ServerSocket server;
    startListening(server);
    ClientSocket client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.listeningPort());
    client.setActive(true);
    QTRY_VERIFY(client.isActive());
    QTRY_COMPARE(server.activeConnections(), 1);
    HostLog hostLog(server);
    JoinLog joinLog(client);

    switch (closer) {
    case Closer::JoinerLeaves:
        client.setActive(false);
        // disconnected() before setActive(false) returns, already inactive.
        QCOMPARE(joinLog.events, QStringList({"disconnected inactive"}));
        QCOMPARE(client.socket(), nullptr);
        break;
    case Closer::HostCloses:
        server.connection(0)->close();
        break;
    case Closer::HostStopsListening:
        server.setActive(false);
        break;
    }

    QTRY_COMPARE(joinLog.events, QStringList({"disconnected inactive"}));
    QTRY_COMPARE(server.activeConnections(), 0);
    QTRY_COMPARE(hostLog.events, hostEvents);
    settle();
    QCOMPARE(joinLog.events.size(), 1);
    QCOMPARE(hostLog.events, hostEvents);
    QVERIFY(!client.isActive());
    client.setActive(false); // inactive: nothing
    QCOMPARE(joinLog.events.size(), 1);
}

void tst_Sockets::bytesArriveAsReadEvents()
{
    ServerSocket server;
    startListening(server);
    ClientSocket client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.listeningPort());
    client.setActive(true);
    QTRY_VERIFY(client.isActive());
    QTRY_COMPARE(server.activeConnections(), 1);

    QByteArray atHost;
    QByteArray atJoiner;
    connect(&server, &ServerSocket::clientRead, this, [&atHost, &server](CustomWinSocket *socket) {
        QCOMPARE(socket, server.connection(0));
        atHost += socket->receiveText();
    });
    connect(&client, &ClientSocket::read, this, [&atJoiner, &client](CustomWinSocket *socket) {
        QCOMPARE(socket, client.socket());
        atJoiner += socket->receiveText();
    });

    // Bytes as they are, any value, nothing added.
    const QByteArray toHost("\x01line one\xff", 10);
    const QByteArray toJoiner("reply\r\n");
    QCOMPARE(client.socket()->sendText(toHost), toHost.size());
    QCOMPARE(server.connection(0)->sendText(toJoiner), toJoiner.size());
    // TCP keeps no message borders, so the handlers append and the test waits for the sum, however
    // many read events it took.
    QTRY_COMPARE(atHost, toHost);
    QTRY_COMPARE(atJoiner, toJoiner);
    QCOMPARE(client.socket()->receiveText(), QByteArray());
}

void tst_Sockets::boundedReadsTakeEverythingInSlices_data()
{
    QTest::addColumn<bool>("atHost");
    QTest::addColumn<bool>("peerCloses");
    QTest::newRow("host, peer stays") << true << false;
    QTest::newRow("host, peer closes after sending") << true << true;
    QTest::newRow("joiner, host stays") << false << false;
    QTest::newRow("joiner, host closes after sending") << false << true;
}

// A read takes at most its slice; the rest comes in later read events, also what a peer sent just
// before it closed, and all of it before the close is told.
void tst_Sockets::boundedReadsTakeEverythingInSlices()
{
    QFETCH(bool, atHost);
    QFETCH(bool, peerCloses);
    constexpr qint64 Slice = 1000;
    // 3 MiB is 3145728 bytes, which needs at least 3145 full slices of 1000 and one of 728. Once
    // the last bytes have arrived, nothing new from the network causes a read event, so the
    // component has to announce what is left by itself.
    QByteArray sent(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 251);

    QByteArray received;
    qint64 largestRead = 0;
    bool closedAfterEverything = false;
    const auto onRead = [&](CustomWinSocket *socket) {
        const QByteArray slice = socket->receiveText(Slice);
        largestRead = qMax(largestRead, qint64(slice.size()));
        received += slice;
    };
    // Judged inside the close event and not later: bytes that came after it would make up the sum
    // in the end but leave this flag false.
    const auto onClosed = [&] { closedAfterEverything = received == sent; };

    ServerSocket server;
    startListening(server);
    ClientSocket client;
    std::unique_ptr<RawPeer> peer;
    QTcpServer rawHost;
    if (atHost) {
        connect(&server, &ServerSocket::clientRead, this, onRead);
        connect(&server, &ServerSocket::clientDisconnect, this, onClosed);
        peer = std::make_unique<RawPeer>();
        peer->connectTo(server.listeningPort());
        QTRY_COMPARE(server.activeConnections(), 1);
    } else {
        QVERIFY(rawHost.listen(QHostAddress::LocalHost, 0));
        connect(&client, &ClientSocket::read, this, onRead);
        connect(&client, &ClientSocket::disconnected, this, onClosed);
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(rawHost.serverPort());
        client.setActive(true);
        QTRY_VERIFY(rawHost.hasPendingConnections());
        peer = std::make_unique<RawPeer>(rawHost.nextPendingConnection());
        QTRY_VERIFY(client.isActive());
    }
    peer->socket->write(sent);
    // disconnectFromHost() sends what is still waiting before it closes, so the end follows
    // directly on the last byte.
    if (peerCloses)
        peer->socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), LargeTimeout);
    QCOMPARE(received, sent);
    // Exactly the slice: larger would break the limit, smaller would mean that no read was ever
    // cut short and the test had shown nothing.
    QCOMPARE(largestRead, Slice);
    if (peerCloses)
        QTRY_VERIFY(closedAfterEverything);
}

// ---------------------------------------------------------------------------------------------
// The joining side

void tst_Sockets::attemptConnects_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("portOffset");
    QTest::newRow("address") << QStringLiteral("127.0.0.1") << 0;
    QTest::newRow("port above 16 bits") << QStringLiteral("127.0.0.1") << 0x10000;
    QTest::newRow("host name") << QStringLiteral("localhost") << 0;
}

void tst_Sockets::attemptConnects()
{
    QFETCH(QString, host);
    QFETCH(int, portOffset);

    ServerSocket server;
    startListening(server);
    ClientSocket client;
    JoinLog log(client);
    QSignalSpy connected(&client, &ClientSocket::connected);
    client.setHost(host);
    client.setPort(server.listeningPort() + portOffset);
    client.setActive(true);
    // Every outcome comes later, as an event.
    QVERIFY(client.isConnecting());
    // Checked before the event loop has run. setActive(true) starts the attempt and returns; a
    // caller can attach handlers or cancel before anything is told.
    QVERIFY(!client.isActive());
    QCOMPARE(log.events, QStringList());

    QTRY_COMPARE(log.events, QStringList({"connecting inactive", "connected active"}));
    QVERIFY(!client.isConnecting());
    QCOMPARE(connected.at(0).at(0).value<CustomWinSocket *>(), client.socket());
    QTRY_COMPARE(server.activeConnections(), 1);
    settle();
    QCOMPARE(log.events.size(), 2);
    QCOMPARE(server.activeConnections(), 1);
}

// The state of a connection as the system sees it at this end.
static int tcpState(int descriptor)
{
    // TCP_INFO is read from the test's own raw descriptor, which shows a reset without a read. -1
    // stands for a failed query and equals none of the states compared with it.
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

void tst_Sockets::letGoConnectionEndsWithinItsLimit_data()
{
    QTest::addColumn<bool>("pastLimit");
    QTest::newRow("the peer reads again within the limit") << false;
    QTest::newRow("the peer has read nothing when the limit is over") << true;
}

// A connection let go with bytes the peer does not take is not kept until the program ends.
void tst_Sockets::letGoConnectionEndsWithinItsLimit()
{
    QFETCH(bool, pastLimit);
    ServerSocket server;
    startListening(server);
    // A peer that reads nothing, with a small window, so that most of the bytes wait at the host.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(peer >= 0);
    const auto closePeer = qScopeGuard([peer] { ::close(peer); });
    // Set before connect(), because the window offered to the host is worked out from it when the
    // connection starts. 64 KiB against a payload of 8 MiB leaves most of the bytes at the host.
    const int small = 64 * 1024;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.listeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect() is fine here: the system completes it for a listening port without the
    // host's event loop, which runs in this same thread.
    QCOMPARE(::connect(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QTRY_COMPARE(server.activeConnections(), 1);
    QPointer<CustomWinSocket> sender = server.connection(0);
    // The clock is the test's: the limit is over at once, or not within the test.
    sender->setLetGoLimit(pastLimit ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1)));
    const QByteArray payload(8 * 1024 * 1024, 'x');
    QCOMPARE(sender->sendText(payload), payload.size());
    sender->close();
    QTRY_VERIFY(sender.isNull());
    settle();

    if (pastLimit) {
        // Aborted: the peer's end was reset.
        QTRY_COMPARE(tcpState(peer), int(TCP_CLOSE));
        return;
    }
    // With a limit of one hour the connection must still be up, though its owner is gone and
    // nothing has been read.
    QCOMPARE(tcpState(peer), int(TCP_ESTABLISHED));
    // The peer reads again: every byte arrives, then the end.
    ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
    qint64 received = 0;
    bool ended = false;
    // Reads what is there and returns true at the end of the stream, where recv() gives 0. On -1,
    // when nothing is waiting, it returns false, and QTRY runs the event loop before it asks
    // again. The host sends from that loop, so a blocking recv() would stop both.
    const auto drain = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got > 0) {
                received += got;
                continue;
            }
            ended = got == 0;
            return ended;
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(drain(), LargeTimeout);
    QCOMPARE(received, payload.size());
}

void tst_Sockets::refusedAttemptFails()
{
    const quint16 port = closedPort();
    QVERIFY(port != 0);

    ClientSocket client;
    JoinLog log(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setActive(true);

    const QStringList expected({"connecting inactive", "error Connect inactive"});
    QTRY_COMPARE(log.events, expected);
    QVERIFY(!log.errorTexts.value(0).isEmpty());
    // The kind and the text travel together, the one way a failure is told.
    QCOMPARE(log.errorKinds, QList<ClientSocket::ErrorKind>{ClientSocket::ErrorKind::Refused});
    QVERIFY(!client.isConnecting());
    QCOMPARE(client.socket(), nullptr);
    settle();
    QCOMPARE(log.events, expected);

    // Over at once: the next attempt can start.
    ServerSocket server;
    startListening(server);
    client.setPort(server.listeningPort());
    client.setActive(true);
    QTRY_VERIFY(client.isActive());
}

// Deactivated gives up before the event loop has run; Restarted calls setActive(true) a second
// time at that same point; DeactivatedOnceFound gives up from inside the connecting() handler.
enum class Cancel { Deactivated, Restarted, DeactivatedOnceFound };

void tst_Sockets::cancelledAttemptNeverConnects_data()
{
    QTest::addColumn<Cancel>("cancel");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("deactivated") << Cancel::Deactivated << QStringList();
    QTest::newRow("deactivated once the host is found") << Cancel::DeactivatedOnceFound
                                                        << QStringList({"connecting inactive"});
    QTest::newRow("started again") << Cancel::Restarted
                                   << QStringList({"connecting inactive", "connected active"});
}

// Guards against a late connected() from an attempt the user gave up, or two attempts at once.
void tst_Sockets::cancelledAttemptNeverConnects()
{
    QFETCH(Cancel, cancel);
    QFETCH(QStringList, expected);

    ServerSocket server;
    startListening(server);
    QSignalSpy callers(&server, &ServerSocket::clientConnect);
    ClientSocket client;
    JoinLog log(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.listeningPort());
    client.setActive(true);
    switch (cancel) {
    case Cancel::Deactivated:
        client.setActive(false);
        QVERIFY(!client.isConnecting());
        break;
    case Cancel::Restarted:
        client.setActive(true);
        break;
    case Cancel::DeactivatedOnceFound:
        // Connected after the JoinLog, and slots run in the order in which they were connected.
        // The log therefore holds "connecting inactive" before the attempt is cancelled, as the
        // row expects.
        connect(&client, &ClientSocket::connecting, this, [&client] { client.setActive(false); });
        break;
    }

    if (cancel == Cancel::Restarted) {
        QTRY_COMPARE(log.events, expected);
        QTRY_COMPARE(server.activeConnections(), 1);
    } else {
        QTRY_VERIFY(!client.isConnecting());
    }
    settle();
    QCOMPARE(log.events, expected);
    // Asked at the host as well: a cancelled attempt might stay quiet at the joiner and still have
    // called. Restarting must lead to one call, not two.
    QCOMPARE(callers.size(), cancel == Cancel::Restarted ? 1 : 0);
}

void tst_Sockets::hostResetIsErrorThenDisconnected()
{
    QTcpServer rawHost;
    QVERIFY(rawHost.listen(QHostAddress::LocalHost, 0));
    ClientSocket client;
    JoinLog log(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(rawHost.serverPort());
    client.setActive(true);
    QTRY_VERIFY(client.isActive());
    QTRY_VERIFY(rawHost.hasPendingConnections());

    RawPeer host(rawHost.nextPendingConnection());
    host.reset();

    QTRY_COMPARE(log.events.size(), 4);
    // A reset gives two events: the error while the client is still active, then the end. A failed
    // attempt would give "error Connect" and no "disconnected".
    QCOMPARE(log.events, QStringList({"connecting inactive", "connected active", "error General active",
                                      "disconnected inactive"}));
    QCOMPARE(log.errorKinds, QList<ClientSocket::ErrorKind>{ClientSocket::ErrorKind::Other});
    QVERIFY(!log.errorTexts.value(0).isEmpty());
    QCOMPARE(client.socket(), nullptr);
    settle();
    QCOMPARE(log.events.size(), 4);
}

void tst_Sockets::failedAttemptSaysWhy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<ClientSocket::ErrorKind>("kind");
    QTest::addColumn<QStringList>("events");
    // Where the address was usable, the attempt gets as far as "connecting" before it fails. Text
    // that is not an address and names that cannot be found fail as Lookup, with no "connecting"
    // before.
    const QStringList connectFailed({"connecting inactive", "error Connect inactive"});
    const QStringList lookupFailed({"error Lookup inactive"});
    QTest::newRow("refused on 127.0.0.1") << "127.0.0.1" << ClientSocket::ErrorKind::Refused << connectFailed;
    QTest::newRow("refused on ::1") << "::1" << ClientSocket::ErrorKind::Refused << connectFailed;
    QTest::newRow("a name that is not known") << "nosuch.invalid" << ClientSocket::ErrorKind::HostNotFound
                                              << lookupFailed;
    QTest::newRow("a port typed into the address") << "127.0.0.1:80" << ClientSocket::ErrorKind::NotAnAddress
                                                   << lookupFailed;
    QTest::newRow("a name with a port") << "localhost:6767" << ClientSocket::ErrorKind::NotAnAddress
                                        << lookupFailed;
    QTest::newRow("one digit") << "1" << ClientSocket::ErrorKind::NotAnAddress << lookupFailed;
    QTest::newRow("a short address") << "127.1" << ClientSocket::ErrorKind::NotAnAddress << lookupFailed;
    QTest::newRow("a part above 255") << "256.1.1.1" << ClientSocket::ErrorKind::NotAnAddress << lookupFailed;
    QTest::newRow("a space in a name") << "my host" << ClientSocket::ErrorKind::NotAnAddress << lookupFailed;
}

void tst_Sockets::failedAttemptSaysWhy()
{
    QFETCH(QString, host);
    QFETCH(ClientSocket::ErrorKind, kind);
    QFETCH(QStringList, events);
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    if (host == QLatin1String("::1") && !ipv6LoopbackAvailable())
        QSKIP("no IPv6 loopback");

    ClientSocket client;
    QList<ClientSocket::ErrorKind> kindsInHandler;
    connect(&client, &ClientSocket::errorOccurred, this,
            [&kindsInHandler](ClientSocket *socket, ClientSocket::ErrorEvent, ClientSocket::ErrorKind told,
                              const QString &) {
                // errorKind() must already hold the new value while the event is being told, so a
                // handler may use either.
                QCOMPARE(told, socket->errorKind());
                kindsInHandler << socket->errorKind();
            });
    JoinLog log(client);
    client.setHost(host);
    client.setPort(port);
    client.setActive(true);
    // The kind stays None until the event loop runs, even for text that could be judged at once.
    QCOMPARE(client.errorKind(), ClientSocket::ErrorKind::None);
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnecting(), LargeTimeout);
    // A name service that cannot be asked here says so instead of "not found".
    if (kind == ClientSocket::ErrorKind::HostNotFound && client.errorKind() == ClientSocket::ErrorKind::Other)
        QSKIP(qPrintable(QStringLiteral("the name service cannot be asked: ") + log.errorTexts.value(0)));
    QCOMPARE(log.events, events);
    QCOMPARE(kindsInHandler, QList<ClientSocket::ErrorKind>{kind});
    QCOMPARE(client.errorKind(), kind);
    QVERIFY(!log.errorTexts.value(0).isEmpty());
    settle();
    QCOMPARE(log.events, events);

    // The next attempt starts afresh.
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setActive(true);
    // Read straight after the start: the earlier kind must be cleared by setActive(true) itself,
    // not by the outcome.
    QCOMPARE(client.errorKind(), ClientSocket::ErrorKind::None);
}

void tst_Sockets::unreachableNetworkSaysSo()
{
    std::optional<ClientSocket::ErrorKind> kind;
    QStringList events;
    const bool ran = inOwnNetworkNamespace([&] {
        ClientSocket client;
        JoinLog log(client);
        client.setHost(QStringLiteral("203.0.113.5")); // inside the namespace, which has no route
        client.setPort(6767);
        client.setActive(true);
        QTRY_VERIFY(!client.isConnecting());
        kind = client.errorKind();
        events = log.events;
    });
    if (!ran)
        QSKIP("cannot make a network namespace here (needs root)");
    QCOMPARE(kind, ClientSocket::ErrorKind::NetworkUnreachable);
    QCOMPARE(events, QStringList({"connecting inactive", "error Connect inactive"}));
}

void tst_Sockets::hostTextIsAnAddressOrAName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::newRow("IPv4") << "203.0.113.5" << true;
    QTest::newRow("IPv4, parts of one digit") << "1.2.3.4" << true;
    QTest::newRow("IPv6") << "2001:db8::5" << true;
    QTest::newRow("IPv6 in brackets") << "[2001:db8::5]" << true;
    QTest::newRow("name") << "host.example.org" << true;
    QTest::newRow("name ending in a dot") << "host.example.org." << true;
    QTest::newRow("single label") << "localhost" << true;
    QTest::newRow("label starting with a digit") << "1and1.example" << true;
    QTest::newRow("international name") << QStringLiteral("b\u00fccher.example") << true;
    // A label of a host name may have 63 characters; this pair of rows stands on both sides of the
    // limit.
    QTest::newRow("label of 63") << QString(63, u'a') + ".example" << true;
    QTest::newRow("label of 64") << QString(64, u'a') + ".example" << false;
    // Digits and dots alone count as an address and need four parts up to 255. "1and1.example"
    // above passes because it has letters and so is a name.
    QTest::newRow("one digit") << "1" << false;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("part of 256") << "1.2.3.256" << false;
    QTest::newRow("port after IPv4") << "203.0.113.5:6767" << false;
    QTest::newRow("port after IPv6") << "[2001:db8::5]:6767" << false;
    QTest::newRow("port after a name") << "host.example.org:80" << false;
    QTest::newRow("a web address") << "http://host.example.org" << false;
    QTest::newRow("space inside") << "host example" << false;
    QTest::newRow("two dots") << "host..example" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Sockets::hostTextIsAnAddressOrAName()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QCOMPARE(ClientSocket::isAddressOrHostName(host), valid);
}

void tst_Sockets::connectTimeoutIsBetween15And20Seconds()
{
    static_assert(ClientSocket::ConnectTimeout >= std::chrono::seconds(15));
    static_assert(ClientSocket::ConnectTimeout <= std::chrono::seconds(20));
    QCOMPARE(ClientSocket().connectTimeout(), ClientSocket::ConnectTimeout);
}

enum class Answer { Never, BeforeTheTimeout, AfterTheTimeout };

void tst_Sockets::silentAddressEndsAfterTheTimeout_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<Answer>("answer");
    // The caller repeats its SYN 1 s after the first, then 2 s and 4 s later.
    QTest::newRow("answered well within the time-out: connects") << 15000 << Answer::BeforeTheTimeout;
    // 700 ms ends before the caller's first repeated SYN at 1 s, so the attempt is still
    // unanswered whatever the listener does later.
    QTest::newRow("no answer: ends at the time-out, not before") << 700 << Answer::Never;
    QTest::newRow("answered just past the time-out: stays ended") << 700 << Answer::AfterTheTimeout;
    QTest::newRow("a time-out of nothing: ends at once, as an event") << 0 << Answer::Never;
}

// Guards against "Connecting to..." that stays for a minute or more.
void tst_Sockets::silentAddressEndsAfterTheTimeout()
{
    QFETCH(int, timeout);
    QFETCH(Answer, answer);
    SilentListener listener;
    QTRY_VERIFY(listener.silent());

    ClientSocket client;
    JoinLog log(client);
    client.setConnectTimeout(std::chrono::milliseconds(timeout));
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(listener.port());
    QElapsedTimer clock;
    // Started before the attempt, so the measured time cannot be shorter than the real one and the
    // check against timeout is fair.
    clock.start();
    client.setActive(true);
    QCOMPARE(log.events, QStringList());

    if (answer == Answer::BeforeTheTimeout) {
        QTRY_COMPARE(log.events, QStringList({"connecting inactive"}));
        listener.answer();
        QTRY_COMPARE_WITH_TIMEOUT(log.events, QStringList({"connecting inactive", "connected active"}), timeout);
        QCOMPARE(client.errorKind(), ClientSocket::ErrorKind::None);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnecting(), LargeTimeout);
    const qint64 ended = clock.elapsed();
    // The wait above allows 30 seconds, so a slow computer does not fail the test; what is checked
    // strictly is that the attempt did not end too early.
    QVERIFY2(ended >= timeout, qPrintable(QStringLiteral("ended after %1 ms").arg(ended)));
    QCOMPARE(log.events, QStringList({"connecting inactive", "error Connect inactive"}));
    QCOMPARE(client.errorKind(), ClientSocket::ErrorKind::TimedOut);
    QCOMPARE(client.socket(), nullptr);

    if (answer == Answer::AfterTheTimeout) {
        // The room that comes late is not taken: the attempt was given up, not left waiting.
        listener.answer();
        QTimer later;
        later.setSingleShot(true);
        QSignalSpy passed(&later, &QTimer::timeout);
        // The attempt ended at about 700 ms. 3000 ms more reaches 3700 ms, beyond the repeated SYN
        // at 3 s; a connection left waiting would have had its chance by then.
        later.start(3000); // past the caller's next repeated SYN
        QTRY_COMPARE_WITH_TIMEOUT(passed.size(), 1, LargeTimeout);
    }
    settle();
    QCOMPARE(log.events, QStringList({"connecting inactive", "error Connect inactive"}));
    QVERIFY(!client.isActive());
}

enum class GiveUp { Deactivate, StartAgain };

void tst_Sockets::cancelEndsASilentAttemptAtOnce_data()
{
    QTest::addColumn<GiveUp>("giveUp");
    QTest::newRow("disconnect") << GiveUp::Deactivate;
    QTest::newRow("connect again") << GiveUp::StartAgain;
}

// Cancel and Disconnect never wait for the time-out, and the given-up attempt reports nothing later.
void tst_Sockets::cancelEndsASilentAttemptAtOnce()
{
    QFETCH(GiveUp, giveUp);
    SilentListener listener;
    QTRY_VERIFY(listener.silent());
    ServerSocket server;
    startListening(server);

    ClientSocket client;
    JoinLog log(client);
    client.setConnectTimeout(std::chrono::milliseconds(500));
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(listener.port());
    client.setActive(true);
    QTRY_COMPARE(log.events, QStringList({"connecting inactive"}));

    QStringList expected({"connecting inactive"});
    if (giveUp == GiveUp::Deactivate) {
        client.setActive(false);
        QVERIFY(!client.isConnecting());
    } else {
        // The second attempt gets a long limit and a real server, so a time-out within the test
        // could come only from the first attempt's timer.
        client.setConnectTimeout(std::chrono::milliseconds(LargeTimeout));
        client.setPort(server.listeningPort());
        client.setActive(true);
        expected << "connecting inactive" << "connected active";
    }
    // Past the first attempt's time-out.
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy passed(&later, &QTimer::timeout);
    // 1000 ms lies past the 500 ms of the first attempt. A timer of it still running would by then
    // have added an error to the log or ended the new connection.
    later.start(1000);
    QTRY_COMPARE(passed.size(), 1);
    settle();
    QCOMPARE(log.events, expected);
    // Giving up is not a failure, so no kind is recorded.
    QCOMPARE(client.errorKind(), ClientSocket::ErrorKind::None);
}

QTEST_GUILESS_MAIN(tst_Sockets)
#include "tst_sockets.moc"
