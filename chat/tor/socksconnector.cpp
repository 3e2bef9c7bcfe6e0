/*
 * Makes one call to a host through tor's local SOCKS port, as a small state machine driven by
 * socket signals and three timers. connectTo() starts the deadline and the first attempt();
 * onReadyRead() takes the greeting's answer, sends the request and reads the reply. A call ends by
 * connected(), by failed(), or silently by cancel(). A retry opens a new socket under the same
 * deadline, and m_busy marks the call as live throughout.
 */
#include "socksconnector.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
constexpr char Socks5 = 0x05;
constexpr char NoAuthentication = 0x00;
constexpr char ConnectCommand = 0x01;
constexpr char DomainName = 0x03;
constexpr char IPv4 = 0x01;
constexpr char IPv6 = 0x04;
} // namespace

SocksConnector::SocksConnector(QObject *parent) : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(Bound);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(Failure::TimedOut); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryDelay);
    connect(&m_retry, &QTimer::timeout, this, &SocksConnector::attempt);
    m_tick.setInterval(1000);
    // Whole seconds since connectTo(), counted on through retries: 2999 ms is reported as 2.
    connect(&m_tick, &QTimer::timeout, this, [this] { Q_EMIT waiting(int(m_elapsed.elapsed() / 1000)); });
}

SocksConnector::~SocksConnector()
{
    dropSocket();
}

void SocksConnector::setBound(std::chrono::milliseconds bound)
{
    m_deadline.setInterval(bound);
}

void SocksConnector::setRetryDelay(std::chrono::milliseconds delay)
{
    m_retry.setInterval(delay);
}

void SocksConnector::connectTo(quint16 socksPort, const QString &host, quint16 port)
{
    cancel();
    m_socksPort = socksPort;
    m_host = host.toUtf8();
    m_port = port;
    m_busy = true;
    m_elapsed.start();
    // Started once for each call and not by attempt(), so all retries together share the one
    // bound.
    m_deadline.start();
    m_tick.start();
    // The request gives the name's length in a single byte, so 255 bytes of UTF-8 are the most it
    // can carry.
    if (m_host.isEmpty() || m_host.size() > 255) {
        // Queued, so that failed() reaches the caller after connectTo() has returned, as it does
        // for failures that come from the network.
        QMetaObject::invokeMethod(this, [this] { finish(Failure::BadAddress); }, Qt::QueuedConnection);
        return;
    }
    attempt();
}

void SocksConnector::cancel()
{
    m_busy = false;
    m_deadline.stop();
    m_retry.stop();
    m_tick.stop();
    dropSocket();
}

bool SocksConnector::isBusy() const
{
    return m_busy;
}

void SocksConnector::dropSocket()
{
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        // Disconnected before abort(), so that closing the socket cannot come back here as an
        // error. deleteLater() is needed because this may run inside one of the socket's own
        // signals.
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void SocksConnector::attempt()
{
    if (!m_busy)
        return;
    dropSocket();
    // An earlier attempt may have left part of a reply, which would be read as the start of this
    // one.
    m_received.clear();
    m_step = Step::Greeting;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        const char greeting[] = {Socks5, 1, NoAuthentication};
        m_socket->write(greeting, sizeof greeting);
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &SocksConnector::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SocksConnector::onSocketError);
    m_socket->connectToHost(QHostAddress::LocalHost, m_socksPort);
}

void SocksConnector::onSocketError()
{
    if (!m_socket)
        return;
    // Only a refused connection before any answer means that nothing listens on the port. An error
    // later on, such as a close in the middle of the reply, is TorFailed.
    const bool neverConnected = m_step == Step::Greeting && m_received.isEmpty()
                                && m_socket->error() == QAbstractSocket::ConnectionRefusedError;
    finish(neverConnected ? Failure::TorNotRunning : Failure::TorFailed);
}

