#include "ssdpsearch.h"

#include "scopedsocket.h"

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

QUrl SsdpSearch::find(const StepLimit &limit)
{
    if (m_gateway.protocol() != QAbstractSocket::IPv4Protocol
        || m_searchAddress.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    const ScopedSocket socket(SOCK_DGRAM);
    if (socket.fd() < 0)
        return {};
    const unsigned char ttl = 2;
    ::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_searchPort);
    to.sin_addr.s_addr = htonl(m_searchAddress.toIPv4Address());
    const auto send = [&] {
        for (const char *target : SearchTargets) {
            const QByteArray datagram = search(target, m_searchAddress, m_searchPort);
            ::sendto(socket.fd(), datagram.constData(), size_t(datagram.size()), 0,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
    };
    send();
    QDeadlineTimer resend(Resend);
    bool resent = false;
    char buffer[2048];
    for (;;) {
        if (limit.over())
            return {};
        if (!resent && resend.hasExpired()) {
            send();
            resent = true;
        }
        if (!limit.wait(socket.fd(), POLLIN, resent ? limit.deadline() : resend))
            continue;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t length = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0,
                                              reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (length < 0)
                break;
            if (QHostAddress(ntohl(from.sin_addr.s_addr)) != m_gateway) {
                ++m_othersAnswered;
                continue;
            }
            const QUrl url(QString::fromLatin1(location(QByteArray(buffer, length))), QUrl::StrictMode);
            if (IsGatewayUrl(url, m_gateway))
                return url;
            ++m_othersAnswered;
        }
    }
}
