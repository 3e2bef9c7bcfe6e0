#include "customwinsocket.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// The most that waits in the connection's own buffer. What else the peer sends stays with the
// system, whose buffers hold the peer back once they are full: a flooding peer costs bounded memory.
// 64 KiB: four chunks of a file per read of the system, not one in two reads.
constexpr qint64 ReadBufferBytes = 64 * 1024;

// A dual-stack listener sees an IPv4 caller as ::ffff:a.b.c.d; the user knows it as a.b.c.d.
QString addressText(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            return QHostAddress(v4).toString();
    }
    return address.toString();
}

// Qt reports a connection reset by the peer as RemoteHostClosedError, the same as a normal
// close, and has closed its descriptor by then. A second descriptor of the same connection
// keeps it open long enough to ask the system which of the two it was; it is closed together
// with the socket, so the end of the connection is not delayed.
UniqueFd openProbe(const QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0)
        return UniqueFd(::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0));
#else
    Q_UNUSED(socket);
#endif
    return UniqueFd();
}

bool wasReset(int probe)
{
#ifdef Q_OS_LINUX
    tcp_info info{};
    socklen_t length = sizeof info;
    return probe >= 0 && ::getsockopt(probe, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
        && info.tcpi_state == TCP_CLOSE; // a peer's FIN leaves it in CLOSE_WAIT instead
#else
    Q_UNUSED(probe);
    return false;
#endif
}

QString resetText()
{
#ifdef Q_OS_LINUX
    return QString::fromLocal8Bit(std::strerror(ECONNRESET));
#else
    return QStringLiteral("Connection reset by peer");
#endif
}

// Makes the socket's close a reset: the system drops what it still holds for the peer at once,
// instead of keeping it on the peer's behalf, and the peer learns that the connection is gone.
void resetOnClose(QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
    const linger noLinger{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
#else
    Q_UNUSED(socket);
#endif
}

// Leaves the socket to finish by itself: bytes already handed over still leave, then it ends
// the connection and deletes itself. When it is ending already (an error, the peer's close),
// Qt completes that on its own; otherwise it is asked to end gracefully, and a peer that does not
// take the last bytes within `limit` has the connection aborted, so that it cannot keep the
// socket and its descriptors until the program ends.
void letGo(QTcpSocket *socket, QObject *owner, UniqueFd probe, bool endIt, std::chrono::milliseconds limit)
{
    QObject::disconnect(socket, nullptr, owner, nullptr);
    socket->setParent(nullptr);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return; // the probe goes with this call
    }
    auto heldProbe = std::make_shared<UniqueFd>(std::move(probe));
    const auto release = [socket, heldProbe] {
        heldProbe->reset();
        socket->deleteLater();
    };
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, release);
    if (endIt) {
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            return;
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, socket, [socket, release] {
            QObject::disconnect(socket, &QAbstractSocket::disconnected, socket, nullptr);
            resetOnClose(socket);
            socket->abort();
            release();
        });
        deadline->start(limit);
        return;
    }
    // Qt closes a socket after an error itself; should it not, the connection is dead anyway.
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->abort();
        },
        Qt::QueuedConnection);
}

} // namespace

