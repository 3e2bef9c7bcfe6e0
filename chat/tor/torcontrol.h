#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

class QTcpSocket;

// A client of tor's control port on 127.0.0.1: authenticates with the cookie file tor wrote for
// us, takes ownership of tor (tor ends when this connection ends, also when our process is killed),
// then sends commands one line each and hands every reply to the handler given with its command,
// in order. Asynchronous events ("650") come as event().
//
// Whatever tor sends is bounded: a reply larger than MaxReplyBytes, or a command without its reply
// within replyTimeout(), ends the connection with failed(), as does a lost connection.
class TorControl : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 0;           // 250 is success; 0 when no reply came (the connection ended)
        QList<QByteArray> lines;  // each line's text after its status and separator; data lines follow
        bool ok() const { return status == 250; }
        // The first line of a reply as the key=value pairs it may hold ("ServiceID=...").
        QByteArray value(const QByteArray &key) const;
    };
    using Handler = std::function<void(const Reply &)>;

    static constexpr qsizetype MaxReplyBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds ReplyTimeout{15000};

    explicit TorControl(QObject *parent = nullptr);
    ~TorControl() override;

    void setReplyTimeout(std::chrono::milliseconds timeout);

    // Connects to the control port, authenticates with the cookie at `cookieFile` (a file only its
    // owner may read), and takes ownership of tor: ready() or failed().
    void open(quint16 port, const QString &cookieFile);
    void close();
    bool isReady() const;

    // One command line, without its line end; a line with a line break in it is refused (it would
    // be two commands).
    void command(const QByteArray &line, Handler handler = {});

Q_SIGNALS:
    void ready();
    void failed(const QString &reason);
    void event(const QByteArray &line);

private:
    void onReadyRead();
    void handleLine(const QByteArray &line);
    void finishReply();
    void fail(const QString &reason);
    void armTimer();

    QTcpSocket *m_socket = nullptr;
    QTimer m_replyTimer;
    QString m_cookieFile;
    std::deque<Handler> m_pending;
    QByteArray m_buffer;
    Reply m_reply;
    qsizetype m_replyBytes = 0;
    bool m_inData = false;
    bool m_inEvent = false;
    bool m_ready = false;
};

// What a reply to GETINFO status/bootstrap-phase or a STATUS_CLIENT event says of bootstrapping:
// its PROGRESS, or -1 when the line is no bootstrap status.
int bootstrapProgress(const QByteArray &line);
