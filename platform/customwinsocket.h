#pragma once

#include "uniquefd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class QTcpSocket;

// One TCP connection, either the joining side's connection to its host or one that a host holds.
// It sends and receives bytes as they are, with no framing, and tells its owner when it closes.
class CustomWinSocket : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of a connected socket and switches on TCP_NODELAY, so each line leaves as
    // its own segment.
    explicit CustomWinSocket(QTcpSocket *socket, QObject *parent = nullptr);
    ~CustomWinSocket() override;

    // Hands every byte to the connection in one call and adds nothing; returns the number of bytes
    // accepted. On a connection that is already closed it does nothing and returns 0.
    qint64 sendText(const QByteArray &text);

    // All bytes waiting on the connection at the moment of the call, possibly none.
    QByteArray receiveText();
    // At most maxBytes of them. When more are waiting, readyRead() comes again from the event
    // loop, so a peer that sends without pause never keeps other events from being handled.
    QByteArray receiveText(qint64 maxBytes);

    // The peer's address: dotted decimal for an IPv4 peer, also one that reached a dual-stack
    // listener (never "::ffff:a.b.c.d"); the usual text form for an IPv6 peer.
    QString remoteAddress() const;
    // What remoteAddress() says instead, where the address says nothing of the peer: a connection
    // through a proxy (tor on 127.0.0.1) names the peer it reaches.
    void setRemoteAddress(const QString &text);

    // How long bytes handed over may take to leave once the connection is let go: a peer that
    // stops reading would otherwise keep the connection, and its descriptors, until the program
    // ends. Enough for a goodbye across a slow, lossy link.
    static constexpr std::chrono::milliseconds LetGoLimit{15000};

    // Closes at once: no more bytes are read or sent, and closed() is raised before this returns.
    // Bytes already handed over still leave before the TCP connection ends, unless the peer has
    // not taken them within the let-go limit: then the connection is aborted. On a connection
    // already closed it does nothing.
    void close();
    // The most that waits in this connection's own buffer (DefaultReadBufferBytes unless set):
    // what one read takes, so that a flooding peer is read one bounded slice per turn.
    void setReadBufferBytes(qint64 bytes);
    // Seam for tests: the let-go limit of this connection; LetGoLimit unless set.
    void setLetGoLimit(std::chrono::milliseconds limit);

    bool isOpen() const;
    // Bytes handed over by sendText() that the system has not taken yet (0 once closed).
    qint64 unsentBytes() const;

Q_SIGNALS:
    // Bytes are waiting; receiveText() takes them. Bytes that arrived before the connection ended
    // are offered here before closed().
    void readyRead(CustomWinSocket *socket);
    // This side is closing the connection (close()): bytes handed over now still leave. Raised
    // once, before closed(), and never when the peer closed it.
    void closing(CustomWinSocket *socket);
    // The connection ended, closed by either side. Raised once. A peer that closes normally is
    // not an error: only this is raised.
    void closed(CustomWinSocket *socket);
    // The system took bytes handed over: unsentBytes() went down (also from within sendText()).
    void written(CustomWinSocket *socket);
    // The connection failed (reset by the peer, a failed send, ...), with the system's text.
    // closed() follows at once.
    void failed(CustomWinSocket *socket, const QString &reason);

private:
    void onDisconnected();
    void onErrorOccurred();
    void finish();
    void offerWaitingBytes();
    void raiseReadyReadAgain();

    QTcpSocket *m_socket;
    QString m_remoteAddress;
    UniqueFd m_probe; // a second descriptor of the connection, to tell a reset from a close
    std::chrono::milliseconds m_letGoLimit = LetGoLimit;
    bool m_open = true;
    bool m_closing = false;
    bool m_readyReadQueued = false;
};
