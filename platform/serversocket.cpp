#include "serversocket.h"

#include "applicationerror.h"
#include "customwinsocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr int ListenBacklog = 5;
}

ServerSocket::ServerSocket(QObject *parent) : QObject(parent) {}

ServerSocket::~ServerSocket()
{
    // Held connections go with their owner, gracefully and without events.
    for (CustomWinSocket *socket : std::as_const(m_connections))
        disconnect(socket, nullptr, this, nullptr);
}

void ServerSocket::setPort(int port)
{
    m_port = port;
}

int ServerSocket::port() const
{
    return m_port;
}

void ServerSocket::setActive(bool active)
{
    if (active == isActive())
        return;

    if (active) {
        auto *server = new QTcpServer(this);
        server->setListenBacklogSize(ListenBacklog);
        // QHostAddress::Any is dual stack: IPv4 callers arrive as IPv4-mapped IPv6 addresses.
        if (!server->listen(QHostAddress::Any, quint16(m_port & 0xFFFF))) {
            const QString reason = server->errorString();
            delete server;
            throw ApplicationError(reason.toStdString());
        }
        connect(server, &QTcpServer::newConnection, this, &ServerSocket::onNewConnection);
        m_server = server;
        return;
    }

    // Deactivating may happen inside an event of the listener or of a held connection, so both
    // are released later, never here.
    const QList<CustomWinSocket *> held = std::exchange(m_connections, {});
    for (CustomWinSocket *socket : held) {
        disconnect(socket, nullptr, this, nullptr);
        socket->close();
        socket->deleteLater();
    }
    QTcpServer *server = std::exchange(m_server, nullptr);
    disconnect(server, nullptr, this, nullptr);
    server->close();
    server->deleteLater();
}

bool ServerSocket::isActive() const
{
    return m_server != nullptr;
}

quint16 ServerSocket::listeningPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

int ServerSocket::activeConnections() const
{
    return int(m_connections.size());
}

CustomWinSocket *ServerSocket::connection(int index) const
{
    return m_connections.value(index);
}

void ServerSocket::onNewConnection()
{
    // A handler may deactivate the component (or start it again) while this loop runs.
    QTcpServer *const server = m_server;
    while (server && m_server == server && server->hasPendingConnections()) {
        QTcpSocket *incoming = server->nextPendingConnection();
        if (!incoming)
            break;
        auto *socket = new CustomWinSocket(incoming, this);
        connect(socket, &CustomWinSocket::readyRead, this, &ServerSocket::clientRead);
        connect(socket, &CustomWinSocket::failed, this, &ServerSocket::clientError);
        connect(socket, &CustomWinSocket::closed, this, &ServerSocket::onConnectionClosed);
        m_connections.append(socket);
        Q_EMIT clientConnect(socket);
        if (m_server == server)
            Q_EMIT accepted(socket);
    }
}

void ServerSocket::onConnectionClosed(CustomWinSocket *socket)
{
    // Still counted while its handlers run; released once the current event is over.
    Q_EMIT clientDisconnect(socket);
    if (!m_releasePending) {
        m_releasePending = true;
        QMetaObject::invokeMethod(this, &ServerSocket::releaseClosed, Qt::QueuedConnection);
    }
}

void ServerSocket::releaseClosed()
{
    m_releasePending = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->isOpen()) {
            ++it;
            continue;
        }
        (*it)->deleteLater();
        it = m_connections.erase(it);
    }
}
