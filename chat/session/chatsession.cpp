#include "chatsession.h"

#include "busypolicy.h"
#include "carriedtext.h"
#include "clientsocket.h"
#include "connectfailurenote.h"
#include "connection.h"
#include "customwinsocket.h"
#include "filetransferlink.h"
#include "handshakegate.h"
#include "onionaddress.h"
#include "peerverification.h"
#include "portmapper.h"
#include "privateidentity.h"
#include "privateprotocol.h"
#include "protocolchoice.h"
#include "serversocket.h"
#include "torprocess.h"
#include "torservice.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <exception>

namespace {
const QString ListeningText = QStringLiteral("Listening . . .");
const QString DisconnectedText = QStringLiteral("Disconnected");
// Every caller of an onion service comes from tor on 127.0.0.1; the address says nothing of them.
const QString TorCallerName = QStringLiteral("a caller through Tor");
} // namespace

const QString ChatSession::FilesNeedPrivateRefusal = QStringLiteral(
    "Sending files needs a private conversation (Settings > Private conversation, before you listen or connect).");
const QString ChatSession::NoConversationRefusal = QStringLiteral("Not sent (there is no conversation)");

ChatSession::ChatSession(QObject *parent)
    : QObject(parent),
      m_protocols(std::make_unique<ProtocolChoice>()),
      m_gate(std::make_unique<HandshakeGate>())
{
    setObjectName(QStringLiteral("ChatSession"));
    m_confirmationWait.setSingleShot(true);
    m_confirmationWait.setInterval(ConfirmationWaitMs);
    connect(&m_confirmationWait, &QTimer::timeout, this, &ChatSession::finishStop);
    m_client = new ClientSocket(this);
    m_client->setObjectName(QStringLiteral("ClientSocket"));
    m_server = new ServerSocket(this);
    m_server->setObjectName(QStringLiteral("ServerSocket"));
    m_portMapper = new PortMapper(this);
    m_portMapper->setObjectName(QStringLiteral("PortMapper"));
    connect(m_portMapper, &PortMapper::noted, this, &ChatSession::note);
    m_tor = new TorService(this);
    m_tor->setObjectName(QStringLiteral("TorService"));
    wireSockets();
    wireTor();
}

ChatSession::~ChatSession() = default;

void ChatSession::setMonotonicClock(Clock clock)
{
    *m_clock = std::move(clock);
}

void ChatSession::setRouterAccess(const RouterAccess &access)
{
    m_portMapper->setRouterAccess(access);
}

ProtocolChoice &ChatSession::protocolChoice()
{
    return *m_protocols;
}

QString ChatSession::status() const
{
    return m_status;
}

QString ChatSession::userName() const
{
    return m_userName;
}

void ChatSession::setUserName(const QString &name)
{
    m_userName = name;
    Q_EMIT userNameChanged(name);
}

int ChatSession::port() const
{
    return m_port;
}

void ChatSession::setPort(int port)
{
    if (isActive())
        return;
    m_port = port;
    m_client->setPort(port);
    m_server->setPort(port);
}

bool ChatSession::isListening() const
{
    return m_server->isActive();
}

bool ChatSession::isActive() const
{
    return m_client->isActive() || m_server->isActive();
}

bool ChatSession::isJoined() const
{
    return m_client->isActive();
}

bool ChatSession::isPrivate() const
{
    return m_private;
}

bool ChatSession::setPrivate(bool privately)
{
    // A connection keeps its protocol, as its port.
    if (isActive())
        return false;
    m_private = privately;
    return true;
}

bool ChatSession::isAbsent() const
{
    return m_absent;
}

bool ChatSession::setAbsent(bool absent)
{
    if (!m_server->isActive()) {
        m_absent = false;
        return m_absent;
    }
    // Set during a conversation it applies to the next peer, after the current one has left.
    m_absent = absent;
    Q_EMIT note(absent ? QStringLiteral("User marked absent") : QStringLiteral("User returned"));
    return m_absent;
}

void ChatSession::setForwarding(bool forwarding)
{
    m_forwarding = forwarding;
    if (!forwarding)
        m_portMapper->stop();
    else if (m_server->isActive())
        m_portMapper->forward(m_server->listeningPort());
}

