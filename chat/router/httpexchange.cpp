/*
 * Carries out one HTTP/1.x request over its own TCP connection, with every wait bounded by the
 * caller's StepLimit. run() connects, sends the request and collects the answer in one growing
 * buffer; after each read bodyComplete() looks at the whole buffer and either stores the body,
 * asks for more or records a failure in m_failed and m_outcome. Chunked bodies go through
 * dechunk(). run() does not reset this parsing state, so each exchange needs a fresh object.
 */
#include "httpexchange.h"

#include "routersocket.h"
#include "socketaddress.h"

#include <QList>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Chunked transfer coding: "SIZE[;ext]\r\nDATA\r\n" ... "0\r\n\r\n". Whole: the decoded body;
// nullopt while more must come; `wrong` when it is no such coding or longer than `limit`.
std::optional<QByteArray> dechunk(const QByteArray &raw, qsizetype limit, bool &wrong)
{
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0) {
            // A size line may merely be cut off by the read, so more is awaited until over 64
            // bytes have come without a line end.
            wrong = raw.size() - at > 64;
            return std::nullopt;
        }
        QByteArray sizeText = raw.mid(at, lineEnd - at);
        sizeText = sizeText.left(sizeText.indexOf(';') < 0 ? sizeText.size() : sizeText.indexOf(';')).trimmed();
        bool ok = false;
        const qint64 size = sizeText.toLongLong(&ok, 16);
        // Eight hex digits reach at most 0xffffffff, so the 64-bit sums below cannot overflow.
        if (!ok || size < 0 || sizeText.size() > 8) {
            wrong = true;
            return std::nullopt;
        }
        // Judged by the announced size, before the chunk's data has arrived.
        if (body.size() + size > limit) {
            wrong = true;
            return std::nullopt;
        }
        at = lineEnd + 2;
        if (size == 0)
            return body; // trailers, if any, are not needed
        // The data and its closing CRLF must both be there. In "5\r\nhello\r\n0\r\n" the data
        // starts at 3, so 10 bytes are needed; the next size line starts at 10 and its 0 ends the
        // body.
        if (raw.size() < at + size + 2)
            return std::nullopt;
        body += raw.mid(at, size);
        at += size + 2;
    }
}
} // namespace

HttpExchange::HttpExchange(const QHostAddress &host, quint16 port, qsizetype bodyLimit, const QHostAddress &source)
    : m_host(host), m_port(port), m_source(source), m_bodyLimit(bodyLimit)
{
}

// Failures up to the end of sending give NoConnection, except a wait that runs out while sending,
// which gives TimedOut. The socket closes itself on every return, being held by a UniqueFd.
HttpExchange::Outcome HttpExchange::run(const QByteArray &request, const StepLimit &limit, Await await)
{
    sockaddr_storage server{};
    const socklen_t serverLength = SocketAddress(m_host, m_port, server);
    if (serverLength == 0)
        return Outcome::NoConnection;
    const UniqueFd socket = RouterSocket(SOCK_STREAM, server.ss_family);
    if (socket.get() < 0)
        return Outcome::NoConnection;
    // Without a source the system picks the outgoing address. With one, port 0 lets the system
    // choose the port, and a source of the other address family cannot be bound to this socket.
    if (!m_source.isNull()) {
        sockaddr_storage source{};
        const socklen_t sourceLength = SocketAddress(m_source, 0, source);
        if (sourceLength == 0 || source.ss_family != server.ss_family
            || ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&source), sourceLength) != 0)
            return Outcome::NoConnection;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&server), serverLength) != 0) {
        if (errno != EINPROGRESS)
            return Outcome::NoConnection;
        if (!limit.wait(socket.get(), POLLOUT))
            return Outcome::NoConnection;
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Outcome::NoConnection;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&local), &localLength) == 0)
        m_localAddress = AddressOf(local);

    for (qsizetype sent = 0; sent < request.size();) {
        // send() may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // program.
        const ssize_t written = ::send(socket.get(), request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Outcome::NoConnection;
        if (!limit.wait(socket.get(), POLLOUT))
            return Outcome::TimedOut;
    }
    if (await == Await::Nothing)
        return Outcome::Sent; // the router reads it after we have gone, as it reads any request

    // What may arrive: the header, the body and, when chunked, its framing.
    const qsizetype receiveLimit = HeaderLimit + m_bodyLimit + m_bodyLimit / 8 + 1024;
    QByteArray received;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (length > 0) {
            received.append(buffer, length);
            // False means either incomplete or failed, so m_failed has to be checked right after.
            if (bodyComplete(received, false))
                return Outcome::Answered;
            if (m_failed)
                return m_outcome;
            // Bounds the memory even when chunk framing keeps growing without completing a body;
            // the buffer can pass the limit by one read at most.
            if (received.size() > receiveLimit)
                return m_headerEnd < 0 ? Outcome::Malformed : Outcome::TooLarge;
            continue;
        }
        if (length == 0) {
            // The end of the stream completes a body that had neither a length nor chunks; a body
            // short of its announced length is Malformed.
            if (bodyComplete(received, true))
                return Outcome::Answered;
            return m_failed ? m_outcome : Outcome::Malformed;
        }
        if (errno == EINTR)
            continue;
        // Before the header is whole, a broken connection counts as no connection; after it, as a
        // damaged answer.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return m_headerEnd < 0 ? Outcome::NoConnection : Outcome::Malformed;
        if (!limit.wait(socket.get(), POLLIN))
            return Outcome::TimedOut;
    }
}

