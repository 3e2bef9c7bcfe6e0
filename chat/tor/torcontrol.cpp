/*
 * Speaks tor's control protocol over a local connection: it logs in with the cookie, takes
 * ownership and then carries commands. Replies bear no number, so they are matched to commands by
 * order alone, through the queue m_pending. onReadyRead() cuts the bytes into lines, handleLine()
 * sorts them into replies and events, and finishReply() hands a complete reply to the oldest
 * handler. Any breach of the protocol goes to fail(), which closes the connection, answers the
 * waiting handlers and emits failed().
 */
#include "torcontrol.h"

#include "owneronlyfile.h"
#include "secretbytes.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {
constexpr qsizetype CookieBytes = 32;
} // namespace

QByteArray TorControl::Reply::value(const QByteArray &key) const
{
    // The first matching line counts: with the key "ServiceID", the line "ServiceID=abc" gives
    // "abc". A missing key and an empty value both give an empty result.
    const QByteArray prefix = key + '=';
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

TorControl::TorControl(QObject *parent) : QObject(parent)
{
    m_replyTimer.setSingleShot(true);
    m_replyTimer.setInterval(ReplyTimeout);
    connect(&m_replyTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("Tor did not answer in time.")); });
}

TorControl::~TorControl()
{
    // The socket is a child and outlives this destructor's body; cut off here, it cannot signal
    // into an object already half gone.
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
}

void TorControl::setReplyTimeout(std::chrono::milliseconds timeout)
{
    m_replyTimer.setInterval(timeout);
}

void TorControl::open(quint16 port, const QString &cookieFile)
{
    close();
    m_cookieFile = cookieFile;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &TorControl::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this] { fail(QStringLiteral("The connection to Tor was lost.")); });
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // Read only once the connection stands, not when open() is called.
        OwnerOnlyFile::Read cookie = OwnerOnlyFile::read(m_cookieFile, CookieBytes);
        if (cookie.status != OwnerOnlyFile::Read::Status::Read || cookie.bytes.size() != CookieBytes) {
            SecretBytes::wipe(cookie.bytes);
            fail(QStringLiteral("Tor's cookie for this program could not be read."));
            return;
        }
        QByteArray line = "AUTHENTICATE " + cookie.bytes.toHex();
        SecretBytes::wipe(cookie.bytes);
        // The two commands are chained, the second sent from the first one's handler, so ready()
        // comes only after tor has accepted both.
        command(line, [this](const Reply &reply) {
            if (!reply.ok()) {
                fail(QStringLiteral("Tor refused this program's cookie."));
                return;
            }
            // From now on tor ends when this connection does, however this process ends.
            command("TAKEOWNERSHIP", [this](const Reply &owned) {
                if (!owned.ok()) {
                    fail(QStringLiteral("Tor refused to be owned by this program."));
                    return;
                }
                m_ready = true;
                Q_EMIT ready();
            });
        });
        SecretBytes::wipe(line);
    });
    // Covers the connecting too. command() does not restart a running timer, so connecting and the
    // answer to AUTHENTICATE share one timeout.
    armTimer();
    m_socket->connectToHost(QHostAddress::LocalHost, port);
}

