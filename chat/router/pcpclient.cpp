/*
 * Builds a MAP request of 60 bytes, sends it once from the client's own address, and reads
 * datagrams until one settles the matter or the limit is over. Opening, extending and closing
 * share this path: the lifetime and the nonce, which the caller must keep, make the difference.
 * The status tells a request that could not leave from a port nobody listens on and from plain
 * silence.
 */
#include "pcpclient.h"

#include "routersocket.h"
#include "socketaddress.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr int Version = 2;
constexpr int MapOpcode = 1;
// Marks an answer in the opcode byte: 0x80 | 1 makes 0x81 for MAP.
constexpr int AnswerBit = 0x80;
constexpr int Tcp = 6;
// The common header and the MAP opcode's fields.
constexpr qsizetype MapLength = 24 + 36;
// The longest message the protocol allows (RFC 6887, 7).
constexpr qsizetype LongestMessage = 1100;
} // namespace

PcpClient::PcpClient(const QHostAddress &gateway6, quint16 port) : m_gateway6(gateway6), m_port(port) {}

QByteArray PcpClient::newNonce()
{
    QByteArray nonce(NonceSize, '\0');
    // Twelve bytes are filled as three 32-bit words from the system's random source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), NonceSize / 4);
    return nonce;
}

QByteArray PcpClient::mapRequest(const QHostAddress &client, quint16 port, quint32 lifetime, const QByteArray &nonce)
{
    // Starts all zero, so the reserved fields and the suggested outside address at bytes 44 to 59
    // need no writing.
    QByteArray request(MapLength, '\0');
    request[0] = char(Version);
    request[1] = char(MapOpcode);
    qToBigEndian<quint32>(lifetime, request.data() + 4);
    const Q_IPV6ADDR address = client.toIPv6Address();
    std::memcpy(request.data() + 8, &address, 16);
    // map() has already turned away a nonce of another size; the smaller length keeps the copy
    // within both buffers.
    std::memcpy(request.data() + 24, nonce.constData(), size_t(std::min<qsizetype>(nonce.size(), NonceSize)));
    request[36] = char(Tcp);
    qToBigEndian<quint16>(port, request.data() + 40);
    // The same port outside; no outside address suggested (the router's own choice, which for a
    // firewall is the address itself).
    qToBigEndian<quint16>(port, request.data() + 42);
    return request;
}

PcpClient::Answer PcpClient::map(const QHostAddress &client, quint16 port, quint32 lifetime, const QByteArray &nonce,
                                 const StepLimit &limit)
{
    Answer answer;
    // Checked before a socket is opened. The answer test compares all 12 bytes of the nonce, so a
    // shorter one must not get that far; the caller sees NoAnswer.
    if (m_gateway6.protocol() != QAbstractSocket::IPv6Protocol || client.protocol() != QAbstractSocket::IPv6Protocol
        || nonce.size() != NonceSize)
        return answer;
    const UniqueFd socket = RouterSocket(SOCK_DGRAM, AF_INET6);
    sockaddr_storage source{};
    sockaddr_storage server{};
    // Port 0 lets the system choose the source port; only the address matters here.
    const socklen_t sourceLength = SocketAddress(client, 0, source);
    const socklen_t serverLength = SocketAddress(m_gateway6, m_port, server);
    // From the address let in, as the router requires; connected, so that the kernel hands over
    // only the gateway's datagrams and a gateway without PCP says so at once (port unreachable).
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&source), sourceLength) != 0
        || ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&server), serverLength) != 0) {
        answer.status = Answer::Status::NotSent;
        return answer;
    }
    const QByteArray request = mapRequest(client, port, lifetime, nonce);
    if (::send(socket.get(), request.constData(), size_t(request.size()), 0) < 0) {
        answer.status = errno == ECONNREFUSED ? Answer::Status::NoServer : Answer::Status::NotSent;
        return answer;
    }
    char buffer[LongestMessage + 1];
    // The limit is first looked at after the send, so a request given no time still goes out and
    // returns NoAnswer. PinholeKeeper closes its PCP pinholes this way.
    while (!limit.over()) {
        if (!limit.wait(socket.get(), POLLIN))
            continue;
        for (;;) {
            // MSG_TRUNC reports the full length of a datagram longer than the buffer, so the upper
            // bound below is tested against its real size.
            const ssize_t length = ::recv(socket.get(), buffer, sizeof buffer, MSG_TRUNC);
            if (length < 0) {
                if (errno == ECONNREFUSED) {
                    answer.status = Answer::Status::NoServer;
                    return answer;
                }
                break;
            }
            // The length comes first, so the later tests read only bytes this datagram filled.
            // Lengths 60 and 64 pass, 62 does not, being no whole number of 32-bit words.
            const bool fits = length >= MapLength && length <= LongestMessage && length % 4 == 0
                              && quint8(buffer[0]) == Version && quint8(buffer[1]) == (AnswerBit | MapOpcode)
                              && std::memcmp(buffer + 24, nonce.constData(), NonceSize) == 0
                              && quint8(buffer[36]) == Tcp && qFromBigEndian<quint16>(buffer + 40) == port;
            // A router that speaks only NAT-PMP answers with its own version and code 1.
            const bool olderVersion = length >= 4 && quint8(buffer[0]) == 0
                                      && quint8(buffer[1]) == (AnswerBit | MapOpcode)
                                      && qFromBigEndian<quint16>(buffer + 2) == UnsupportedVersion;
            // Taken before `fits` is looked at, because such an answer has version 0 and may be
            // only four bytes long. Ignoring it would use up the whole limit on a router that has
            // already replied.
            if (olderVersion) {
                answer.status = Answer::Status::Refused;
                answer.code = UnsupportedVersion;
                return answer;
            }
            if (!fits)
                continue;
            // The result code is the single byte 3 here, not the two bytes NAT-PMP uses. A refusal
            // must pass the same tests as a success, nonce included.
            answer.code = quint8(buffer[3]);
            if (answer.code != 0) {
                answer.status = Answer::Status::Refused;
                return answer;
            }
            answer.status = Answer::Status::Answered;
            // What the router granted, which may differ from the request; the caller compares port
            // and lifetime. The outside address is 16 raw bytes.
            answer.lifetime = qFromBigEndian<quint32>(buffer + 4);
            answer.externalPort = qFromBigEndian<quint16>(buffer + 42);
            answer.externalAddress = QHostAddress(reinterpret_cast<const quint8 *>(buffer + 44));
            return answer;
        }
    }
    // Reached only when the limit is over, with the status still NoAnswer.
    return answer;
}
