/*
 * Runs one conversation at a time, as host or as the joining side, directly or through Tor, and
 * tells of it by signals. Commands open and close the client and server sockets; the sockets'
 * events come back through guarded() and lead to startConnection(), which builds the Connection
 * for both roles and makes it m_peer. Handlers compare their connection with m_peer, so a late
 * signal of an earlier one does not touch the present conversation. m_endCause has to be set
 * before a socket closes, because closing it raises the end that reports the cause.
 */
#include "chatsession.h"

#include "busypolicy.h"
#include "carriedtext.h"
#include "clientsocket.h"
#include "connection.h"
#include "customwinsocket.h"
#include "filetransferlink.h"
#include "guardedhandler.h"
#include "handshakegate.h"
#include "notices.h"
#include "onionaddress.h"
#include "privatepeer.h"
#include "portmapper.h"
#include "privateprotocol.h"
#include "protocolchoice.h"
#include "serversocket.h"
#include "torservice.h"
#include "transfernotes.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {
using Kind = SessionEvent::Kind;
using EndedBy = SessionEvent::EndedBy;
// Every caller of an onion service comes from tor on 127.0.0.1; the address says nothing of them.
const QString TorCallerName = QStringLiteral("a caller through Tor");
} // namespace

ChatSession::ChatSession(QObject *parent)
    : QObject(parent),
      m_protocols(std::make_unique<ProtocolChoice>()),
      m_gate(std::make_unique<HandshakeGate>())
{
    setObjectName(QStringLiteral("ChatSession"));
    // Bounds the wait that stop() begins: when it runs out, finishStop() closes the conversation
    // whatever is still unconfirmed.
    m_confirmationWait.setSingleShot(true);
    m_confirmationWait.setInterval(ConfirmationWaitMs);
    connect(&m_confirmationWait, &QTimer::timeout, this, &ChatSession::finishStop);
    m_client = new ClientSocket(this);
    m_client->setObjectName(QStringLiteral("ClientSocket"));
    m_server = new ServerSocket(this);
    m_server->setObjectName(QStringLiteral("ServerSocket"));
    m_portMapper = new PortMapper(this);
    m_portMapper->setObjectName(QStringLiteral("PortMapper"));
    // The router's words, as it found them.
    connect(m_portMapper, &PortMapper::noted, this,
            [this](const QString &text) { Q_EMIT happened(SessionEvent::said(text)); });
    // Handed over as a function, so the path is asked of m_protocols at each use and not fixed at
    // construction.
    m_privatePeer = new PrivatePeer([this] { return m_protocols->peersFile(); }, this);
    connect(m_privatePeer, &PrivatePeer::happened, this, &ChatSession::happened);
    connect(m_privatePeer, &PrivatePeer::codesDiffered, this, [this] {
        // At once: no goodbye is waited for, nothing more is read or sent.
        if (m_peer && m_peer->socket())
            m_peer->socket()->close();
    });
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

SessionStatus ChatSession::status() const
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
    // Ignored without a word while hosting or joined, so m_port and the ports of both sockets stay
    // in step.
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
    // Only a host can be absent: without a listener the mark is cleared and no event is raised.
    // Callers must go by the returned value, not by what they asked for.
    if (!m_server->isActive()) {
        m_absent = false;
        return m_absent;
    }
    // Set during a conversation it applies to the next peer, after the current one has left.
    m_absent = absent;
    Q_EMIT happened(SessionEvent::of(absent ? Kind::MarkedAbsent : Kind::Returned));
    return m_absent;
}

void ChatSession::setForwarding(bool forwarding)
{
    // Kept even when nothing is listening, since listen() looks at it once the port is bound.
    m_forwarding = forwarding;
    if (!forwarding)
        m_portMapper->stop();
    else if (m_server->isActive())
        m_portMapper->forward(m_server->listeningPort());
}

QString ChatSession::peerAddress() const
{
    // m_peerAddress outlives the connection, because the event for its end still names it; so it
    // is given out only while the peer is open.
    return m_peer && m_peer->isOpen() ? m_peerAddress : QString();
}

QString ChatSession::outsideAddress() const
{
    const QHostAddress outside = m_portMapper->outsideAddress();
    return outside.isNull() ? QString() : outside.toString();
}

PrivatePeer &ChatSession::privatePeer() const
{
    return *m_privatePeer;
}

// ---------------------------------------------------------------------------------------------
// Commands

