#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

class CustomWinSocket;
class QHostAddress;
class QTcpSocket;
class QTimer;

// The joining side's socket component: one connection to a host, non-blocking, every outcome an
// event on the UI thread.
//
// setActive(true) starts an attempt and returns at once; then connecting() once the host name is
// resolved, then connected() when the connection is made, or errorOccurred(). isActive() is true
// from just before connected() until just before disconnected().
//
// An attempt that gets no answer ends after connectTimeout() with an error of kind TimedOut;
// setActive(false) ends it at once, with no error.
class ClientSocket : public QObject
{
    Q_OBJECT

public:
    enum class ErrorEvent { Lookup, Connect, Send, Receive, Disconnect, General };
    Q_ENUM(ErrorEvent)

    // Why an error came, for the user: what went wrong in words a person can act on.
    enum class ErrorKind {
        None,               // no error yet in this attempt or connection
        Refused,            // the computer answered, but nothing listens on that port
        HostNotFound,       // the name is not known to the name service
        TimedOut,           // no answer within connectTimeout()
        NetworkUnreachable, // this computer has no way to that network or host
        NotAnAddress,       // the host text is neither an address nor a host name ("1", "a:80")
        Other,              // anything else; the error's text says what
    };
    Q_ENUM(ErrorKind)

    // How long an attempt may go without an answer. The system itself gives up on a silent
    // address only after about two minutes (Linux: six SYN retransmissions, 1 + 2 + ... + 64 s);
    // a person waits far less before thinking the program hangs. 20 s lets four SYNs go out (at
    // 0, 1, 3 and 7 s) and a fifth at 15 s, with 5 s for its answer: a host that answers at all
    // on a lossy link has answered by then.
    static constexpr std::chrono::milliseconds ConnectTimeout{20000};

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

    // A connection made elsewhere (through a proxy) becomes this component's connection, as if its
    // own attempt had connected: an attempt under way is cancelled, connected() follows at once,
    // and the connection names its peer `peerName`. Nothing when already active (the socket is
    // then closed).
    void adopt(QTcpSocket *socket, const QString &peerName);

    // The connection to the host while active, otherwise nullptr.
    CustomWinSocket *socket() const;

    // The kind of the last error: valid in an errorOccurred() handler and after it; None again
    // once a new attempt starts.
    ErrorKind errorKind() const;

    // Seam for tests: how long an attempt may go without an answer; ConnectTimeout unless set.
    // Applies to attempts started after it is set.
    void setConnectTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds connectTimeout() const;

    // Whether `host` can be tried at all: an IPv4 address in four dotted parts, an IPv6
    // address (with or without brackets), or a host name whose labels are letters, digits and
    // hyphens (international names too) and whose last label is not a number.
    static bool isAddressOrHostName(const QString &host);

Q_SIGNALS:
    void connecting(ClientSocket *client);
    void connected(CustomWinSocket *socket);
    void disconnected(ClientSocket *client);
    // Every error, resolving, connecting, sending, receiving, with its kind (also errorKind()) and
    // the system's text. After an error the socket is inactive: a failed attempt ends, an
    // established connection is closed (disconnected() follows).
    void errorOccurred(ClientSocket *client, ClientSocket::ErrorEvent event, ClientSocket::ErrorKind kind,
                       const QString &text);
    void read(CustomWinSocket *socket);

private:
    void cancelAttempt();
    void startAttempt(QTcpSocket *attempt);
    void onHostFound(QTcpSocket *attempt, const QList<QHostAddress> &addresses);
    void onAttemptConnected();
    void onAttemptFailed();
    void onAttemptTimedOut(QTcpSocket *attempt);
    void failAttempt(ErrorEvent event, ErrorKind kind, const QString &text);
    void onConnectionClosed(CustomWinSocket *socket);
    void onConnectionFailed(CustomWinSocket *socket, const QString &reason);
    void reportError(ErrorEvent event, ErrorKind kind, const QString &text);

    QString m_host;
    int m_port = 0;
    std::chrono::milliseconds m_connectTimeout = ConnectTimeout;
    ErrorKind m_errorKind = ErrorKind::None;
    QTcpSocket *m_attempt = nullptr;
    QTimer *m_deadline = nullptr; // a child of m_attempt
    CustomWinSocket *m_connection = nullptr;
};