QString ChatSession::outsideAddress() const
{
    const QHostAddress outside = m_portMapper->outsideAddress();
    return outside.isNull() ? QString() : outside.toString();
}

QString ChatSession::logNote() const
{
    return m_protocols->logNote();
}

// ---------------------------------------------------------------------------------------------
// Commands

std::optional<QString> ChatSession::listen()
{
    // A Disconnect still waiting for confirmations is overtaken: this ends the conversation now.
    m_confirmationWait.stop();
    // Bound first: a port that cannot be bound leaves a joined conversation as it was. Through Tor
    // the socket is on loopback only, on a port the system chooses: callers dial the onion's port.
    m_server->setLoopbackOnly(m_throughTor ? TorCallerName : QString());
    m_server->setPort(m_throughTor ? 0 : m_port);
    try {
        m_server->setActive(true);
    } catch (const std::exception &error) {
        m_server->setPort(m_port);
        return QString::fromUtf8(error.what());
    }
    m_server->setPort(m_port);
    endJoining();
    Q_EMIT listeningChanged(true);
    if (m_throughTor) {
        setStatus(QStringLiteral("Starting Tor: 0 %"));
        m_tor->setDataFolder(m_protocols->dataFolder());
        m_tor->publish(quint16(m_port & 0xFFFF), m_server->listeningPort());
        return std::nullopt;
    }
    setStatus(ListeningText);
    if (m_forwarding)
        m_portMapper->forward(m_server->listeningPort());
    return std::nullopt;
}

void ChatSession::stopListening()
{
    m_confirmationWait.stop();
    if (!m_server->isActive())
        return;
    endHosting();
    endJoining();
    setStatus(QStringLiteral("Offline"));
}

void ChatSession::join(const QString &host)
{
    m_confirmationWait.stop();
    if (joinOnion(host))
        return;
    m_tor->cancelCall();
    // Not tried at all: a host goes on hosting, as after a cancelled prompt.
    if (host.size() < 2 || !ClientSocket::isAddressOrHostName(host)) {
        m_client->setHost(host);
        noteConnectFailure(int(ClientSocket::ErrorKind::NotAnAddress), {});
        return;
    }
    m_client->setHost(host);
    m_client->setActive(true);
    endHosting();
}

void ChatSession::stop()
{
    // Lines in flight: their confirmations may be on their way. Wait for them a moment, reading,
    // before the goodbye; whatever is still unconfirmed then is named when the connection closes.
    if (m_peer && m_peer->isOpen() && m_peer->awaitingConfirmation()) {
        if (!m_confirmationWait.isActive())
            m_confirmationWait.start();
        return;
    }
    finishStop();
}

void ChatSession::finishStop()
{
    m_confirmationWait.stop();
    endHosting();
    endJoining();
    setStatus(DisconnectedText);
}

void ChatSession::close()
{
    m_confirmationWait.stop();
    endHosting();
    endJoining();
    m_tor->stop();
}

void ChatSession::endHosting()
{
    const bool wasListening = m_server->isActive();
    if (wasListening && m_peer && m_peer->isOpen())
        m_endCause = EndCause::ThisSide;
    // Held connections close without clientDisconnect(); their Connections end with them.
    m_server->setActive(false);
    m_portMapper->stop();
    // The address no longer reaches; calls already made were closed with the listener.
    m_tor->unpublish();
    if (wasListening)
        Q_EMIT listeningChanged(false);
}

void ChatSession::endJoining()
{
    // A joined connection closes at once, and ClientSocketDisconnect runs before this returns.
    if (m_client->isActive() && m_peer && m_peer->isOpen())
        m_endCause = EndCause::ThisSide;
    m_tor->cancelCall();
    m_client->setActive(false);
}

SentLine ChatSession::send(const QString &text)
{
    if (!m_peer || !m_peer->isOpen())
        return SentLine{SentLine::Outcome::NoConnection, {}, {}, {}};
    if (m_confirmationWait.isActive())
        return SentLine{SentLine::Outcome::Refused, {}, {},
                        QStringLiteral("Not sent (the conversation is closing)")};
    if (m_verification && !m_verification->maySend())
        return SentLine{SentLine::Outcome::Refused, {}, {}, PeerVerification::KeyChangedRefusal};
    SentLine sent = m_peer->sendLine(m_userName, text);
    sent.dropped = CarriedText::readableList(sent.dropped);
    return sent;
}