std::optional<QString> ChatSession::listen()
{
    // A Disconnect still waiting for confirmations is overtaken: this ends the conversation now.
    endConfirmationWait();
    // Bound first: a port that cannot be bound leaves a joined conversation as it was. Through Tor
    // the socket is on loopback only, on a port the system chooses: callers dial the onion's port.
    m_server->setLoopbackOnly(m_throughTor ? TorCallerName : QString());
    m_server->setPort(m_throughTor ? 0 : m_port);
    try {
        m_server->setActive(true);
    } catch (const std::exception &error) {
        // Put back on failure as on success: the 0 used for Tor holds for this one bind and must
        // not stay as the server's port.
        m_server->setPort(m_port);
        return QString::fromUtf8(error.what());
    }
    m_server->setPort(m_port);
    endJoining();
    Q_EMIT listeningChanged(true);
    if (m_throughTor) {
        setStatus(SessionStatus{SessionStatus::Kind::StartingTor, {}, 0});
        m_tor->setDataFolder(m_protocols->dataFolder());
        // Two ports: the one callers dial at the onion address and the one bound on loopback. With
        // m_port 5000 and a system choice of 49731 this is publish(5000, 49731). The return below
        // skips the port mapper, as a router cannot reach a loopback socket; the status becomes
        // Listening when published() arrives.
        m_tor->publish(quint16(m_port & 0xFFFF), m_server->listeningPort());
        return std::nullopt;
    }
    setStatus(SessionStatus::Kind::Listening);
    if (m_forwarding)
        m_portMapper->forward(m_server->listeningPort());
    return std::nullopt;
}

void ChatSession::stopListening()
{
    endConfirmationWait();
    if (!m_server->isActive())
        return;
    endHosting();
    endJoining();
    setStatus(SessionStatus::Kind::Offline);
}

void ChatSession::join(const QString &host)
{
    endConfirmationWait();
    if (joinOnion(host))
        return;
    // An ordinary address was asked for, so a call through Tor still under way must not arrive
    // later and take its place.
    m_tor->cancelCall();
    // Not tried at all: a host goes on hosting, as after a cancelled prompt.
    if (host.size() < 2 || !ClientSocket::isAddressOrHostName(host)) {
        // Set even though it is not dialled: tellConnectFailure() reads the host it names from the
        // client socket.
        m_client->setHost(host);
        tellConnectFailure(int(ClientSocket::ErrorKind::NotAnAddress), {});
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
        // A second stop() during the wait changes nothing: the timer keeps its first deadline and
        // readEnds is not connected twice.
        if (!m_confirmationWait.isActive()) {
            m_confirmationWait.start();
            // Each read of the peer may bring the last confirmation; heard only while waiting.
            m_confirmationsHeard = connect(m_peer, &Connection::readEnds, this, [this, peer = m_peer] {
                // The stop is put off to the event loop, so the socket is not closed from inside
                // its own read signal. The wait is tested again there, because another command or
                // the timer may have ended it in between.
                if (m_confirmationWait.isActive() && peer == m_peer && !peer->awaitingConfirmation())
                    QTimer::singleShot(0, this, [this] {
                        if (m_confirmationWait.isActive())
                            finishStop();
                    });
            });
        }
        return;
    }
    finishStop();
}

void ChatSession::endConfirmationWait()
{
    // Timer and signal go together: with only one gone, the other could still finish a stop that a
    // newer command has overtaken. Disconnecting a handle that was never connected does nothing.
    m_confirmationWait.stop();
    disconnect(m_confirmationsHeard);
}

void ChatSession::finishStop()
{
    // Has to come first: closing the connection below raises its end, and the handler for that
    // calls finishStop() again if the wait is still active.
    endConfirmationWait();
    endHosting();
    endJoining();
    setStatus(SessionStatus::Kind::Disconnected);
}

void ChatSession::close()
{
    // Like finishStop(), but it sets no status of its own and stops the Tor service as well, not
    // just its address or call.
    endConfirmationWait();
    endHosting();
    endJoining();
    m_tor->stop();
}

void ChatSession::endHosting()
{
    // Remembered because the server is inactive by the time listeningChanged() is due; without it,
    // each call on an idle session would announce a change.
    const bool wasListening = m_server->isActive();
    if (wasListening && m_peer && m_peer->isOpen())
        m_endCause = EndedBy::ThisSide;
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
        m_endCause = EndedBy::ThisSide;
    // Both steps are needed: a call through Tor is under way before the client socket is active,
    // so closing the socket alone would let the call still arrive and be adopted.
    m_tor->cancelCall();
    m_client->setActive(false);
}