// Called again with the whole buffer after every read. The header is parsed once, when its blank
// line first appears, and m_headerEnd then marks it as done. The body's end is found by chunks
// first, then by Content-Length, then by the connection closing.
bool HttpExchange::bodyComplete(const QByteArray &received, bool closed)
{
    const auto fail = [this](Outcome outcome) {
        m_failed = true;
        m_outcome = outcome;
        return false;
    };
    if (m_headerEnd < 0) {
        m_headerEnd = received.indexOf("\r\n\r\n");
        if (m_headerEnd < 0)
            return received.size() > HeaderLimit ? fail(Outcome::Malformed) : false;
        if (m_headerEnd > HeaderLimit)
            return fail(Outcome::Malformed);
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. "HTTP/1.1 200 OK"
        // gives the status 200.
        const QList<QByteArray> lines = received.left(m_headerEnd).split('\n');
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        bool ok = false;
        if (statusLine.size() < 2 || !statusLine.at(0).startsWith("HTTP/1."))
            return fail(Outcome::Malformed);
        m_status = statusLine.at(1).toInt(&ok);
        if (!ok)
            return fail(Outcome::Malformed);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                m_contentLength = value.toLongLong(&ok);
                if (!ok || m_contentLength < 0)
                    return fail(Outcome::Malformed);
                // Refused from the header alone, without reading the body.
                if (m_contentLength > m_bodyLimit)
                    return fail(Outcome::TooLarge);
            } else if (name == "transfer-encoding") {
                m_chunked = value.toLower().contains("chunked");
            }
        }
    }
    // Skips the four bytes of the blank line that ends the header.
    const qsizetype bodyStart = m_headerEnd + 4;
    const qsizetype arrived = received.size() - bodyStart;
    if (m_chunked) {
        bool wrong = false;
        const std::optional<QByteArray> body = dechunk(received.mid(bodyStart), m_bodyLimit, wrong);
        if (body) {
            m_body = *body;
            return true;
        }
        // Bad framing and a body over the limit both come out as TooLarge, since dechunk() reports
        // them through the same flag.
        return wrong ? fail(Outcome::TooLarge) : false;
    }
    if (m_contentLength >= 0) {
        if (arrived < m_contentLength)
            return false;
        // Bytes beyond the announced length are left out.
        m_body = received.mid(bodyStart, m_contentLength);
        return true;
    }
    // Checked before `closed`, so a body of unknown length is stopped as soon as it passes the
    // limit.
    if (arrived > m_bodyLimit)
        return fail(Outcome::TooLarge);
    if (!closed)
        return false;
    m_body = received.mid(bodyStart);
    return true;
}
