/*
 * Searches for the gateway's UPnP description over SSDP and hands out the addresses offered, one
 * per call of next(). The first call opens the socket and sends the search; later calls go on
 * reading from the same socket, so a caller whom one address did not serve can ask for another.
 * The list of addresses already offered keeps repeats out and bounds how many are handed out. An
 * empty URL means there is no more to be had within the limit.
 */
#include "ssdpsearch.h"

#include "routersocket.h"

#include "gatewayurl.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Gateways of both versions answer a search for the first.
const char *const SearchTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                     "urn:schemas-upnp-org:device:InternetGatewayDevice:2"};
// The search is sent again once, in case the first datagram was lost.
constexpr std::chrono::milliseconds Resend{500};

QByteArray search(const char *target, const QHostAddress &to, quint16 port)
{
    return "M-SEARCH * HTTP/1.1\r\nHOST: " + to.toString().toLatin1() + ':' + QByteArray::number(port)
           + "\r\nST: " + target + "\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n";
}

// The LOCATION of an SSDP answer ("HTTP/1.1 200 OK" and headers), or empty.
QByteArray location(const QByteArray &answer)
{
    const QList<QByteArray> lines = answer.split('\n');
    if (lines.isEmpty() || !lines.first().startsWith("HTTP/1.1 200"))
        return {};
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        // Header names are matched in any case, and only the first colon divides, so those inside
        // the URL stay in the value.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "location")
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
} // namespace

SsdpSearch::SsdpSearch(const QHostAddress &gateway, const QHostAddress &searchAddress, quint16 searchPort)
    : m_gateway(gateway), m_searchAddress(searchAddress), m_searchPort(searchPort)
{
}

void SsdpSearch::send()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_searchPort);
    to.sin_addr.s_addr = htonl(m_searchAddress.toIPv4Address());
    for (const char *target : SearchTargets) {
        const QByteArray datagram = search(target, m_searchAddress, m_searchPort);
        ::sendto(m_socket.get(), datagram.constData(), size_t(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
}

QUrl SsdpSearch::next(const StepLimit &limit)
{
    // The socket and the addresses below are IPv4 only, so any other family ends here, before a
    // packet is sent.
    if (m_gateway.protocol() != QAbstractSocket::IPv4Protocol
        || m_searchAddress.protocol() != QAbstractSocket::IPv4Protocol || m_offered.size() >= MostLocations)
        return {};
    if (!m_socket.isValid()) {
        m_socket = RouterSocket(SOCK_DGRAM);
        if (!m_socket.isValid())
            return {};
        // Multicast with a TTL of 2 can cross one router at most.
        const unsigned char ttl = 2;
        ::setsockopt(m_socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        send();
        m_resendAt = limit.now() + Resend.count();
    }
    char buffer[2048];
    for (;;) {
        // Due once in the life of the search, not once a call: begun at 10000, it is repeated at
        // the first look from 10500 on.
        if (!m_resent && limit.now() >= m_resendAt) {
            send();
            m_resent = true;
        }
        // Takes all that has already arrived before looking at the limit, so an answer waiting in
        // the socket counts even when the time is up. The socket does not block: an empty queue
        // ends the loop with an error.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t length = ::recvfrom(m_socket.get(), buffer, sizeof buffer, 0,
                                              reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (length < 0)
                break;
            // Only the sender's address is compared, not its port. Answers from others are counted
            // and passed over without ending the search.
            if (QHostAddress(ntohl(from.sin_addr.s_addr)) != m_gateway) {
                ++m_othersAnswered;
                continue;
            }
            const QUrl url(QString::fromLatin1(location(QByteArray(buffer, length))), QUrl::StrictMode);
            if (!IsGatewayUrl(url, m_gateway)) {
                ++m_othersAnswered;
                continue;
            }
            if (m_offered.contains(url))
                continue; // the same answer again (each search is sent for two versions, twice)
            m_offered.append(url);
            return url;
        }
        if (limit.over())
            return {};
        // Until the repeat is sent, the wait ends at its time, so that a silent network does not
        // hold it back to the deadline.
        limit.wait(m_socket.get(), POLLIN, m_resent ? limit.deadline() : m_resendAt);
    }
}