SentLine ChatSession::send(const QString &text)
{
    if (!m_peer || !m_peer->isOpen())
        return SentLine{SentLine::Outcome::NoConnection, {}, {}, SentLine::Refusal::Said, {}};
    // Once stop() waits for confirmations no line is taken, as a new one would need a confirmation
    // of its own and prolong the wait.
    if (m_confirmationWait.isActive())
        return SentLine{SentLine::Outcome::Refused, {}, {}, SentLine::Refusal::Closing, {}};
    if (!m_privatePeer->maySend())
        return SentLine{SentLine::Outcome::Refused, {}, {}, SentLine::Refusal::KeyChanged, {}};
    SentLine sent = m_peer->sendLine(m_userName, text);
    sent.dropped = CarriedText::readableList(sent.dropped);
    return sent;
}

FileRefusal ChatSession::fileRefusal() const
{
    using Why = FileRefusal::Why;
    // Without a conversation the reason depends on the mode: in private mode one only has to
    // begin, otherwise the private protocol has to be chosen first.
    if (!m_peer || !m_peer->isOpen())
        return {m_private ? Why::NoConversation : Why::NeedsPrivate, {}};
    if (!m_peer->carriesFiles())
        return {Why::NeedsPrivate, {}};
    // The link is made when its connection is secured and has that connection as parent. No link,
    // or one of an earlier connection, means this conversation is not ready for files yet.
    if (!m_files || m_files->parent() != m_peer)
        return {Why::Said, PrivateProtocol::NotReadyRefusal};
    if (!m_privatePeer->maySend())
        return {Why::KeyChanged, {}};
    return {};
}

FileRefusal ChatSession::sendFile(const QString &path)
{
    if (const FileRefusal refusal = fileRefusal(); refusal.refused())
        return refusal;
    // m_files can be used without a test here, because fileRefusal() has just found it present and
    // belonging to m_peer.
    if (const QString why = m_files->sendFile(path); !why.isEmpty())
        return {FileRefusal::Why::Said, why};
    return {};
}

FileSaveAnswer ChatSession::saveOfferedFile(quint32 id, const QString &target, bool replaceAgreed)
{
    if (!m_files)
        return {};
    const FileTransferLink::Acceptance accepted = m_files->accept(id, target, replaceAgreed);
    // Refused leaves the switch for the last return, so a verdict outside the cases would be
    // answered as a refusal too.
    switch (accepted.verdict) {
    case FileSink::Verdict::Ready:
        return {FileSaveAnswer::Verdict::Ready, accepted.reason};
    case FileSink::Verdict::Exists:
        return {FileSaveAnswer::Verdict::Exists, accepted.reason};
    case FileSink::Verdict::NoSpace:
        return {FileSaveAnswer::Verdict::NoSpace, accepted.reason};
    case FileSink::Verdict::Refused:
        break;
    }
    return {FileSaveAnswer::Verdict::Refused, accepted.reason};
}

void ChatSession::declineFile(quint32 id)
{
    if (m_files)
        m_files->decline(id);
}

void ChatSession::cancelFile(FileEvent::Direction direction, quint32 id)
{
    if (m_files)
        m_files->cancel(direction == FileEvent::Direction::Incoming ? TransferEvent::Direction::Incoming
                                                                    : TransferEvent::Direction::Outgoing,
                        id);
}

QString ChatSession::offeredFileName(quint32 id) const
{
    return m_files ? m_files->suggestedName(id) : QString();
}

namespace {
// What the window hears of a transfer: the rows it keeps need no more.
FileEvent fileEventOf(const TransferEvent &event)
{
    // ends() is asked before the kinds are compared, so whatever finishes a transfer is told as
    // Ended, with the note to say how. Kinds the window has no use for become Other.
    FileEvent told;
    told.direction = event.direction == TransferEvent::Direction::Incoming ? FileEvent::Direction::Incoming
                                                                            : FileEvent::Direction::Outgoing;
    told.id = event.id;
    told.name = event.name;
    told.size = event.size;
    told.percent = event.progress.percent;
    told.bytesPerSecond = event.progress.bytesPerSecond;
    told.note = event.note;
    if (event.ends())
        told.kind = FileEvent::Kind::Ended;
    else if (event.kind == TransferEvent::Kind::Offered)
        told.kind = FileEvent::Kind::Offered;
    else if (event.kind == TransferEvent::Kind::Started)
        told.kind = FileEvent::Kind::Started;
    else if (event.kind == TransferEvent::Kind::Progress)
        told.kind = FileEvent::Kind::Progress;
    else
        told.kind = FileEvent::Kind::Other;
    return told;
}
} // namespace

