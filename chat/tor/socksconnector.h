#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QTcpSocket;

// One call through tor's SOCKS port on 127.0.0.1: SOCKS5, no authentication, the host name handed
// to tor as it is (tor resolves it; the system's name service never sees it). The port has
// ExtendedErrors on, so tor says why an onion could not be reached.
//
// A first call to an onion may take 10-60 s (tor fetches the service's descriptor and builds two
// circuits): the whole call has a bound of its own, and "no such onion" (F0), which tor also
// answers for a service published a moment ago, is asked again within that bound. Every second of
// waiting is reported. cancel() ends the call at once with no signal.
class SocksConnector : public QObject
{
    Q_OBJECT

public:
    enum class Failure {
        NoSuchOnion,   // F0: no descriptor: the address does not exist or its host is not listening
        HostGone,      // F2 (and F1): the host published it, but does not answer any longer
        BadAddress,    // F6: tor finds the address malformed
        TimedOut,      // no connection within the bound, or tor's own timeout (06, F7)
        Refused,       // 05: nothing behind that port (another port, or the service just removed)
        TorNotRunning, // nothing answers on tor's SOCKS port
        TorFailed,     // anything else tor answered, or an answer that is no SOCKS5
    };
    Q_ENUM(Failure)

    static constexpr std::chrono::milliseconds Bound{90000};
    static constexpr std::chrono::milliseconds RetryDelay{1000};

    explicit SocksConnector(QObject *parent = nullptr);
    ~SocksConnector() override;

    // Seams for tests.
    void setBound(std::chrono::milliseconds bound);
    void setRetryDelay(std::chrono::milliseconds delay);

    // Starts a call; a call already under way is cancelled first.
    void connectTo(quint16 socksPort, const QString &host, quint16 port);
    void cancel();
    bool isBusy() const;

    // What a failure means, in plain words for a note.
    static QString reason(Failure failure);

Q_SIGNALS:
    void waiting(int seconds);
    // The connection to the host, through tor, ready for the conversation. The receiver owns it.
    void connected(QTcpSocket *socket);
    void failed(SocksConnector::Failure failure);

private:
    void attempt();
    void onReadyRead();
    void onSocketError();
    void finish(Failure failure);
    void retryOrFail(Failure failure);
    void dropSocket();

    QTcpSocket *m_socket = nullptr;
    QTimer m_deadline;
    QTimer m_retry;
    QTimer m_tick;
    QElapsedTimer m_elapsed;
    QByteArray m_host;
    QByteArray m_received;
    quint16 m_socksPort = 0;
    quint16 m_port = 0;
    enum class Step { Greeting, Reply } m_step = Step::Greeting;
    bool m_busy = false;
};
