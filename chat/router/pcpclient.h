#pragma once

#include "steplimit.h"

#include <QByteArray>
#include <QHostAddress>

// Asks the IPv6 gateway over PCP (RFC 6887) to let callers in to a TCP port of one of this
// computer's IPv6 addresses: a MAP request sent from that address, which a router without NAT
// answers by opening its firewall for that address and port (a pinhole). The same request with the
// same nonce extends it; with lifetime 0 it closes it. Over a UDP socket of its own; blocking,
// within a StepLimit: it runs on the port mapper's worker thread.
//
// Only answers are taken: a datagram from the gateway's address and port, of 60 to 1100 bytes in
// whole 32-bit words, version 2, the MAP answer, and our nonce, protocol and port. Anything else
// is ignored and the wait goes on. The request goes once a step: RFC 6887 waits three seconds
// before sending again, longer than a step lasts; the next renewal asks again.
class PcpClient
{
public:
    // Result codes of the protocol the worker acts on; others refuse.
    static constexpr int UnsupportedVersion = 1; // a router that speaks only NAT-PMP
    static constexpr qsizetype NonceSize = 12;

    struct Answer
    {
        enum class Status {
            Answered,   // the router let callers in; the fields below hold what it said
            Refused,    // the router answered with a result code other than success (`code`)
            NoAnswer,   // nothing fitting before the limit
            NoServer,   // nobody listens on the port (the router said so at once)
            NotSent,    // the request could not leave from the address (no longer this computer's)
        };
        Status status = Status::NoAnswer;
        int code = 0;
        quint32 lifetime = 0;
        quint16 externalPort = 0;
        QHostAddress externalAddress;
    };

    PcpClient(const QHostAddress &gateway6, quint16 port);

    // Asks for `port` of `client` (one of this computer's IPv6 addresses) to be let in for
    // `lifetime` seconds; 0 closes it.
    Answer map(const QHostAddress &client, quint16 port, quint32 lifetime, const QByteArray &nonce,
               const StepLimit &limit);

    static QByteArray newNonce();

private:
    static QByteArray mapRequest(const QHostAddress &client, quint16 port, quint32 lifetime, const QByteArray &nonce);

    QHostAddress m_gateway6;
    quint16 m_port;
};
