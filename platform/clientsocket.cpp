#include "clientsocket.h"

#include "customwinsocket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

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
    auto *attempt = new QTcpSocket(this);
    m_attempt = attempt;
    connect(attempt, &QAbstractSocket::connected, this, &ClientSocket::onAttemptConnected);
    connect(attempt, &QAbstractSocket::errorOccurred, this, &ClientSocket::onAttemptFailed);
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
    if (QHostAddress address; address.setAddress(m_host)) {
        onHostFound(attempt, {address});
        return;
    }
    QHostInfo::lookupHost(m_host, attempt, [this, attempt](const QHostInfo &info) {
        if (attempt != m_attempt)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            failAttempt(ErrorEvent::Lookup, info.errorString());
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

void ClientSocket::cancelAttempt()
{
    if (!m_attempt)
        return;
    QTcpSocket *attempt = std::exchange(m_attempt, nullptr);
    disconnect(attempt, nullptr, this, nullptr);
    attempt->abort(); // nothing has been sent on it yet
    attempt->deleteLater();
}

void ClientSocket::onAttemptConnected()
{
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
    const ErrorEvent event =
        m_attempt->error() == QAbstractSocket::HostNotFoundError ? ErrorEvent::Lookup : ErrorEvent::Connect;
    failAttempt(event, m_attempt->errorString());
}

void ClientSocket::failAttempt(ErrorEvent event, const QString &text)
{
    QTcpSocket *attempt = std::exchange(m_attempt, nullptr);
    disconnect(attempt, nullptr, this, nullptr);
    attempt->deleteLater();
    reportError(event, text);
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
        reportError(ErrorEvent::General, reason);
}

void ClientSocket::reportError(ErrorEvent event, const QString &text)
{
    int errorCode = 1;
    Q_EMIT errorOccurred(this, event, errorCode, text);
    if (errorCode != 0)
        Q_EMIT unhandledError(text);
}
