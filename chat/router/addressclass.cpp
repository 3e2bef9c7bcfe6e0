/*
 * Sorts an IP address by who can reach it. ClassifyAddress() hands IPv4 to classify4(), which
 * walks a table of ranges, and IPv6 to classify6(), which tests the bytes itself and passes
 * IPv4-mapped addresses on to classify4(). GlobalIpv6Addresses() filters a list through the same
 * classification. Nothing here keeps state between calls.
 */
#include "addressclass.h"


#include <array>

namespace {

// Bits of `network` below the prefix must be zero, or no address matches. prefixLength must be 1
// to 32: 0 would make classify4() shift by 32, which is undefined.
struct Range4
{
    quint32 network;
    int prefixLength;
    AddressClass addressClass;
};

constexpr quint32 v4(int a, int b, int c, int d)
{
    return (quint32(a) << 24) | (quint32(b) << 16) | (quint32(c) << 8) | quint32(d);
}

// Checked in order; the first range that holds the address decides.
constexpr std::array Ranges4{
    Range4{v4(0, 0, 0, 0), 8, AddressClass::Unusable},
    Range4{v4(10, 0, 0, 0), 8, AddressClass::Private},
    Range4{v4(100, 64, 0, 0), 10, AddressClass::Shared},
    Range4{v4(127, 0, 0, 0), 8, AddressClass::Loopback},
    Range4{v4(169, 254, 0, 0), 16, AddressClass::LinkLocal},
    Range4{v4(172, 16, 0, 0), 12, AddressClass::Private},
    Range4{v4(192, 0, 0, 0), 24, AddressClass::Unusable},
    Range4{v4(192, 0, 2, 0), 24, AddressClass::Unusable},
    Range4{v4(192, 168, 0, 0), 16, AddressClass::Private},
    Range4{v4(198, 18, 0, 0), 15, AddressClass::Unusable},
    Range4{v4(198, 51, 100, 0), 24, AddressClass::Unusable},
    Range4{v4(203, 0, 113, 0), 24, AddressClass::Unusable},
    Range4{v4(224, 0, 0, 0), 3, AddressClass::Unusable}, // multicast, reserved, broadcast
};

AddressClass classify4(quint32 address)
{
    for (const Range4 &range : Ranges4) {
        const quint32 mask = ~quint32(0) << (32 - range.prefixLength);
        if ((address & mask) == range.network)
            return range.addressClass;
    }
    return AddressClass::Public;
}

AddressClass classify6(const Q_IPV6ADDR &address)
{
    const auto byte = [&address](int i) { return quint8(address[i]); };
    bool allZeroBefore15 = true;
    for (int i = 0; i < 15; ++i)
        allZeroBefore15 = allZeroBefore15 && byte(i) == 0;
    if (allZeroBefore15 && byte(15) == 1)
        return AddressClass::Loopback;
    if (allZeroBefore15 && byte(15) == 0)
        return AddressClass::Unusable;
    bool mapped = byte(10) == 0xff && byte(11) == 0xff;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && byte(i) == 0;
    if (mapped)
        return classify4((quint32(byte(12)) << 24) | (quint32(byte(13)) << 16) | (quint32(byte(14)) << 8) | byte(15));
    // The mask keeps the top two bits of the second byte, so fe80 to febf match.
    if (byte(0) == 0xfe && (byte(1) & 0xc0) == 0x80)
        return AddressClass::LinkLocal;
    // Dropping the lowest bit lets both fc and fd match.
    if ((byte(0) & 0xfe) == 0xfc)
        return AddressClass::Private;
    // This range lies inside 2000::/3, so it must be tested before the Public case below.
    if (byte(0) == 0x20 && byte(1) == 0x01 && byte(2) == 0x0d && byte(3) == 0xb8)
        return AddressClass::Unusable; // documentation
    // Global unicast is 2000::/3; everything else is multicast or not handed out.
    if ((byte(0) & 0xe0) == 0x20)
        return AddressClass::Public;
    return AddressClass::Unusable;
}

} // namespace

AddressClass ClassifyAddress(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return classify4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol:
        return classify6(address.toIPv6Address());
    default:
        // A null address ends here too.
        return AddressClass::Unusable;
    }
}

QList<QHostAddress> GlobalIpv6Addresses(const QList<QHostAddress> &addresses, qsizetype limit)
{
    QList<QHostAddress> global;
    for (const QHostAddress &address : addresses) {
        // Tested before each append: a limit of 0 gives an empty list, a negative one never stops
        // the loop.
        if (limit >= 0 && global.size() >= limit)
            break;
        if (address.protocol() == QAbstractSocket::IPv6Protocol && ClassifyAddress(address) == AddressClass::Public
            && !global.contains(address))
            global.append(address);
    }
    return global;
}
