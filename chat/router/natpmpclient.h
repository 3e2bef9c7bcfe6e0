#pragma once

#include "steplimit.h"

#include <QHostAddress>

#include <chrono>

// Asks a router over NAT-PMP (RFC 6886) for its outside address and for TCP port mappings, over a
// UDP socket of its own. Blocking, within a StepLimit: it runs on the port mapper's worker thread.
//
// Only answers are taken: a datagram from the router's address and port, of the exact length of the
// answer asked for, version 0, the answer's opcode and, for a mapping, our private port. Anything
// else is ignored and the wait goes on; the request is sent again on the RFC's schedule (after
// 250 ms, then twice as long each time), never because of what arrived.
class NatPmpClient
{
public:
    static constexpr std::chrono::milliseconds FirstResend{250};
    // Result codes of the protocol.
    static constexpr int NotAuthorized = 2;
    static constexpr int NetworkFailure = 3; // the router has no usable outside address of its own

    struct Answer
    {
        enum class Status {
            Answered, // the router agreed; the fields below hold what it said
            Refused,  // the router answered with a result code other than success (`code`)
            NoAnswer, // nothing fitting before the limit, or nobody listens on the port
        };
        Status status = Status::NoAnswer;
        int code = 0;
        // Seconds since the router's mappings were last lost (its "epoch"): a smaller figure than
        // time allows tells that the router restarted.
        quint32 epoch = 0;
        QHostAddress outsideAddress;
        quint16 mappedPort = 0;
        quint32 lifetime = 0;
    };

    NatPmpClient(const QHostAddress &gateway, quint16 port);

    Answer outsideAddress(const StepLimit &limit);
    // Maps the router's outside TCP port `port` to the same port here; lifetime 0 removes it.
    Answer mapTcp(quint16 port, quint32 lifetime, const StepLimit &limit);

private:
    Answer exchange(const QByteArray &request, quint16 port, const StepLimit &limit);

    QHostAddress m_gateway;
    quint16 m_port;
};
