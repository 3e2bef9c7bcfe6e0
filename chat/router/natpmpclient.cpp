#include "natpmpclient.h"

#include <arpa/inet.h>
#include <natpmp.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks whether it has been cancelled.
constexpr milliseconds CancelCheck{50};

class Session
{
public:
    explicit Session(natpmp_t &p) : m_p(p) {}
    ~Session() { closenatpmp(&m_p); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

private:
    natpmp_t &m_p;
};

// The router's own result codes, as libnatpmp hands them on (-49 to -53).
bool isRouterResultCode(int code)
{
    return code <= NATPMP_ERR_UNDEFINEDERROR && code >= NATPMP_ERR_OUTOFRESOURCES;
}
} // namespace

NatPmpClient::NatPmpClient(const QHostAddress &gateway, quint16 port, milliseconds deadline,
                           std::function<bool()> cancelled)
    : m_gateway(gateway), m_port(port), m_deadline(deadline), m_cancelled(std::move(cancelled))
{
}

NatPmpClient::Answer NatPmpClient::outsideAddress()
{
    return exchange(true, 0, 0);
}

NatPmpClient::Answer NatPmpClient::mapTcp(quint16 port, quint32 lifetime)
{
    return exchange(false, port, lifetime);
}

NatPmpClient::Answer NatPmpClient::exchange(bool addressRequest, quint16 port, quint32 lifetime)
{
    Answer answer;
    natpmp_t p{};
    const int opened = m_gateway.isNull()
                           ? initnatpmp(&p, 0, 0)
                           : initnatpmp(&p, 1, htonl(m_gateway.toIPv4Address()));
    if (opened < 0) {
        answer.status = opened == NATPMP_ERR_CANNOTGETGATEWAY ? Answer::Status::NoGateway
                                                              : Answer::Status::NoAnswer;
        return answer;
    }
    const Session session(p);
    if (m_port != NATPMP_PORT) {
        // libnatpmp always talks to the protocol's port; a responder elsewhere gets the socket
        // pointed at it (same gateway address, so libnatpmp's check of the sender still holds).
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = p.gateway;
        if (::connect(p.s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
            return answer;
    }
    const auto send = [&] {
        return addressRequest ? sendpublicaddressrequest(&p)
                              : sendnewportmappingrequest(&p, NATPMP_PROTOCOL_TCP, port, port, lifetime);
    };
    if (send() < 0)
        return answer;

    const auto deadline = Clock::now() + m_deadline;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline || m_cancelled())
            return answer;
        timeval untilResend{};
        getnatpmprequesttimeout(&p, &untilResend);
        const milliseconds resend = std::chrono::duration_cast<milliseconds>(
            std::chrono::seconds(untilResend.tv_sec) + std::chrono::microseconds(untilResend.tv_usec));
        const milliseconds wait = std::clamp(
            std::min({resend, CancelCheck, std::chrono::duration_cast<milliseconds>(deadline - now)}),
            milliseconds(1), CancelCheck);
        timeval timeout{0, static_cast<suseconds_t>(wait.count() * 1000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(p.s, &readable);
        ::select(p.s + 1, &readable, nullptr, nullptr, &timeout);

        natpmpresp_t response{};
        const int read = readnatpmpresponseorretry(&p, &response);
        if (read == NATPMP_TRYAGAIN)
            continue;
        if (read == NATPMP_ERR_RECVFROM || read == NATPMP_ERR_NOGATEWAYSUPPORT)
            return answer; // nobody listens there (the router refused the datagram), or it gave up
        if (read < 0 && isRouterResultCode(read)) {
            answer.status = Answer::Status::Refused;
            answer.code = read;
            return answer;
        }
        if (read >= 0) {
            const bool fits =
                addressRequest ? response.type == NATPMP_RESPTYPE_PUBLICADDRESS
                               : response.type == NATPMP_RESPTYPE_TCPPORTMAPPING
                                     && response.pnu.newportmapping.privateport == port;
            if (fits) {
                answer.status = Answer::Status::Answered;
                if (addressRequest) {
                    answer.outsideAddress = QHostAddress(ntohl(response.pnu.publicaddress.addr.s_addr));
                } else {
                    answer.mappedPort = response.pnu.newportmapping.mappedpublicport;
                    answer.lifetime = response.pnu.newportmapping.lifetime;
                }
                return answer;
            }
        }
        // Junk, or an answer to another question: ask again and wait on.
        if (!p.has_pending_request && send() < 0)
            return answer;
    }
}