FileTransferLink *ChatSession::fileTransfers() const
{
    return m_files;
}

QString ChatSession::fileRefusal() const
{
    if (!m_peer || !m_peer->isOpen())
        return m_private ? NoConversationRefusal : FilesNeedPrivateRefusal;
    if (!m_peer->carriesFiles())
        return FilesNeedPrivateRefusal;
    if (!m_files || m_files->parent() != m_peer)
        return PrivateProtocol::NotReadyRefusal;
    return {};
}

QString ChatSession::sendFile(const QString &path)
{
    if (const QString refusal = fileRefusal(); !refusal.isEmpty())
        return refusal;
    return m_files->sendFile(path);
}

void ChatSession::startFileTransfers(Connection *connection)
{
    const auto clock = [cell = m_clock] { return *cell ? (*cell)() : Connection::steadyMilliseconds(); };
    m_files = new FileTransferLink(connection, clock);
    connect(m_files, &FileTransferLink::event, this, &ChatSession::fileEvent);
    connect(m_files, &FileTransferLink::misbehaved, connection, &Connection::end);
}

// ---------------------------------------------------------------------------------------------
// The private peer

PeerVerification &ChatSession::verification()
{
    if (!m_verification || m_verification->peers().filePath() != m_protocols->peersFile())
        m_verification = std::make_unique<PeerVerification>(m_protocols->peersFile());
    return *m_verification;
}

bool ChatSession::isSecured() const
{
    return m_verification && m_verification->state() != PeerVerification::State::None;
}

QString ChatSession::peerCode() const
{
    return m_verification ? m_verification->code() : QString();
}

QString ChatSession::peerFingerprint() const
{
    return m_verification ? m_verification->fingerprint() : QString();
}

QString ChatSession::peerName() const
{
    return m_verification ? m_verification->name() : QString();
}

bool ChatSession::isPeerVerified() const
{
    return m_verification
           && (m_verification->state() == PeerVerification::State::CodesMatch
               || m_verification->state() == PeerVerification::State::Remembered);
}

bool ChatSession::isKeyChanged() const
{
    return m_verification && m_verification->state() == PeerVerification::State::KeyChanged;
}

void ChatSession::codesMatch()
{
    if (!isSecured())
        return;
    verification().codesMatch();
    showVerification();
    Q_EMIT note(QStringLiteral("The codes match: the conversation is verified"));
    Q_EMIT verificationChanged();
}

void ChatSession::codesDiffer()
{
    if (!isSecured() || !m_peer)
        return;
    Q_EMIT note(PeerVerification::CodesDifferNote);
    // At once: no goodbye is waited for, nothing more is read or sent.
    if (CustomWinSocket *socket = m_peer->socket())
        socket->close();
}

QString ChatSession::rememberPeer(const QString &name)
{
    if (!isSecured())
        return QStringLiteral("There is no private conversation");
    const QString error = verification().remember(name);
    if (error.isEmpty()) {
        showVerification();
        Q_EMIT verificationChanged();
    }
    return error;
}

QList<RememberedPeer> ChatSession::rememberedPeers(QString *error)
{
    const QString loadError = verification().reloadPeers();
    if (error)
        *error = loadError;
    QList<RememberedPeer> peers;
    for (const RememberedPeers::Peer &peer : verification().peers().peers())
        peers.append(RememberedPeer{peer.key, peer.name, PrivateIdentity::fingerprint(peer.key), peer.address});
    return peers;
}

QString ChatSession::forgetPeer(const QByteArray &key)
{
    return verification().peers().forget(key);
}

void ChatSession::showVerification()
{
    setStatus(m_connectedStatus + (m_verification ? m_verification->statusSuffix() : QString()));
}

void ChatSession::openWhenGateAllows(QPointer<Connection> connection)
{
    // A private host takes one handshake at a time, a second apart by the session's clock: a
    // caller that comes sooner waits for its greeting.
    if (!connection || !connection->isOpen() || connection != m_peer)
        return;
    const qint64 at = m_gate->startAt(now());
    if (at <= now()) {
        m_gate->started(now());
        connection->open();
        return;
    }
    QTimer::singleShot(int(qBound<qint64>(1, at - now(), HandshakeGate::GapMs)), connection,
                       [this, connection] { openWhenGateAllows(connection); });
}

