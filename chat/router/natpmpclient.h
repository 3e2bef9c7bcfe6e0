#pragma once

#include <QHostAddress>

#include <chrono>
#include <functional>

// Asks a router over NAT-PMP (libnatpmp) for its outside address and for TCP port mappings.
// Blocking: it runs on the port mapper's worker thread. libnatpmp on its own resends for about two
// minutes; here every request ends at its own deadline, or as soon as cancelled() says so.
//
// Answers that do not fit the question (another type, another port, bytes that are no NAT-PMP
// message) are not taken: the request is sent again and the wait goes on until the deadline.
class NatPmpClient
{
public:
    struct Answer
    {
        enum class Status {
            Answered,  // the router agreed; the fields below hold what it said
            Refused,   // the router answered with a result code other than success
            NoAnswer,  // nothing fitting before the deadline, or nobody listens on the port
            NoGateway, // no default gateway to ask
        };
        Status status = Status::NoAnswer;
        // libnatpmp's code for a refusal (NATPMP_ERR_NETWORKFAILURE: the router has no usable
        // outside address of its own).
        int code = 0;
        QHostAddress outsideAddress;
        quint16 mappedPort = 0;
        quint32 lifetime = 0;
    };

    // gateway: null for the system's default gateway. port: the router's NAT-PMP port.
    NatPmpClient(const QHostAddress &gateway, quint16 port, std::chrono::milliseconds deadline,
                 std::function<bool()> cancelled);

    Answer outsideAddress();
    // Maps the router's outside TCP port `port` to the same port here; lifetime 0 removes it.
    Answer mapTcp(quint16 port, quint32 lifetime);

private:
    Answer exchange(bool addressRequest, quint16 port, quint32 lifetime);

    QHostAddress m_gateway;
    quint16 m_port;
    std::chrono::milliseconds m_deadline;
    std::function<bool()> m_cancelled;
};
