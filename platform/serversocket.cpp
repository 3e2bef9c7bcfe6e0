#include "serversocket.h"

#include "applicationerror.h"
#include "customwinsocket.h"
#include "listenerror.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// Room for a storm of callers. With 5, as first laid out, the system dropped most of 500
// simultaneous callers before the host saw them (bench_callers); the system caps the value at its
// own limit (net.core.somaxconn on Linux).
constexpr int ListenBacklog = 4096;

#ifdef Q_OS_UNIX
// The error box says why in plain words (ListenError), so the descriptor is made here, where errno
// is still known, and handed to QTcpServer listening.
[[noreturn]] void socketFailure(const char *operation, int error, quint16 port)
{
    throw ListenError(operation, error, port);
}

// A socket listening on `port` of every address: dual stack where the system has IPv6, so that
// IPv4 callers arrive as IPv4-mapped addresses; IPv4 alone where it has not.
int listeningDescriptor(quint16 port, bool loopbackOnly)
{
    int descriptor = loopbackOnly ? -1 : ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool ipv6 = descriptor >= 0;
    if (loopbackOnly || (!ipv6 && errno == EAFNOSUPPORT))
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        socketFailure("socket", errno, port);
    auto failAndClose = [descriptor, port](const char *operation) {
        const int error = errno;
        ::close(descriptor);
        socketFailure(operation, error, port);
    };
    const int off = 0;
    const int on = 1;
    if (ipv6 && ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        failAndClose("setsockopt");
    // As QTcpServer does: a port whose last conversation is still closing can be listened on again.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        failAndClose("setsockopt");
    int bound = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        address.sin_port = htons(port);
        bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    if (bound != 0)
        failAndClose("bind");
    if (::listen(descriptor, ListenBacklog) != 0)
        failAndClose("listen");
    return descriptor;
}
#endif
} // namespace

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

void ServerSocket::setLoopbackOnly(const QString &callerName)
{
    m_callerName = callerName;
}

bool ServerSocket::isLoopbackOnly() const
{
    return !m_callerName.isEmpty();
}

void ServerSocket::setActive(bool active)
{
    if (active == isActive())
        return;

    if (active) {
        auto *server = new QTcpServer(this);
        server->setListenBacklogSize(ListenBacklog);
#ifdef Q_OS_UNIX
        const int descriptor = listeningDescriptor(quint16(m_port & 0xFFFF), !m_callerName.isEmpty());
        if (!server->setSocketDescriptor(descriptor)) {
            const QString reason = server->errorString();
            ::close(descriptor);
            delete server;
            throw ApplicationError(reason.toStdString());
        }
#else
        // QHostAddress::Any is dual stack: IPv4 callers arrive as IPv4-mapped IPv6 addresses.
        const QHostAddress any = m_callerName.isEmpty() ? QHostAddress::Any : QHostAddress::LocalHost;
        if (!server->listen(any, quint16(m_port & 0xFFFF))) {
            const QString reason = server->errorString();
            delete server;
            throw ApplicationError(reason.toStdString());
        }
#endif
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
    // QTcpServer reports each connection the moment it takes it from the system, several within
    // one event. They are handled one per event instead, as the socket layer raised them, so that
    // the connections closed while one was handled are released before the next is counted: in a
    // storm each caller then finds only the peer held, and is told that the host is busy.
    if (m_acceptPending)
        return;
    m_acceptPending = true;
    QMetaObject::invokeMethod(this, &ServerSocket::acceptOne, Qt::QueuedConnection);
}

void ServerSocket::acceptOne()
{
    m_acceptPending = false;
    // The component may have been deactivated (or started again) since this was queued.
    QTcpServer *const server = m_server;
    if (!server || !server->hasPendingConnections())
        return;
    QTcpSocket *incoming = server->nextPendingConnection();
    if (!incoming)
        return;
    auto *socket = new CustomWinSocket(incoming, this);
    if (!m_callerName.isEmpty())
        socket->setRemoteAddress(m_callerName);
    connect(socket, &CustomWinSocket::readyRead, this, &ServerSocket::clientRead);
    connect(socket, &CustomWinSocket::failed, this, &ServerSocket::clientError);
    connect(socket, &CustomWinSocket::closed, this, &ServerSocket::onConnectionClosed);
    m_connections.append(socket);
    Q_EMIT clientConnect(socket);
    if (m_server == server)
        Q_EMIT accepted(socket);
    if (m_server == server && server->hasPendingConnections())
        onNewConnection();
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