qint64 ChatSession::now() const
{
    return *m_clock ? (*m_clock)() : Connection::steadyMilliseconds();
}

bool ChatSession::carriesName(const QString &name)
{
    return !CarriedText::of(name).text.trimmed().isEmpty();
}

// ---------------------------------------------------------------------------------------------
// Socket events

void ChatSession::wireSockets()
{
    connect(m_client, &ClientSocket::connecting, this, [this] { guarded([this] { ClientSocketConnecting(); }); });
    connect(m_client, &ClientSocket::connected, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ClientSocketConnect(socket); }); });
    connect(m_client, &ClientSocket::disconnected, this, [this] { guarded([this] { ClientSocketDisconnect(); }); });
    connect(m_client, &ClientSocket::errorOccurred, this,
            [this](ClientSocket *, ClientSocket::ErrorEvent, int &errorCode, const QString &text) {
                guarded([this, &errorCode, &text] { ClientSocketError(errorCode, text); });
            });
    connect(m_client, &ClientSocket::unhandledError, this, &ChatSession::failed);

    connect(m_server, &ServerSocket::clientConnect, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketClientConnect(socket); }); });
    connect(m_server, &ServerSocket::accepted, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketAccept(socket); }); });
    connect(m_server, &ServerSocket::clientDisconnect, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketClientDisconnect(socket); }); });
    connect(m_server, &ServerSocket::clientError, this, [this](CustomWinSocket *socket, const QString &reason) {
        guarded([this, socket, &reason] { ServerSocketClientError(socket, reason); });
    });
}

void ChatSession::guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        Q_EMIT failed(QString::fromUtf8(error.what()));
    } catch (...) {
        Q_EMIT failed(QString());
    }
}

void ChatSession::setStatus(const QString &text)
{
    m_status = text;
    Q_EMIT statusChanged(text);
}

void ChatSession::ClientSocketConnecting()
{
    setStatus(QStringLiteral("Connecting to: ") + m_client->host());
}

void ChatSession::ClientSocketConnect(CustomWinSocket *socket)
{
    setStatus(QStringLiteral("Connected to: ") + socket->remoteAddress());
    Q_EMIT note(QStringLiteral("Connected to %1.").arg(socket->remoteAddress()));
    startConnection(socket, false);
}

void ChatSession::ClientSocketDisconnect()
{
    setStatus(DisconnectedText);
}

void ChatSession::ClientSocketError(int &errorCode, const QString &text)
{
    errorCode = 0;
    if (m_client->isActive()) {
        // The joined conversation failed: it closes next, and its end says so.
        m_endCause = EndCause::Lost;
        Q_EMIT note(QStringLiteral("Error connecting to:") + m_client->host());
    } else {
        noteConnectFailure(int(m_client->errorKind()), text);
    }
    setStatus(DisconnectedText);
}

void ChatSession::noteConnectFailure(int kind, const QString &systemText)
{
    Q_EMIT note(QStringLiteral("Error connecting to:") + m_client->host());
    Q_EMIT note(ConnectFailureNote(ClientSocket::ErrorKind(kind), m_client->host(), m_port, systemText));
}

void ChatSession::noteEnd()
{
    switch (m_endCause) {
    case EndCause::Peer:
        Q_EMIT note(QStringLiteral("%1 disconnected.").arg(m_peerAddress));
        break;
    case EndCause::Lost:
        Q_EMIT note(QStringLiteral("The connection to %1 was lost.").arg(m_peerAddress));
        break;
    case EndCause::ThisSide:
        Q_EMIT note(QStringLiteral("You disconnected from %1.").arg(m_peerAddress));
        break;
    }
}

void ChatSession::ServerSocketClientConnect(CustomWinSocket *socket)
{
    for (const BusyPolicy::Step &step : BusyPolicy::turnAway(m_server->activeConnections(), socket->remoteAddress())) {
        if (!step.note.isEmpty())
            Q_EMIT note(step.note);
        CustomWinSocket *caller = m_server->connection(step.connection);
        if (step.notice)
            caller->sendText(m_protocols->protocolFor(m_private, PrivateChannel::Role::Host)
                                 ->notice(WireProtocol::HostNotice::Busy));
        caller->close();
    }
}

