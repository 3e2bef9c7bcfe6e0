#pragma once

#include "steplimit.h"

#include <QByteArray>
#include <QHostAddress>

// One HTTP request to the router's web server and its answer, over a socket of its own, within a
// StepLimit and a limit on the answer's body: what a router serves (its description, a SOAP answer)
// is small, so a longer body is refused as soon as its length is announced or reached, and never
// held beyond the limit. Over IPv4 or IPv6 (a link-local router address carries its interface as
// scope); from a source address when given, for the router that lets an address ask only for itself.
class HttpExchange
{
public:
    // The header of an answer is never longer than this.
    static constexpr qsizetype HeaderLimit = 8 * 1024;

    enum class Outcome {
        Answered,     // a whole answer: `status` and `body`
        NoConnection, // refused, unreachable, or not connected before the limit
        TimedOut,     // connected, but the whole answer did not come before the limit
        TooLarge,     // the body is longer than allowed
        Malformed,    // not an HTTP answer
        Sent,         // the whole request left, and no answer was to be awaited
    };
    enum class Await { Answer, Nothing };

    HttpExchange(const QHostAddress &host, quint16 port, qsizetype bodyLimit, const QHostAddress &source = {});

    Outcome run(const QByteArray &request, const StepLimit &limit, Await await = Await::Answer);

    int status() const { return m_status; }
    const QByteArray &body() const { return m_body; }
    // This computer's address on the connection: the one the router knows us by.
    QHostAddress localAddress() const { return m_localAddress; }

private:
    // Reads the body from what has arrived: whether it is whole; sets m_outcome when it is wrong.
    bool bodyComplete(const QByteArray &received, bool closed);

    QHostAddress m_host;
    quint16 m_port;
    QHostAddress m_source;
    qsizetype m_bodyLimit;
    int m_status = 0;
    qsizetype m_headerEnd = -1;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    QByteArray m_body;
    QHostAddress m_localAddress;
    Outcome m_outcome = Outcome::Answered;
    bool m_failed = false;
};