void SocksConnector::onReadyRead()
{
    // Only as many bytes as the answer has: what follows it is the host's, and stays in the socket.
    if (m_step == Step::Greeting) {
        // The answer may come in pieces: what has arrived stays in m_received, and the next
        // readyRead asks only for the rest.
        m_received += m_socket->read(2 - m_received.size());
        if (m_received.size() < 2)
            return;
        if (m_received.at(0) != Socks5 || m_received.at(1) != NoAuthentication) {
            finish(Failure::TorFailed);
            return;
        }
        m_received.clear();
        m_step = Step::Reply;
        const char head[] = {Socks5, ConnectCommand, 0x00, DomainName};
        QByteArray request(head, sizeof head);
        request += char(m_host.size());
        request += m_host;
        // The port goes high byte first: 8080 is 0x1F90, sent as 0x1F and 0x90. With a 62-byte
        // onion name the whole request is 4 + 1 + 62 + 2 = 69 bytes.
        request += char(m_port >> 8);
        request += char(m_port & 0xFF);
        m_socket->write(request);
        if (m_socket->bytesAvailable() == 0)
            return;
    }
    // VER REP RSV ATYP, then the bound address (4 or 16 bytes, or a length and a name) and port.
    if (m_received.size() < 5) {
        m_received += m_socket->read(5 - m_received.size());
        if (m_received.size() < 5)
            return;
    }
    if (m_received.at(0) != Socks5) {
        finish(Failure::TorFailed);
        return;
    }
    const quint8 reply = quint8(m_received.at(1));
    if (reply != 0x00) {
        switch (reply) {
        case 0xF0:
            retryOrFail(Failure::NoSuchOnion);
            return;
        case 0xF1:
        case 0xF2:
            finish(Failure::HostGone);
            return;
        case 0xF3: // the rendezvous failed: a new circuit may succeed
        case 0xF7: // the introduction timed out
            retryOrFail(Failure::TimedOut);
            return;
        case 0xF6:
            finish(Failure::BadAddress);
            return;
        case 0x06:
            finish(Failure::TimedOut);
            return;
        case 0x05:
            finish(Failure::Refused);
            return;
        case 0x04:
            finish(Failure::HostGone);
            return;
        default:
            finish(Failure::TorFailed);
            return;
        }
    }
    // The length of the whole reply, head included: 10 bytes for IPv4, 22 for IPv6, and 7 plus the
    // name's length for a name. The quint8 cast keeps a length above 127 from turning negative
    // where char is signed.
    qsizetype length = 0;
    switch (m_received.at(3)) {
    case IPv4:
        length = 4 + 4 + 2;
        break;
    case IPv6:
        length = 4 + 16 + 2;
        break;
    case DomainName:
        length = 4 + 1 + quint8(m_received.at(4)) + 2;
        break;
    default:
        finish(Failure::TorFailed);
        return;
    }
    if (m_received.size() < length)
        m_received += m_socket->read(length - m_received.size());
    if (m_received.size() < length)
        return;
    // The socket is taken out of m_socket first, or cancel() would abort it. Its signals are cut
    // and its parent cleared, so that from here on it is the receiver's alone. cancel() comes
    // before the signal, so a receiver finds this object idle and may start another call.
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    cancel();
    Q_EMIT connected(socket);
}

void SocksConnector::retryOrFail(Failure failure)
{
    dropSocket();
    // Asked again only while a second call still fits in the bound.
    if (m_deadline.remainingTime() > m_retry.interval()) {
        m_retry.start();
        return;
    }
    finish(failure);
}

void SocksConnector::finish(Failure failure)
{
    // The first end of a call wins: cancel() clears m_busy, so a later failure of the same call
    // says nothing.
    if (!m_busy)
        return;
    cancel();
    Q_EMIT failed(failure);
}

QString SocksConnector::reason(Failure failure)
{
    switch (failure) {
    case Failure::NoSuchOnion:
        return QStringLiteral("Tor found no host at this address: it does not exist, or its host is not listening now.");
    case Failure::HostGone:
        return QStringLiteral("The host at this address does not answer any longer: it stopped listening or went offline.");
    case Failure::BadAddress:
        return QStringLiteral("Tor finds this onion address malformed: check it for a typo.");
    case Failure::TimedOut:
        return QStringLiteral("Tor could not reach this address in time: the host may be offline, or Tor's network slow; try again.");
    case Failure::Refused:
        return QStringLiteral("The host refused the call: it stopped listening, or listens on another port.");
    case Failure::TorNotRunning:
        return QStringLiteral("Tor is not running.");
    case Failure::TorFailed:
        return QStringLiteral("Tor could not make the connection.");
    }
    return {};
}
