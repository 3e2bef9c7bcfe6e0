#pragma once

#include <QHostAddress>
#include <QList>

// What an address tells about who can reach it. A router's outside address decides whether a
// forwarded port helps at all: behind a private or shared one, another router (the provider's, or
// a second one at home) stands in front and callers from the internet never get through.
enum class AddressClass {
    Public,     // reachable from the internet
    Private,    // 10/8, 172.16/12, 192.168/16; fc00::/7
    Shared,     // 100.64/10: the provider shares one outside address among many customers
    Loopback,   // 127/8, ::1
    LinkLocal,  // 169.254/16, fe80::/10
    Unusable,   // unspecified, multicast, documentation, benchmark and reserved ranges, invalid
};

AddressClass ClassifyAddress(const QHostAddress &address);

// The global IPv6 addresses among `addresses` (those callers on the internet reach), each once, in
// order; at most `limit` of them when it is not negative.
QList<QHostAddress> GlobalIpv6Addresses(const QList<QHostAddress> &addresses, qsizetype limit = -1);
