#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CustomWinSocket;
class QHostAddress;
class QTcpSocket;

// The joining side's socket component: one connection to a host, non-blocking, every outcome an
// event on the UI thread.
//
// setActive(true) starts an attempt and returns at once; then connecting() once the host name is
// resolved, then connected() when the connection is made, or errorOccurred(). isActive() is true
// from just before connected() until just before disconnected().
class ClientSocket : public QObject
{
    Q_OBJECT

public:
    enum class ErrorEvent { Lookup, Connect, Send, Receive, Disconnect, General };
    Q_ENUM(ErrorEvent)

    explicit ClientSocket(QObject *parent = nullptr);
    ~ClientSocket() override;

    void setHost(const QString &host);
    QString host() const;

    // Any integer; only its low 16 bits reach the network. Set it only while inactive.
    void setPort(int port);
    int port() const;

    // true: starts a connection attempt to host() and port(); an attempt still pending is
    //       cancelled first, so there is never a second attempt beside it.
    // false: closes the connection, raising disconnected() before it returns; a pending attempt is
    //       cancelled silently (no late connected()); when inactive it does nothing.
    void setActive(bool active);
    bool isActive() const;
    bool isConnecting() const;

    // The connection to the host while active, otherwise nullptr.
    CustomWinSocket *socket() const;

Q_SIGNALS:
    void connecting(ClientSocket *client);
    void connected(CustomWinSocket *socket);
    void disconnected(ClientSocket *client);
    // Every error: resolving, connecting, sending, receiving. A handler that sets errorCode to 0
    // marks the error handled; otherwise unhandledError() follows with the same text. After an
    // error the socket is inactive: a failed attempt ends, an established connection is closed
    // (disconnected() follows).
    void errorOccurred(ClientSocket *client, ClientSocket::ErrorEvent event, int &errorCode,
                       const QString &text);
    void unhandledError(const QString &text);
    void read(CustomWinSocket *socket);

private:
    void cancelAttempt();
    void startAttempt(QTcpSocket *attempt);
    void onHostFound(QTcpSocket *attempt, const QList<QHostAddress> &addresses);
    void onAttemptConnected();
    void onAttemptFailed();
    void failAttempt(ErrorEvent event, const QString &text);
    void onConnectionClosed(CustomWinSocket *socket);
    void onConnectionFailed(CustomWinSocket *socket, const QString &reason);
    void reportError(ErrorEvent event, const QString &text);

    QString m_host;
    int m_port = 0;
    QTcpSocket *m_attempt = nullptr;
    CustomWinSocket *m_connection = nullptr;
};