QString fileSizeText(qint64 bytes)
{
    return TransferNotes::sizeText(bytes);
}

void ChatSession::startFileTransfers(Connection *connection)
{
    // Holds the cell that contains the clock, not the clock itself, so setMonotonicClock() also
    // reaches links made before it. An empty cell falls back to the steady clock.
    const auto clock = [cell = m_clock] { return *cell ? (*cell)() : Connection::steadyMilliseconds(); };
    m_files = new FileTransferLink(connection, clock);
    connect(m_files, &FileTransferLink::event, this,
            [this](const TransferEvent &event) { Q_EMIT fileEvent(fileEventOf(event)); });
    // Misbehaviour in a transfer ends the whole connection, not just the transfer.
    connect(m_files, &FileTransferLink::misbehaved, connection, &Connection::end);
}

// ---------------------------------------------------------------------------------------------
// The private peer

void ChatSession::openWhenGateAllows(QPointer<Connection> connection)
{
    // A private host takes one handshake at a time, a second apart by the session's clock: a
    // caller that comes sooner waits for its greeting.
    if (!connection || !connection->isOpen() || connection != m_peer)
        return;
    // With the session's clock at 5000 and a start allowed at 5400, the timer below runs 400 ms
    // and this method is entered again. By then the caller may have left or the gate may be taken,
    // so every test is made anew.
    const qint64 at = m_gate->startAt(now());
    if (at <= now()) {
        // Marked before open(), so the gate already counts this handshake when the connection
        // begins it. The connection's secured and ended handlers release it.
        m_gate->started(now());
        connection->open();
        return;
    }
    // The clock is read again here and may have moved past `at`, so the lower bound keeps the
    // delay positive; the upper one has the gate asked again after GapMs at the latest. With the
    // connection as context, the timer does nothing once the connection is destroyed.
    QTimer::singleShot(int(qBound<qint64>(1, at - now(), HandshakeGate::GapMs)), connection,
                       [this, connection] { openWhenGateAllows(connection); });
}

qint64 ChatSession::now() const
{
    return *m_clock ? (*m_clock)() : Connection::steadyMilliseconds();
}

bool ChatSession::carriesName(const QString &name)
{
    // Judged by what CarriedText makes of the name: one that comes out empty or as nothing but
    // spaces counts as no name.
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
            [this](ClientSocket *, ClientSocket::ErrorEvent, ClientSocket::ErrorKind kind, const QString &text) {
                // `text` is captured by reference, which holds only as long as guarded() runs the
                // handler before it returns.
                guarded([this, kind, &text] { ClientSocketError(int(kind), text); });
            });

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
    GuardedHandler::run(handler, [this](const QString &text) { Q_EMIT failed(text); });
}

void ChatSession::setStatus(SessionStatus::Kind kind, const QString &address)
{
    setStatus(SessionStatus{kind, address});
}

void ChatSession::setStatus(const SessionStatus &status)
{
    // Stored before the signal, so a slot that calls status() gets the new value.
    m_status = status;
    Q_EMIT statusChanged(m_status);
}

void ChatSession::ClientSocketConnecting()
{
    setStatus(SessionStatus::Kind::Connecting, m_client->host());
}

void ChatSession::ClientSocketConnect(CustomWinSocket *socket)
{
    // Status and event go out before startConnection(), which opens the connection: whatever the
    // protocol says then appears below the line that tells of the connection.
    setStatus(SessionStatus::Kind::ConnectedTo, socket->remoteAddress());
    Q_EMIT happened(SessionEvent::of(Kind::ConnectedTo, socket->remoteAddress()));
    // A join without the private protocol is reported for this host at once. The false sets it
    // apart from the call in startConnection(), made when private mode met a host that turned out
    // to be classic.
    if (!m_private)
        m_privatePeer->noPrivacyAt(m_client->host(), false);
    startConnection(socket, false);
}