void ChatSession::ServerSocketAccept(CustomWinSocket *socket)
{
    if (m_server->activeConnections() != 1)
        return;
    setStatus(QStringLiteral("Connected from: ") + socket->remoteAddress());
    Q_EMIT note(QStringLiteral("Connected from %1.").arg(socket->remoteAddress()));
    Q_EMIT peerArrived();
    Connection *peer = startConnection(socket, true);
    if (m_absent)
        peer->sendNotice(WireProtocol::HostNotice::Absent);
}

void ChatSession::ServerSocketClientDisconnect(CustomWinSocket *)
{
    if (m_server->activeConnections() == 1)
        setStatus(ListeningText);
}

void ChatSession::ServerSocketClientError(CustomWinSocket *socket, const QString &reason)
{
    if (m_peer && m_peer->socket() == socket)
        m_endCause = EndCause::Lost;
    Q_EMIT note(QStringLiteral("Connection from %1 failed: %2").arg(socket->remoteAddress(), reason));
}

// The protocol of every new connection is chosen here, once, and kept for its life.
Connection *ChatSession::startConnection(CustomWinSocket *socket, bool asHost)
{
    // The connection reads the session's clock as it is at each reading, so a clock set later applies.
    const auto clock = [cell = m_clock] { return *cell ? (*cell)() : Connection::steadyMilliseconds(); };
    const auto role = asHost ? PrivateChannel::Role::Host : PrivateChannel::Role::Caller;
    m_protocols->conversationBegins();
    auto *connection = new Connection(socket, m_protocols->protocolFor(m_private, role), clock);
    m_endCause = EndCause::Peer;
    m_peerAddress = socket->remoteAddress();
    // Closed by this side without a command of the user's: the protocol gave up on it (tampering,
    // silence), which is a lost connection.
    connect(socket, &CustomWinSocket::closing, this, [this, connection] {
        if (connection == m_peer && m_endCause == EndCause::Peer)
            m_endCause = EndCause::Lost;
    });
    m_peer = connection;
    const QString hostAddress = asHost ? QString() : m_client->host();
    connect(connection, &Connection::secured, this,
            [this, hostAddress](Connection *secured, const QString &code, const QByteArray &peerIdentity) {
                if (secured != m_peer)
                    return;
                m_gate->finished();
                m_protocols->secured(code);
                PeerVerification &peer = verification();
                if (const QString error = peer.reloadPeers(); !error.isEmpty())
                    Q_EMIT note(error);
                peer.begin(code, peerIdentity, hostAddress);
                // Before anything can be typed: the status and the notes say who the peer is.
                m_connectedStatus = m_status;
                showVerification();
                Q_EMIT note(peer.securedNote());
                if (const QString warning = peer.keyChangedNote(); !warning.isEmpty())
                    Q_EMIT note(warning);
                Q_EMIT ChatSession::secured(code);
                Q_EMIT verificationChanged();
            });
    connect(connection, &Connection::secured, this, [this](Connection *opened) {
        if (opened == m_peer && opened->carriesFiles())
            startFileTransfers(opened);
    });
    connect(connection, &Connection::peerLine, this,
            [this, first = m_nextLine](Connection *, qint64 line, const QString &text) {
                m_nextLine = std::max(m_nextLine, first + line + 1);
                Q_EMIT peerLine(first + line, text);
            });
    connect(connection, &Connection::note, this, [this](Connection *, const QString &text) { Q_EMIT note(text); });
    connect(connection, &Connection::readBegins, this, [this](Connection *) { Q_EMIT readBegins(); });
    connect(connection, &Connection::readEnds, this,
            [this](Connection *, bool lineShown) { Q_EMIT readEnds(lineShown); });
    connect(connection, &Connection::ended, this, [this](Connection *ended) {
        // Every transfer's note comes before the window hears of the end.
        if (m_files && m_files->parent() == ended)
            m_files->connectionLost();
        if (ended != m_peer)
            return;
        m_gate->finished();
        if (m_verification && m_verification->state() != PeerVerification::State::None) {
            m_verification->end();
            Q_EMIT verificationChanged();
        }
        if (m_confirmationWait.isActive())
            finishStop();
        // The line the peer was writing ends here: the note goes below it.
        Q_EMIT ChatSession::ended();
        noteEnd();
    });
    // The peer's confirmations that Disconnect waits for.
    connect(connection, &Connection::readEnds, this, [this](Connection *read, bool) {
        if (m_confirmationWait.isActive() && read == m_peer && !read->awaitingConfirmation())
            QTimer::singleShot(0, this, [this] {
                if (m_confirmationWait.isActive())
                    finishStop();
            });
    });
    if (!asHost || !m_private) {
        connection->open();
        return connection;
    }
    openWhenGateAllows(connection);
    return connection;
}

