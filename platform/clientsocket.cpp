#include "clientsocket.h"

#include "customwinsocket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace {

// An address typed in digits: IPv4 in its four dotted parts only (the system would also take
// "1" as 0.0.0.1 and "127.1" as 127.0.0.1, which no one means), or IPv6, also in brackets.
std::optional<QHostAddress> literalAddress(const QString &host)
{
    static const QRegularExpression dottedQuad(QStringLiteral(R"(^\s*\d{1,3}(\.\d{1,3}){3}\s*$)"));
    QHostAddress address;
    if (host.contains(QLatin1Char(':'))) {
        QString text = host.trimmed();
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
            text = text.mid(1, text.size() - 2);
        if (address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol)
            return address;
        return std::nullopt;
    }
    if (dottedQuad.match(host).hasMatch() && address.setAddress(host))
        return address;
    return std::nullopt;
}

// A host name as the name service takes it: labels of letters, digits, hyphens and underscores,
// 1 to 63 characters each, 253 in all, an optional final dot, international names in their ASCII
// form; the last label is not a number (that would be a mistyped address).
bool isHostName(const QString &host)
{
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return false;
    const QByteArray ace = QUrl::toAce(name);
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_-]{1,63}$"));
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    const QStringList labels = QString::fromLatin1(ace).split(QLatin1Char('.'));
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return !number.match(labels.last()).hasMatch();
}

ClientSocket::ErrorKind kindOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ClientSocket::ErrorKind::Refused;
    case QAbstractSocket::HostNotFoundError:
        return ClientSocket::ErrorKind::HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return ClientSocket::ErrorKind::TimedOut;
    case QAbstractSocket::NetworkError: // the network, or the host, is unreachable
        return ClientSocket::ErrorKind::NetworkUnreachable;
    default:
        return ClientSocket::ErrorKind::Other;
    }
}

} // namespace

ClientSocket::ClientSocket(QObject *parent) : QObject(parent) {}

ClientSocket::~ClientSocket()
{
    // The connection goes with its owner, gracefully and without events.
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    if (m_attempt)
        disconnect(m_attempt, nullptr, this, nullptr);
}

void ClientSocket::setHost(const QString &host)
{
    m_host = host;
}

QString ClientSocket::host() const
{
    return m_host;
}

void ClientSocket::setPort(int port)
{
    m_port = port;
}

int ClientSocket::port() const
{
    return m_port;
}

void ClientSocket::setActive(bool active)
{
    if (!active) {
        cancelAttempt();
        if (m_connection)
            m_connection->close(); // raises disconnected() through onConnectionClosed
        return;
    }
    if (m_connection)
        return;

    cancelAttempt();
    m_errorKind = ErrorKind::None;
    auto *attempt = new QTcpSocket(this);
    m_attempt = attempt;
    connect(attempt, &QAbstractSocket::connected, this, &ClientSocket::onAttemptConnected);
    connect(attempt, &QAbstractSocket::errorOccurred, this, &ClientSocket::onAttemptFailed);
    // The whole attempt, name lookup included, has its time; the timer goes with the attempt.
    // A precise timer never fires early.
    m_deadline = new QTimer(attempt);
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, [this, attempt] { onAttemptTimedOut(attempt); });
    m_deadline->start(m_connectTimeout);
    // Started from the event loop, so that every outcome comes as an event after this returns.
    // The attempt is the context: one cancelled and already gone never starts.
    QMetaObject::invokeMethod(
        attempt, [this, attempt] { startAttempt(attempt); }, Qt::QueuedConnection);
}

// The host is resolved here rather than by QTcpSocket, so that connecting() comes before the
// connection is begun: a handler that cancels the attempt there leaves no connection behind.
void ClientSocket::startAttempt(QTcpSocket *attempt)
{
    if (attempt != m_attempt)
        return;
    if (const std::optional<QHostAddress> address = literalAddress(m_host)) {
        onHostFound(attempt, {*address});
        return;
    }
    if (!isHostName(m_host)) {
        failAttempt(ErrorEvent::Lookup, ErrorKind::NotAnAddress, QStringLiteral("Not an address or host name"));
        return;
    }
    QHostInfo::lookupHost(m_host, attempt, [this, attempt](const QHostInfo &info) {
        if (attempt != m_attempt)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            // A name service that cannot be asked (no network) is not a name that is unknown.
            const ErrorKind kind = info.error() == QHostInfo::UnknownError ? ErrorKind::Other : ErrorKind::HostNotFound;
            failAttempt(ErrorEvent::Lookup, kind, info.errorString());
            return;
        }
        onHostFound(attempt, info.addresses());
    });
}