void ChatSession::ClientSocketDisconnect()
{
    setStatus(SessionStatus::Kind::Disconnected);
}

void ChatSession::ClientSocketError(int kind, const QString &text)
{
    if (m_client->isActive()) {
        // The joined conversation failed: it closes next, and its end says so.
        m_endCause = EndedBy::Lost;
        Q_EMIT happened(SessionEvent::of(Kind::JoinFailed, m_client->host()));
    } else {
        // The client never became active, so there is no conversation to end, only an attempt
        // whose failure has a kind and the system's own text.
        tellConnectFailure(kind, text);
    }
    setStatus(SessionStatus::Kind::Disconnected);
}

void ChatSession::tellConnectFailure(int kind, const QString &systemText)
{
    using Failure = SessionEvent::ConnectFailure;
    SessionEvent event = SessionEvent::of(Kind::ConnectFailed, m_client->host());
    event.port = m_port;
    event.text = systemText;
    // Filled in for every kind of failure, not only a timeout. Whole seconds only: 2500 ms would
    // give 2.
    event.seconds = std::chrono::duration_cast<std::chrono::seconds>(ClientSocket::ConnectTimeout).count();
    switch (ClientSocket::ErrorKind(kind)) {
    case ClientSocket::ErrorKind::Refused:
        event.failure = Failure::Refused;
        break;
    case ClientSocket::ErrorKind::HostNotFound:
        event.failure = Failure::HostNotFound;
        break;
    case ClientSocket::ErrorKind::TimedOut:
        event.failure = Failure::TimedOut;
        break;
    case ClientSocket::ErrorKind::NetworkUnreachable:
        event.failure = Failure::NetworkUnreachable;
        break;
    case ClientSocket::ErrorKind::NotAnAddress:
        event.failure = Failure::NotAnAddress;
        break;
    case ClientSocket::ErrorKind::None:
    case ClientSocket::ErrorKind::Other:
        event.failure = Failure::Other;
        break;
    }
    Q_EMIT happened(event);
}

void ChatSession::ServerSocketClientConnect(CustomWinSocket *socket)
{
    // Connection 0, the peer, is in no step. With 2 held, the one step notes the caller, sends it
    // the notice and closes it; with 4, one note covers connections 1 to 3 and each is closed in
    // silence. The indexes stay right during the loop because closed connections are counted until
    // the event is over.
    for (const BusyPolicy::Step &step : BusyPolicy::turnAway(m_server->activeConnections())) {
        if (step.note == BusyPolicy::Note::TurnedAway)
            Q_EMIT happened(SessionEvent::of(Kind::CallerTurnedAway, socket->remoteAddress()));
        else if (step.note == BusyPolicy::Note::ManyTurnedAway)
            Q_EMIT happened(SessionEvent::of(Kind::CallersTurnedAway));
        CustomWinSocket *caller = m_server->connection(step.connection);
        // Both protocols turn a caller away with the same stored words, before any handshake.
        if (step.notice)
            caller->sendText(BusyNotice());
        caller->close();
    }
}

void ChatSession::ServerSocketAccept(CustomWinSocket *socket)
{
    // More than one means this socket is a caller beyond the peer, which
    // ServerSocketClientConnect() deals with; it must not replace m_peer.
    if (m_server->activeConnections() != 1)
        return;
    setStatus(SessionStatus::Kind::ConnectedFrom, socket->remoteAddress());
    Q_EMIT happened(SessionEvent::of(Kind::ConnectedFrom, socket->remoteAddress()));
    Q_EMIT peerArrived();
    Connection *peer = startConnection(socket, true);
    if (m_absent)
        peer->sendNotice(WireProtocol::HostNotice::Absent);
}

void ChatSession::ServerSocketClientDisconnect(CustomWinSocket *)
{
    // The leaving socket is still counted here. So 1 means the last one goes and the host waits
    // again, while 2 means a caller that was turned away leaves and the peer stays.
    if (m_server->activeConnections() == 1)
        setStatus(SessionStatus::Kind::Listening);
}

void ChatSession::ServerSocketClientError(CustomWinSocket *socket, const QString &reason)
{
    // Any held connection can fail, and each failure is told; only the peer's own counts as the
    // loss of the conversation.
    if (m_peer && m_peer->socket() == socket)
        m_endCause = EndedBy::Lost;
    SessionEvent event = SessionEvent::of(Kind::CallerFailed, socket->remoteAddress());
    event.text = reason;
    Q_EMIT happened(event);
}