// ---------------------------------------------------------------------------------------------
// Through Tor

bool ChatSession::setReachableThroughTor(bool on)
{
    if (isActive())
        return false;
    m_throughTor = on;
    return true;
}

bool ChatSession::isReachableThroughTor() const
{
    return m_throughTor;
}

QString ChatSession::onionAddress() const
{
    m_tor->setDataFolder(m_protocols->dataFolder());
    return m_tor->address();
}

QString ChatSession::renewOnionAddress()
{
    m_tor->setDataFolder(m_protocols->dataFolder());
    const bool published = m_tor->isPublished();
    const QString error = m_tor->renewAddress();
    if (error.isEmpty() && !published)
        Q_EMIT onionAddressChanged(QString());
    return error;
}

TorService &ChatSession::tor()
{
    return *m_tor;
}

void ChatSession::wireTor()
{
    connect(m_tor, &TorService::progressed, this, [this](int percent) {
        if ((isListening() && !m_tor->isPublished()) || (!isActive() && m_tor->isCalling()))
            setStatus(QStringLiteral("Starting Tor: %1 %").arg(percent));
    });
    connect(m_tor, &TorService::published, this, [this](const QString &address) {
        if (!isListening())
            return;
        if (!m_peer || !m_peer->isOpen())
            setStatus(ListeningText);
        Q_EMIT note(QStringLiteral("Callers anywhere reach you through Tor at %1, port %2 (the first call "
                                   "can take up to a minute).").arg(address).arg(m_port));
        Q_EMIT onionAddressChanged(address);
    });
    connect(m_tor, &TorService::waiting, this, [this](int seconds) {
        setStatus(QStringLiteral("Connecting to: %1 through Tor (%2 s)").arg(m_client->host()).arg(seconds));
    });
    connect(m_tor, &TorService::connected, this, [this](QTcpSocket *socket) {
        guarded([this, socket] { m_client->adopt(socket, m_client->host()); });
    });
    connect(m_tor, &TorService::failed, this, &ChatSession::onTorFailed);
}

bool ChatSession::joinOnion(const QString &host)
{
    if (!OnionAddress::isOnion(host))
        return false;
    m_client->setHost(host.trimmed());
    if (const OnionAddress::Verdict verdict = OnionAddress::check(host); verdict != OnionAddress::Verdict::Valid) {
        // Not dialled at all: a host goes on hosting, as after any address that cannot be one.
        Q_EMIT note(QStringLiteral("Error connecting to:") + m_client->host());
        Q_EMIT note(OnionAddress::reason(verdict));
        return true;
    }
    endHosting();
    endJoining();
    m_client->setHost(OnionAddress::normalized(host));
    m_tor->setDataFolder(m_protocols->dataFolder());
    setStatus(QStringLiteral("Connecting to: %1 through Tor").arg(m_client->host()));
    m_tor->call(m_client->host(), quint16(m_port & 0xFFFF));
    return true;
}

void ChatSession::onTorFailed(const QString &reason)
{
    if (isListening() && m_server->isLoopbackOnly()) {
        // Hosting through Tor cannot go on: nobody could call in.
        Q_EMIT note(QStringLiteral("Tor: %1 Listening ended.").arg(reason));
        stopListening();
        return;
    }
    if (!isActive()) {
        Q_EMIT note(QStringLiteral("Error connecting to:") + m_client->host());
        Q_EMIT note(reason);
        setStatus(DisconnectedText);
    }
}