void TorControl::close()
{
    m_replyTimer.stop();
    m_ready = false;
    // The waiting handlers are dropped without being called; fail() is the way that answers them.
    m_pending.clear();
    m_buffer.clear();
    m_reply = {};
    m_replyBytes = 0;
    m_inData = m_inEvent = false;
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

bool TorControl::isReady() const
{
    return m_ready;
}

void TorControl::command(const QByteArray &line, Handler handler)
{
    // A line break inside would make two commands out of one, and every later reply would go to
    // the wrong handler. The handler is called at once, before command() returns.
    if (!m_socket || line.contains('\r') || line.contains('\n')) {
        if (handler)
            handler(Reply{});
        return;
    }
    // An empty handler is queued as well, to keep one entry for each reply that will come.
    m_pending.push_back(std::move(handler));
    m_socket->write(line + "\r\n");
    if (!m_replyTimer.isActive())
        m_replyTimer.start();
}

void TorControl::armTimer()
{
    m_replyTimer.start();
}

void TorControl::onReadyRead()
{
    // Read in bounded steps; a line longer than a whole reply may be never ends in time.
    while (m_socket && m_socket->bytesAvailable() > 0) {
        m_buffer += m_socket->read(64 * 1024);
        qsizetype end;
        // m_socket is tested again for every line, because handleLine() may run a handler or
        // fail(), either of which can close the connection and clear the buffer.
        while (m_socket && (end = m_buffer.indexOf('\n')) >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            handleLine(line);
        }
        if (m_socket && m_buffer.size() > MaxReplyBytes) {
            fail(QStringLiteral("Tor sent a line too long to be an answer."));
            return;
        }
    }
}

void TorControl::handleLine(const QByteArray &line)
{
    m_replyBytes += line.size();
    if (m_replyBytes > MaxReplyBytes) {
        fail(QStringLiteral("Tor sent an answer too long to be one."));
        return;
    }
    if (m_inData) {
        if (line == ".") {
            m_inData = false;
            return;
        }
        // A leading dot is doubled on the wire.
        const QByteArray data = line.startsWith("..") ? line.mid(1) : line;
        // Data lines that belong to an event are left out, so they cannot slip into a reply.
        if (!m_inEvent)
            m_reply.lines.append(data);
        return;
    }
    // Three digits and a separator are the least a line can have: "250" is too short, "250 "
    // passes.
    if (line.size() < 4) {
        fail(QStringLiteral("Tor answered in a way this program does not understand."));
        return;
    }
    bool numeric = false;
    const int status = line.left(3).toInt(&numeric);
    const char separator = line.at(3);
    if (!numeric || (separator != ' ' && separator != '-' && separator != '+')) {
        fail(QStringLiteral("Tor answered in a way this program does not understand."));
        return;
    }
    const QByteArray text = line.mid(4);
    if (status == 650 || m_inEvent) {
        // Events come between replies; each line of one is passed on as it comes.
        m_inEvent = separator != ' ';
        m_inData = separator == '+';
        Q_EMIT event(text);
        m_replyBytes = 0;
        return;
    }
    // "250-ServiceID=abc" and then "250 OK" make one reply with the lines "ServiceID=abc" and
    // "OK"; the status is that of the last line.
    m_reply.status = status;
    m_reply.lines.append(text);
    if (separator == '+')
        m_inData = true;
    else if (separator == ' ')
        finishReply();
}

void TorControl::finishReply()
{
    Reply reply = std::exchange(m_reply, Reply{});
    m_replyBytes = 0;
    if (m_pending.empty()) {
        fail(QStringLiteral("Tor answered a question that was not asked."));
        return;
    }
    // Taken off the queue before it runs, since the handler may send a new command or end in
    // fail(), and must not be called twice.
    Handler handler = std::move(m_pending.front());
    m_pending.pop_front();
    // The timer watches the oldest unanswered command, so each reply gives the next one a full
    // timeout.
    if (m_pending.empty())
        m_replyTimer.stop();
    else
        m_replyTimer.start();
    if (handler)
        handler(reply);
}

void TorControl::fail(const QString &reason)
{
    if (!m_socket)
        return;
    // Moved out before close(), which empties the queue. A handler that calls fail() in turn finds
    // no socket and returns, so the first reason is the one reported.
    std::deque<Handler> pending = std::move(m_pending);
    close();
    for (Handler &handler : pending) {
        if (handler)
            handler(Reply{});
    }
    Q_EMIT failed(reason);
}

// Returns -1 for a line that tells no progress. "BOOTSTRAP PROGRESS=45" gives 45; 101 is out of
// range, and 1000 does not match, as the pattern takes at most three digits.
int bootstrapProgress(const QByteArray &line)
{
    if (!line.contains("BOOTSTRAP"))
        return -1;
    static const QRegularExpression progress(QStringLiteral(R"(\bPROGRESS=(\d{1,3})\b)"));
    const QRegularExpressionMatch match = progress.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return -1;
    const int percent = match.captured(1).toInt();
    return percent <= 100 ? percent : -1;
}