// The protocol of every new connection is chosen here, once, and kept for its life.
Connection *ChatSession::startConnection(CustomWinSocket *socket, bool asHost)
{
    // The connection reads the session's clock as it is at each reading, so a clock set later applies.
    const auto clock = [cell = m_clock] { return *cell ? (*cell)() : Connection::steadyMilliseconds(); };
    const auto role = asHost ? PrivateChannel::Role::Host : PrivateChannel::Role::Caller;
    m_privatePeer->conversationBegins();
    auto *connection = new Connection(socket, m_protocols->protocolFor(m_private, role), clock);
    // The end is put down to the peer unless something says otherwise first: a command sets
    // ThisSide and a socket error sets Lost. The closing handler below changes only this default,
    // so it does not overwrite either.
    m_endCause = EndedBy::Peer;
    m_peerAddress = socket->remoteAddress();
    // Closed by this side without a command of the user's: the protocol gave up on it (tampering,
    // silence), which is a lost connection; unless it answers the peer's goodbye.
    connect(socket, &CustomWinSocket::closing, this, [this, connection] {
        if (connection == m_peer && m_endCause == EndedBy::Peer && !connection->peerSaidGoodbye())
            m_endCause = EndedBy::Lost;
    });
    // Set before open() is called, because the handlers connected below ignore a connection that
    // is not m_peer.
    m_peer = connection;
    // The address as dialled, kept by value because a later join() changes the client's host. It
    // is empty for a host, which dialled nobody.
    const QString hostAddress = asHost ? QString() : m_client->host();
    connect(connection, &Connection::secured, this,
            [this, hostAddress](Connection *secured, const QString &code, const QByteArray &peerIdentity) {
                if (secured != m_peer)
                    return;
                // The handshake is over, so the gate can let the next one start.
                m_gate->finished();
                m_privatePeer->secured(code, peerIdentity, hostAddress);
            });
    // Connected after the handler above, and Qt calls slots in the order of connection: the
    // private peer has dealt with the identity before file transfers start.
    connect(connection, &Connection::secured, this, [this](Connection *opened) {
        if (opened == m_peer && opened->carriesFiles())
            startFileTransfers(opened);
    });
    connect(connection, &Connection::peerLine, this,
            [this, first = m_nextLine](Connection *, qint64 line, const QString &text) {
                m_nextLine = std::max(m_nextLine, first + line + 1);
                Q_EMIT peerLine(first + line, text);
            });
    // The protocol's words, as it chose them.
    connect(connection, &Connection::note, this, [this, hostAddress](Connection *, const QString &text) {
        Q_EMIT happened(SessionEvent::said(text));
        // A host verified before that now holds no private conversation: a relay may strip them.
        if (!hostAddress.isEmpty() && text == PrivateChannel::ClassicHostNote)
            m_privatePeer->noPrivacyAt(hostAddress, true);
    });
    connect(connection, &Connection::readBegins, this, &ChatSession::readBegins);
    connect(connection, &Connection::readEnds, this, &ChatSession::readEnds);
    connect(connection, &Connection::ended, this, [this](Connection *ended) {
        // Every transfer's note comes before the window hears of the end.
        if (m_files && m_files->parent() == ended)
            m_files->connectionLost();
        if (ended != m_peer)
            return;
        // Needed here as well as in secured: a caller that leaves during its handshake would
        // otherwise keep the gate taken.
        m_gate->finished();
        m_privatePeer->conversationEnded();
        // The peer left while stop() was waiting: no confirmation can come any more, so the stop
        // is finished without the timer.
        if (m_confirmationWait.isActive())
            finishStop();
        // The line the peer was writing ends here: the note goes below it.
        Q_EMIT ChatSession::ended();
        SessionEvent end = SessionEvent::of(Kind::Ended, m_peerAddress);
        end.endedBy = m_endCause;
        Q_EMIT happened(end);
    });
    // A joining side and a classic host open at once; only a private host has to pass the gate.
    // The connection returned may therefore not have begun its handshake.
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
    // Handed over before each use, so the service works in the folder chosen now, even if it was
    // another one at the last call.
    m_tor->setDataFolder(m_protocols->dataFolder());
    return m_tor->address();
}