void ClientSocket::onHostFound(QTcpSocket *attempt, const QList<QHostAddress> &addresses)
{
    Q_EMIT connecting(this);
    if (attempt != m_attempt)
        return; // cancelled by a handler
    const auto port = quint16(m_port & 0xFFFF);
    if (addresses.size() == 1)
        attempt->connectToHost(addresses.first(), port);
    else
        attempt->connectToHost(m_host, port); // tries each address in turn; the name is cached
}

void ClientSocket::adopt(QTcpSocket *socket, const QString &peerName)
{
    if (m_connection) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    cancelAttempt();
    m_errorKind = ErrorKind::None;
    m_host = peerName;
    auto *connection = new CustomWinSocket(socket, this);
    connection->setRemoteAddress(peerName);
    connect(connection, &CustomWinSocket::readyRead, this, &ClientSocket::read);
    connect(connection, &CustomWinSocket::failed, this, &ClientSocket::onConnectionFailed);
    connect(connection, &CustomWinSocket::closed, this, &ClientSocket::onConnectionClosed);
    m_connection = connection;
    Q_EMIT connected(connection);
}

bool ClientSocket::isActive() const
{
    return m_connection != nullptr;
}

bool ClientSocket::isConnecting() const
{
    return m_attempt != nullptr;
}

CustomWinSocket *ClientSocket::socket() const
{
    return m_connection;
}

ClientSocket::ErrorKind ClientSocket::errorKind() const
{
    return m_errorKind;
}

void ClientSocket::setConnectTimeout(std::chrono::milliseconds timeout)
{
    m_connectTimeout = timeout;
}

std::chrono::milliseconds ClientSocket::connectTimeout() const
{
    return m_connectTimeout;
}

bool ClientSocket::isAddressOrHostName(const QString &host)
{
    return literalAddress(host).has_value() || isHostName(host);
}

void ClientSocket::cancelAttempt()
{
    if (!m_attempt)
        return;
    QTcpSocket *attempt = std::exchange(m_attempt, nullptr);
    m_deadline = nullptr; // goes with the attempt
    disconnect(attempt, nullptr, this, nullptr);
    attempt->abort(); // nothing has been sent on it yet
    attempt->deleteLater();
}

void ClientSocket::onAttemptConnected()
{
    delete std::exchange(m_deadline, nullptr);
    QTcpSocket *attempt = std::exchange(m_attempt, nullptr);
    disconnect(attempt, nullptr, this, nullptr);
    auto *connection = new CustomWinSocket(attempt, this);
    connect(connection, &CustomWinSocket::readyRead, this, &ClientSocket::read);
    connect(connection, &CustomWinSocket::failed, this, &ClientSocket::onConnectionFailed);
    connect(connection, &CustomWinSocket::closed, this, &ClientSocket::onConnectionClosed);
    m_connection = connection;
    Q_EMIT connected(connection);
}

void ClientSocket::onAttemptFailed()
{
    const QAbstractSocket::SocketError error = m_attempt->error();
    const ErrorEvent event = error == QAbstractSocket::HostNotFoundError ? ErrorEvent::Lookup : ErrorEvent::Connect;
    failAttempt(event, kindOf(error), m_attempt->errorString());
}

void ClientSocket::onAttemptTimedOut(QTcpSocket *attempt)
{
    if (attempt != m_attempt)
        return;
    disconnect(attempt, nullptr, this, nullptr);
    attempt->abort(); // no late handshake after the user has been told
    failAttempt(ErrorEvent::Connect, ErrorKind::TimedOut,
                QStringLiteral("No answer within %1 ms").arg(m_connectTimeout.count()));
}

void ClientSocket::failAttempt(ErrorEvent event, ErrorKind kind, const QString &text)
{
    QTcpSocket *attempt = std::exchange(m_attempt, nullptr);
    m_deadline = nullptr; // goes with the attempt
    disconnect(attempt, nullptr, this, nullptr);
    attempt->deleteLater();
    reportError(event, kind, text);
}

void ClientSocket::onConnectionClosed(CustomWinSocket *socket)
{
    if (socket != m_connection)
        return;
    m_connection = nullptr;
    socket->deleteLater();
    Q_EMIT disconnected(this);
}

void ClientSocket::onConnectionFailed(CustomWinSocket *socket, const QString &reason)
{
    // The connection closes right after this, which raises disconnected().
    if (socket == m_connection)
        reportError(ErrorEvent::General, ErrorKind::Other, reason);
}

void ClientSocket::reportError(ErrorEvent event, ErrorKind kind, const QString &text)
{
    m_errorKind = kind;
    Q_EMIT errorOccurred(this, event, kind, text);
}
