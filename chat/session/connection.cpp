/*
 * Drives one peer conversation by passing socket events, timer ticks and user lines to a
 * WireProtocol and acting on what it returns. Bytes read, ticks and the socket's closing signals
 * each yield a list of events that carryOut() works through in order, while user lines and file
 * frames are encoded and sent directly. Either way the timer is then set again from the protocol's
 * next tick. Closing is asked of the socket, and its closed signal leads to onClosed(), which
 * marks the conversation ended and tells listeners last.
 */
#include "connection.h"

#include "customwinsocket.h"

#include <chrono>

qint64 Connection::steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An empty clock is replaced here, so the other methods call m_clock unchecked. The budget's start
// time is read through m_clock, which therefore has to stay declared before m_budget.
Connection::Connection(CustomWinSocket *socket, std::unique_ptr<WireProtocol> protocol, Clock clock)
    : QObject(socket),
      m_socket(socket),
      m_protocol(std::move(protocol)),
      m_clock(clock ? std::move(clock) : Clock(&Connection::steadyMilliseconds)),
      m_budget(m_clock())
{
    setObjectName(QStringLiteral("Connection"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Connection::onTimer);
    m_followUp.setSingleShot(true);
    m_followUp.setInterval(FollowUpMs);
    connect(&m_followUp, &QTimer::timeout, this, &Connection::readWaiting);
    connect(socket, &CustomWinSocket::readyRead, this, &Connection::readWaiting);
    connect(socket, &CustomWinSocket::closing, this, &Connection::onClosing);
    connect(socket, &CustomWinSocket::written, this, [this] { Q_EMIT written(this); });
    connect(socket, &CustomWinSocket::closed, this, &Connection::onClosed);
}

Connection::~Connection() = default;

CustomWinSocket *Connection::socket() const
{
    return m_socket;
}

bool Connection::isOpen() const
{
    return !m_ended && m_socket && m_socket->isOpen();
}

void Connection::open()
{
    // The socket holds no more than one read of the protocol's: one bounded slice per turn.
    if (m_socket)
        m_socket->setReadBufferBytes(m_protocol->maxReadBytes());
    // The callback holds its own guarded pointer, so it reports 0 once the socket is gone.
    m_protocol->watchBacklog([socket = m_socket] { return socket ? socket->unsentBytes() : 0; });
    carryOut(m_protocol->open(m_clock()));
}

void Connection::readWaiting()
{
    if (m_ended || m_flooded || !m_socket)
        return;
    const QByteArray bytes = m_socket->receiveText(m_protocol->maxReadBytes());
    // A full slice may have left bytes behind, so the follow-up timer guarantees another read. A
    // shorter one cancels it; when that later read finds nothing, the protocol still gets the
    // empty slice.
    if (bytes.size() >= m_protocol->maxReadBytes())
        m_followUp.start();
    else
        m_followUp.stop();
    Q_EMIT readBegins();
    const bool shown = carryOut(m_protocol->receive(bytes, m_clock()));
    Q_EMIT readEnds(shown);
}

SentLine Connection::sendLine(const QString &userName, const QString &text)
{
    const WireProtocol::OutgoingLine out = m_protocol->encodeLine(userName, text, m_clock());
    SentLine sent;
    sent.dropped = out.dropped;
    sent.refusal = out.refusal;
    // With neither a refusal nor bytes to send, the outcome keeps its default.
    if (!out.refusal.isEmpty()) {
        sent.outcome = SentLine::Outcome::Refused;
    } else if (!out.bytes.isEmpty()) {
        sent.shown = out.shown;
        // A connection that fails during the send closes before sendText returns.
        const bool taken = m_socket && m_socket->sendText(out.bytes) == out.bytes.size() && m_socket->isOpen();
        // A partial send counts as Failed, as does a socket that is no longer open afterwards.
        sent.outcome = taken ? SentLine::Outcome::Sent : SentLine::Outcome::Failed;
    }
    armTimer();
    return sent;
}

void Connection::sendNotice(WireProtocol::HostNotice which)
{
    if (m_socket)
        m_socket->sendText(m_protocol->notice(which));
}

int Connection::fileFramesVersion() const
{
    return m_protocol->fileFramesVersion();
}

bool Connection::carriesFiles() const
{
    return m_protocol->carriesFiles();
}

bool Connection::sendTransferFrame(const QByteArray &frame)
{
    if (!isOpen())
        return false;
    const QByteArray bytes = m_protocol->encodeTransfer(frame, m_clock());
    const bool taken = !bytes.isEmpty() && m_socket && m_socket->sendText(bytes) == bytes.size();
    // A frame that ended the conversation (its output bound) is told by tick(), at once.
    armTimer();
    return taken;
}

qint64 Connection::unsentBytes() const
{
    return m_socket ? m_socket->unsentBytes() : 0;
}

// Takes the same path as an end the protocol asks for. The note must not be empty: carryOut()
// records an End without text as the peer's goodbye.
void Connection::end(const QString &note)
{
    if (m_ended)
        return;
    carryOut({WireProtocol::Event::end(note)});
}

bool Connection::carryOut(const WireProtocol::Events &events)
{
    bool shownLine = false;
    for (const WireProtocol::Event &event : events) {
        // Sending or closing can run onClosed() before returning, so the end is checked again
        // ahead of each event.
        if (m_ended)
            break;
        switch (event.kind) {
        case WireProtocol::Event::Kind::Send:
            if (m_socket)
                m_socket->sendText(event.bytes);
            break;
        case WireProtocol::Event::Kind::Line:
            if (m_flooded)
                break;
            // A line comes with its whole text so far, so the budget is charged what m_growth
            // makes of the size, not the size itself.
            if (!m_budget.take(m_growth.grown(event.lineNumber, event.text.size()), m_clock())) {
                // Not shown: the page keeps what came before, and the note says why it ends.
                m_flooded = true;
                Q_EMIT note(this, PeerTextBudget::EndedNote);
                if (m_socket)
                    m_socket->close();
                break;
            }
            shownLine = true;
            Q_EMIT peerLine(this, event.lineNumber, event.text);
            break;
        case WireProtocol::Event::Kind::Note:
            Q_EMIT note(this, event.text);
            break;
        case WireProtocol::Event::Kind::End:
            if (!event.text.isEmpty())
                Q_EMIT note(this, event.text);
            else
                m_peerSaidGoodbye = true;
            // The socket says it closed; onClosed() tells the session.
            if (m_socket)
                m_socket->close();
            break;
        case WireProtocol::Event::Kind::Secured:
            Q_EMIT secured(this, event.text, event.bytes);
            break;
        case WireProtocol::Event::Kind::Transfer:
            Q_EMIT transferFrame(this, event.bytes);
            break;
        }
    }
    armTimer();
    return shownLine;
}

// The protocol names a point on m_clock, which becomes a delay: a tick due at 5000 when the clock
// reads 4200 starts 800 ms, and an overdue one starts 0. The cap of 86,400,000 ms fits an int;
// waking early only runs tick() and arms again.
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
    // The protocol's last notes come before the session hears of the end.
    carryOut(m_protocol->closed(m_clock()));
    // Set only now, because carryOut() skips every event once it is true. The timers are stopped
    // afterwards since carryOut() may just have armed one.
    m_ended = true;
    m_timer.stop();
    m_followUp.stop();
    Q_EMIT ended(this);
}