QString ChatSession::renewOnionAddress()
{
    m_tor->setDataFolder(m_protocols->dataFolder());
    // Read before the renewal, which may change it.
    const bool published = m_tor->isPublished();
    const QString error = m_tor->renewAddress();
    if (error.isEmpty() && !published)
        Q_EMIT onionAddressChanged(QString());
    // An empty result means success. Only a renewal with nothing published is announced here, with
    // no address in the signal; the address itself comes with published(), or on asking
    // onionAddress().
    return error;
}

TorService &ChatSession::tor()
{
    return *m_tor;
}

void ChatSession::wireTor()
{
    connect(m_tor, &TorService::progressed, this, [this](int percent) {
        // Progress is shown only while hosting waits to be published or a call is being made. At
        // other times it would replace a status such as Listening or ConnectedTo.
        if ((isListening() && !m_tor->isPublished()) || (!isActive() && m_tor->isCalling()))
            setStatus(SessionStatus{SessionStatus::Kind::StartingTor, {}, percent});
    });
    connect(m_tor, &TorService::published, this, [this](const QString &address) {
        // The listener may have been stopped while Tor was still publishing; the late answer is
        // then dropped.
        if (!isListening())
            return;
        // An open peer keeps its own status, for instance when the address is published again
        // during a conversation.
        if (!m_peer || !m_peer->isOpen())
            setStatus(SessionStatus::Kind::Listening);
        SessionEvent event = SessionEvent::of(Kind::ReachableThroughTor, address);
        event.port = m_port;
        Q_EMIT happened(event);
        Q_EMIT onionAddressChanged(address);
    });
    connect(m_tor, &TorService::waiting, this, [this](int seconds) {
        setStatus(SessionStatus{SessionStatus::Kind::ConnectingThroughTor, m_client->host(), seconds});
    });
    connect(m_tor, &TorService::connected, this, [this](QTcpSocket *socket) {
        // The client socket takes over the connection Tor made, under the host name already set,
        // so the same handlers serve this conversation as a direct one.
        guarded([this, socket] { m_client->adopt(socket, m_client->host()); });
    });
    connect(m_tor, &TorService::failed, this, &ChatSession::onTorFailed);
}

bool ChatSession::joinOnion(const QString &host)
{
    // False sends join() on to the ordinary way. True means the address has been dealt with here,
    // even when it was refused and nothing was dialled.
    if (!OnionAddress::isOnion(host))
        return false;
    m_client->setHost(host.trimmed());
    if (const OnionAddress::Verdict verdict = OnionAddress::check(host); verdict != OnionAddress::Verdict::Valid) {
        // Not dialled at all: a host goes on hosting, as after any address that cannot be one.
        tellTorCallFailure(OnionAddress::reason(verdict));
        return true;
    }
    endHosting();
    // Has to come before call(): endJoining() cancels a call through Tor and would otherwise
    // cancel the new one.
    endJoining();
    // Replaces the text as typed, set above for the failure message, with the normalized form that
    // is dialled and shown.
    m_client->setHost(OnionAddress::normalized(host));
    m_tor->setDataFolder(m_protocols->dataFolder());
    setStatus(SessionStatus{SessionStatus::Kind::ConnectingThroughTor, m_client->host(), 0});
    m_tor->call(m_client->host(), quint16(m_port & 0xFFFF));
    return true;
}

void ChatSession::tellTorCallFailure(const QString &reason)
{
    SessionEvent event = SessionEvent::of(Kind::ConnectFailed, m_client->host());
    event.port = m_port;
    event.failure = SessionEvent::ConnectFailure::ThroughTor;
    event.text = reason;
    Q_EMIT happened(event);
}

void ChatSession::onTorFailed(const QString &reason)
{
    // A loopback listener exists only for Tor, so this tells such a host from one that is reached
    // directly, which goes on whatever becomes of Tor. The reason goes out before stopListening(),
    // so it stands above the end of the conversation that closing may bring.
    if (isListening() && m_server->isLoopbackOnly()) {
        // Hosting through Tor cannot go on: nobody could call in.
        SessionEvent event = SessionEvent::of(Kind::TorEnded);
        event.text = reason;
        Q_EMIT happened(event);
        stopListening();
        return;
    }
    // With no listener and no joined conversation, what failed was a call. Otherwise nothing is
    // told and the status stays that of the running session.
    if (!isActive()) {
        tellTorCallFailure(reason);
        setStatus(SessionStatus::Kind::Disconnected);
    }
}
