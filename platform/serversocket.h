#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CustomWinSocket;
class QTcpServer;

// The host side's socket component: listens on one port and holds every connection it accepts,
// in the order of acceptance, until it is closed and released.
//
// For each new connection, one per event: clientConnect() then accepted(), back to back, the new
// connection already counted. A held connection that closes (either side) raises
// clientDisconnect() while it is still counted; it is released, and stops being counted, only
// after the event in which it closed has been handled, so closing connections within one event
// never moves the others.
class ServerSocket : public QObject
{
    Q_OBJECT

public:
    explicit ServerSocket(QObject *parent = nullptr);
    ~ServerSocket() override;

    // Any integer; only its low 16 bits are used; 0 lets the system choose. Set it only while
    // inactive.
    void setPort(int port);
    int port() const;

    // true: binds to the port on every IPv4 and IPv6 address and listens with room for a storm of
    //       waiting connections, before returning; on failure throws ListenError (an
    //       ApplicationError whose text says why in plain words; it keeps the error number and
    //       the failing socket call), and stays inactive.
    //       Does nothing when already active.
    // false: closes every held connection without raising clientDisconnect(), and stops
    //       listening. Does nothing when inactive.
    void setActive(bool active);
    bool isActive() const;

    // Listening on 127.0.0.1 only, for callers that a local proxy forwards (a host reached through
    // Tor); every connection it accepts then names its peer `callerName` instead of 127.0.0.1.
    // An empty name listens on every address again. Set it only while inactive.
    void setLoopbackOnly(const QString &callerName);
    bool isLoopbackOnly() const;

    // The port actually listened on (useful after port 0), 0 when inactive.
    quint16 listeningPort() const;

    int activeConnections() const;
    // 0 is the oldest connection still held.
    CustomWinSocket *connection(int index) const;

Q_SIGNALS:
    void clientConnect(CustomWinSocket *socket);
    void accepted(CustomWinSocket *socket);
    void clientDisconnect(CustomWinSocket *socket);
    void clientRead(CustomWinSocket *socket);
    // A held connection failed (reset, failed send), with the system's text. The connection is
    // then closed and released like any other: clientDisconnect() follows at once.
    void clientError(CustomWinSocket *socket, const QString &reason);

private:
    void onNewConnection();
    void acceptOne();
    void onConnectionClosed(CustomWinSocket *socket);
    void releaseClosed();

    QTcpServer *m_server = nullptr;
    int m_port = 0;
    QString m_callerName;
    QList<CustomWinSocket *> m_connections;
    bool m_releasePending = false;
    bool m_acceptPending = false;
};