CustomWinSocket::CustomWinSocket(QTcpSocket *socket, QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_remoteAddress(addressText(socket->peerAddress())),
      m_probe(openProbe(socket))
{
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(ReadBufferBytes);
    connect(m_socket, &QIODevice::readyRead, this, [this] {
        if (m_open)
            Q_EMIT readyRead(this);
    });
    connect(m_socket, &QIODevice::bytesWritten, this, [this] {
        if (m_open)
            Q_EMIT written(this);
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, &CustomWinSocket::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &CustomWinSocket::onErrorOccurred);
    // A socket handed over after it has already ended would never say so; say it from the
    // event loop.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &CustomWinSocket::onDisconnected, Qt::QueuedConnection);
}

CustomWinSocket::~CustomWinSocket()
{
    if (m_socket)
        letGo(m_socket, this, std::move(m_probe), true, m_letGoLimit);
}

qint64 CustomWinSocket::sendText(const QByteArray &text)
{
    if (!m_open || text.isEmpty())
        return 0;
    const qint64 accepted = m_socket->write(text);
    // Handed to the system now, so that each send leaves as its own segment. A failure found
    // here closes the connection before this returns.
    if (accepted > 0)
        m_socket->flush();
    return qMax<qint64>(accepted, 0);
}

QByteArray CustomWinSocket::receiveText()
{
    if (!m_open)
        return {};
    return m_socket->readAll();
}

QByteArray CustomWinSocket::receiveText(qint64 maxBytes)
{
    if (!m_open)
        return {};
    QByteArray taken = m_socket->read(qMax<qint64>(maxBytes, 0));
    if (m_socket->bytesAvailable() > 0 && !m_readyReadQueued) {
        m_readyReadQueued = true;
        QMetaObject::invokeMethod(this, &CustomWinSocket::raiseReadyReadAgain, Qt::QueuedConnection);
    }
    return taken;
}

void CustomWinSocket::raiseReadyReadAgain()
{
    m_readyReadQueued = false;
    if (m_open && m_socket->bytesAvailable() > 0)
        Q_EMIT readyRead(this);
}

QString CustomWinSocket::remoteAddress() const
{
    return m_remoteAddress;
}

void CustomWinSocket::setRemoteAddress(const QString &text)
{
    m_remoteAddress = text;
}

void CustomWinSocket::close()
{
    if (!m_open || m_closing)
        return;
    m_closing = true;
    Q_EMIT closing(this);
    if (!m_open)
        return; // the last bytes failed to leave, and the connection has ended already
    m_open = false;
    letGo(std::exchange(m_socket, nullptr), this, std::move(m_probe), true, m_letGoLimit);
    Q_EMIT closed(this);
}

bool CustomWinSocket::isOpen() const
{
    return m_open;
}

void CustomWinSocket::setReadBufferBytes(qint64 bytes)
{
    m_socket->setReadBufferSize(bytes);
}

void CustomWinSocket::setLetGoLimit(std::chrono::milliseconds limit)
{
    m_letGoLimit = limit;
}

qint64 CustomWinSocket::unsentBytes() const
{
    return m_open && m_socket ? m_socket->bytesToWrite() : 0;
}

void CustomWinSocket::onDisconnected()
{
    finish();
}

// What the peer sent before it closed is still read before the end is told; a handler that takes
// nothing ends the offer.
void CustomWinSocket::offerWaitingBytes()
{
    for (qint64 waiting = m_socket->bytesAvailable(); waiting > 0 && m_open;) {
        Q_EMIT readyRead(this);
        if (!m_open)
            return;
        const qint64 left = m_socket->bytesAvailable();
        if (left >= waiting)
            return;
        waiting = left;
    }
}

void CustomWinSocket::onErrorOccurred()
{
    if (!m_open)
        return;
    QString reason;
    if (m_socket->error() != QAbstractSocket::RemoteHostClosedError)
        reason = m_socket->errorString();
    else if (wasReset(m_probe.get()))
        reason = resetText();
    else
        return; // the peer's normal close: disconnected() follows and is all there is to tell
    // Closed before anyone hears of it, so no handler touches a socket that Qt is tearing down.
    m_open = false;
    letGo(std::exchange(m_socket, nullptr), this, std::move(m_probe), false, m_letGoLimit);
    Q_EMIT failed(this, reason);
    Q_EMIT closed(this);
}

// The connection ended by itself (the peer's close): Qt has completed that already.
void CustomWinSocket::finish()
{
    if (!m_open)
        return;
    offerWaitingBytes();
    if (!m_open)
        return; // closed by a handler of the last bytes
    m_open = false;
    letGo(std::exchange(m_socket, nullptr), this, std::move(m_probe), false, m_letGoLimit);
    Q_EMIT closed(this);
}
