/*
 * Converts addresses between Qt's form and the one the socket calls take, choosing the structure
 * by address family. A family other than IPv4 or IPv6 gives length 0 one way and a null address
 * the other.
 */
#include "socketaddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

socklen_t SocketAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage)
{
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto &in = reinterpret_cast<sockaddr_in &>(storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof in;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        // Copied unswapped: these bytes are already in network order, unlike the IPv4 number
        // above.
        std::memcpy(&in6.sin6_addr, &bytes, sizeof in6.sin6_addr);
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            // A scope of "2" is used as index 2; a name is looked up, and an unknown one gives 0,
            // no interface.
            in6.sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
        }
        return sizeof in6;
    }
    return 0;
}

// The port and an IPv6 scope are not carried over.
QHostAddress AddressOf(const sockaddr_storage &storage)
{
    if (storage.ss_family == AF_INET)
        return QHostAddress(ntohl(reinterpret_cast<const sockaddr_in &>(storage).sin_addr.s_addr));
    if (storage.ss_family == AF_INET6)
        return QHostAddress(reinterpret_cast<const sockaddr_in6 &>(storage).sin6_addr.s6_addr);
    return {};
}
