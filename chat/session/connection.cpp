#include "connection.h"

#include "clientsocket.h"
#include "customwinsocket.h"
#include "serversocket.h"

#include <chrono>

qint64 Connection::steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Connection::Connection(CustomWinSocket *socket, std::unique_ptr<WireProtocol> protocol, Clock clock)
    : QObject(socket),
      m_socket(socket),
      m_protocol(std::move(protocol)),
      m_clock(clock ? std::move(clock) : Clock(&Connection::steadyMilliseconds))
{
    setObjectName(QStringLiteral("Connection"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Connection::onTimer);
    m_followUp.setSingleShot(true);
    m_followUp.setInterval(FollowUpMs);
    connect(&m_followUp, &QTimer::timeout, this, [this] {
        if (!m_ended)
            Q_EMIT readDue(this);
    });
    connect(socket, &CustomWinSocket::closing, this, &Connection::onClosing);
    connect(socket, &CustomWinSocket::closed, this, &Connection::onClosed);
}

Connection::~Connection() = default;

Connection *Connection::of(CustomWinSocket *socket)
{
    return socket ? socket->findChild<Connection *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

Connection *Connection::routed(const ServerSocket &server, const ClientSocket &client)
{
    // A caller turned away stays counted until the event that closed it is over; a line typed
    // meanwhile still belongs to the one peer that is open, and must not vanish.
    CustomWinSocket *open = nullptr;
    for (int i = 0; i < server.activeConnections(); ++i) {
        CustomWinSocket *held = server.connection(i);
        if (!held->isOpen())
            continue;
        if (open)
            return nullptr;
        open = held;
    }
    if (open)
        return of(open);
    return client.isActive() ? of(client.socket()) : nullptr;
}

CustomWinSocket *Connection::socket() const
{
    return m_socket;
}

void Connection::open()
{
    m_protocol->watchBacklog([socket = m_socket] { return socket ? socket->unsentBytes() : 0; });
    carryOut(m_protocol->open(m_clock()));
}

bool Connection::readWaiting(bool lineInProgressIsLast)
{
    if (m_ended || !m_socket)
        return false;
    const QByteArray bytes = m_socket->receiveText(m_protocol->maxReadBytes());
    if (bytes.size() >= m_protocol->maxReadBytes())
        m_followUp.start();
    else
        m_followUp.stop();
    return carryOut(m_protocol->receive(bytes, m_clock(), lineInProgressIsLast));
}

Connection::SentLine Connection::sendLine(const QString &userName, const QString &text)
{
    const WireProtocol::OutgoingLine out = m_protocol->encodeLine(userName, text, m_clock());
    SentLine sent;
    sent.dropped = out.dropped;
    sent.refusal = out.refusal;
    if (!out.refusal.isEmpty()) {
        sent.outcome = SendOutcome::Refused;
    } else if (!out.bytes.isEmpty()) {
        sent.shown = out.shown;
        // A connection that fails during the send closes before sendText returns.
        const bool taken = m_socket && m_socket->sendText(out.bytes) == out.bytes.size() && m_socket->isOpen();
        sent.outcome = taken ? SendOutcome::Sent : SendOutcome::Failed;
    }
    armTimer();
    return sent;
}

void Connection::sendNotice(WireProtocol::HostNotice which)
{
    if (m_socket)
        m_socket->sendText(m_protocol->notice(which));
}

bool Connection::carryOut(const WireProtocol::Events &events)
{
    bool shownLine = false;
    for (const WireProtocol::Event &event : events) {
        if (m_ended)
            break;
        switch (event.kind) {
        case WireProtocol::Event::Kind::Send:
            if (m_socket)
                m_socket->sendText(event.bytes);
            break;
        case WireProtocol::Event::Kind::Line:
            shownLine = true;
            Q_EMIT peerLine(this, event.text, event.replacesLastLine);
            break;
        case WireProtocol::Event::Kind::Note:
            Q_EMIT note(this, event.text);
            break;
        case WireProtocol::Event::Kind::End:
            if (!event.text.isEmpty())
                Q_EMIT note(this, event.text);
            // The socket says it closed; onClosed() tells the window.
            if (m_socket)
                m_socket->close();
            break;
        case WireProtocol::Event::Kind::Secured:
            Q_EMIT secured(this, event.text, event.bytes);
            break;
        }
    }
    armTimer();
    return shownLine;
}

void Connection::armTimer()
{
    const qint64 next = m_ended ? WireProtocol::NoTick : m_protocol->nextTickMs();
    if (next == WireProtocol::NoTick) {
        m_timer.stop();
        return;
    }
    m_timer.start(int(qBound(qint64(0), next - m_clock(), qint64(24) * 3600 * 1000)));
}

void Connection::onTimer()
{
    if (!m_ended)
        carryOut(m_protocol->tick(m_clock()));
}

void Connection::onClosing()
{
    if (!m_ended)
        carryOut(m_protocol->closing(m_clock()));
}

void Connection::onClosed()
{
    if (m_ended)
        return;
    // The protocol's last notes come before the window hears of the end.
    carryOut(m_protocol->closed(m_clock()));
    m_ended = true;
    m_timer.stop();
    m_followUp.stop();
    Q_EMIT ended(this);
}
