/*
 * Builds NAT-PMP requests as raw big-endian bytes and passes both kinds through one exchange,
 * which sends, waits and checks what arrives. The opcode is read back from the request's second
 * byte and decides the length expected and the fields taken from the answer. Each exchange opens
 * its own socket, and its Answer stays NoAnswer until a fitting datagram has been read.
 */
#include "natpmpclient.h"

#include "routersocket.h"

#include <QByteArray>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int AddressOpcode = 0;
constexpr int TcpOpcode = 2;
constexpr int AddressAnswerLength = 12;
constexpr int MappingAnswerLength = 16;
// The longest message the protocol has (RFC 6886, 3.1 and PCP's limit): longer is no answer.
constexpr int LongestMessage = 1100;
} // namespace

NatPmpClient::NatPmpClient(const QHostAddress &gateway, quint16 port) : m_gateway(gateway), m_port(port) {}

NatPmpClient::Answer NatPmpClient::outsideAddress(const StepLimit &limit)
{
    // Version 0 and opcode 0 make the whole request two zero bytes; the port passed here is not
    // compared for this opcode.
    return exchange(QByteArray(2, '\0'), 0, limit);
}

NatPmpClient::Answer NatPmpClient::mapTcp(quint16 port, quint32 lifetime, const StepLimit &limit)
{
    // Version and reserved bytes stay zero. The private port and the wanted outside port are the
    // same: 8080 goes out as 1F 90 at bytes 4 and 6.
    QByteArray request(12, '\0');
    request[1] = char(TcpOpcode);
    qToBigEndian<quint16>(port, request.data() + 4);
    qToBigEndian<quint16>(port, request.data() + 6);
    qToBigEndian<quint32>(lifetime, request.data() + 8);
    return exchange(request, port, limit);
}

NatPmpClient::Answer NatPmpClient::exchange(const QByteArray &request, quint16 port, const StepLimit &limit)
{
    Answer answer;
    if (m_gateway.protocol() != QAbstractSocket::IPv4Protocol)
        return answer;
    const UniqueFd socket = RouterSocket(SOCK_DGRAM);
    if (socket.get() < 0)
        return answer;
    sockaddr_in router{};
    router.sin_family = AF_INET;
    router.sin_port = htons(m_port);
    // toIPv4Address gives host byte order, while the socket address wants network order.
    router.sin_addr.s_addr = htonl(m_gateway.toIPv4Address());
    // Connected: the kernel hands over only the router's datagrams, and a router that has no
    // NAT-PMP says so at once (port unreachable).
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&router), sizeof router) != 0)
        return answer;
    const int opcode = quint8(request.at(1));
    const int expectedLength = opcode == AddressOpcode ? AddressAnswerLength : MappingAnswerLength;

    std::chrono::milliseconds resendAfter = FirstResend;
    // Due at once, so the first pass sends. With FirstResend at 250 ms, requests go out at about
    // 0, 250, 750 and 1750 ms.
    qint64 nextSend = limit.now();
    char buffer[LongestMessage + 1];
    for (;;) {
        // Sent before the limit is looked at: a removal goes out even with no time to wait.
        if (limit.now() >= nextSend) {
            // A refusal here is the router's reply to an earlier datagram. Other send errors do
            // not end the exchange: the next try comes at nextSend.
            if (::send(socket.get(), request.constData(), size_t(request.size()), 0) < 0 && errno == ECONNREFUSED)
                return answer;
            nextSend = limit.now() + resendAfter.count();
            resendAfter *= 2;
        }
        if (limit.over())
            return answer;
        // With nothing to read, the loop starts over: it sends again if that is due, and ends if
        // the limit is over.
        if (!limit.wait(socket.get(), POLLIN, nextSend))
            continue;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_TRUNC returns the datagram's full length, even beyond the buffer, so the length
            // test sees its real size.
            const ssize_t length = ::recvfrom(socket.get(), buffer, sizeof buffer, MSG_TRUNC,
                                              reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (length < 0) {
                if (errno == ECONNREFUSED)
                    return answer; // nobody listens there
                break;
            }
            // The length is tested before the bytes, so nothing left in the buffer by an earlier
            // datagram is read. A mapping answer carries 128 + 2 = 130 as its opcode.
            const bool fits = from.sin_addr.s_addr == router.sin_addr.s_addr && from.sin_port == router.sin_port
                              && length == expectedLength && buffer[0] == 0 && quint8(buffer[1]) == 128 + opcode
                              && (opcode == AddressOpcode || qFromBigEndian<quint16>(buffer + 8) == port);
            if (!fits)
                continue;
            // Set before the code is judged, so a refusal also carries the epoch.
            answer.code = qFromBigEndian<quint16>(buffer + 2);
            answer.epoch = qFromBigEndian<quint32>(buffer + 4);
            if (answer.code != 0) {
                answer.status = Answer::Status::Refused;
                return answer;
            }
            answer.status = Answer::Status::Answered;
            if (opcode == AddressOpcode) {
                answer.outsideAddress = QHostAddress(qFromBigEndian<quint32>(buffer + 8));
            } else {
                // The router may grant another port or lifetime than was asked for; both are
                // handed on as it gave them.
                answer.mappedPort = qFromBigEndian<quint16>(buffer + 10);
                answer.lifetime = qFromBigEndian<quint32>(buffer + 12);
            }
            return answer;
        }
    }
}
