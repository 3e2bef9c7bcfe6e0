#include "defaultgateway.h"

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>

namespace {
// A line of either table is about 150 characters; a longer one is no route and is skipped whole.
constexpr qint64 LongestLine = 1024;

// Calls `take` with the fields of each line of `routes` until it returns true or the text ends.
// The text is read in lines of at most LongestLine, so memory stays bounded whatever its length.
template<typename Take>
void forEachRoute(QIODevice &routes, Take take)
{
    for (;;) {
        // A file of /proc has no size, so atEnd() holds before the first read: read until a read
        // comes back empty.
        QByteArray line = routes.readLine(LongestLine + 1);
        if (line.isEmpty())
            return;
        if (line.size() > LongestLine && !line.endsWith('\n')) {
            // The rest of an overlong line, in bounded pieces.
            while (!line.isEmpty() && !line.endsWith('\n'))
                line = routes.readLine(LongestLine + 1);
            continue;
        }
        if (take(line.simplified().split(' ')))
            return;
    }
}
} // namespace

QHostAddress DefaultGatewayFrom(QIODevice &routes)
{
    // "Iface Destination Gateway Flags ...", addresses as eight hexadecimal digits: the kernel
    // prints the address's four bytes (network order in memory) as one number of this machine's
    // byte order. The default route has destination 0 and the gateway flag (0x2).
    QHostAddress found;
    forEachRoute(routes, [&found](const QList<QByteArray> &fields) {
        if (fields.size() < 4 || fields.at(1).size() != 8 || fields.at(2).size() != 8)
            return false;
        bool destinationOk = false;
        bool gatewayOk = false;
        bool flagsOk = false;
        const quint32 destination = fields.at(1).toUInt(&destinationOk, 16);
        const quint32 gateway = fields.at(2).toUInt(&gatewayOk, 16);
        const quint32 flags = fields.at(3).toUInt(&flagsOk, 16);
        if (!destinationOk || !gatewayOk || !flagsOk || destination != 0 || (flags & 0x2) == 0 || gateway == 0)
            return false;
        // Back to the bytes the kernel holds, which are in network order.
        uchar bytes[4];
        std::memcpy(bytes, &gateway, sizeof bytes);
        found = QHostAddress(qFromBigEndian<quint32>(bytes));
        return true;
    });
    return found;
}

QHostAddress DefaultGatewayFrom(const QByteArray &routes)
{
    QBuffer buffer;
    buffer.setData(routes);
    buffer.open(QIODevice::ReadOnly);
    return DefaultGatewayFrom(buffer);
}

QHostAddress DefaultGateway()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    return DefaultGatewayFrom(routes);
}

QHostAddress DefaultGateway6From(QIODevice &routes)
{
    // "DEST DEST_LEN SRC SRC_LEN NEXT_HOP METRIC REFCNT USE FLAGS DEVICE", addresses as 32 hex
    // digits; the default route has destination ::/0, a next hop and the gateway flag (0x2).
    // The route with the lowest metric wins, as it does for the system.
    QHostAddress best;
    quint32 bestMetric = 0;
    forEachRoute(routes, [&best, &bestMetric](const QList<QByteArray> &fields) {
        if (fields.size() < 10 || fields.at(0).size() != 32 || fields.at(4).size() != 32)
            return false;
        bool ok = false;
        const quint32 flags = fields.at(8).toUInt(&ok, 16);
        if (!ok || fields.at(0) != QByteArray(32, '0') || fields.at(1) != "00" || (flags & 0x2) == 0)
            return false;
        const QByteArray hop = QByteArray::fromHex(fields.at(4));
        if (hop.size() != 16 || hop == QByteArray(16, '\0'))
            return false;
        const quint32 metric = fields.at(5).toUInt(&ok, 16);
        if (!ok || (!best.isNull() && metric >= bestMetric))
            return false;
        QHostAddress address(reinterpret_cast<const quint8 *>(hop.constData()));
        if (address.isLinkLocal())
            address.setScopeId(QString::fromLocal8Bit(fields.at(9)));
        best = address;
        bestMetric = metric;
        return false;
    });
    return best;
}

QHostAddress DefaultGateway6From(const QByteArray &routes)
{
    QBuffer buffer;
    buffer.setData(routes);
    buffer.open(QIODevice::ReadOnly);
    return DefaultGateway6From(buffer);
}

QHostAddress DefaultGateway6()
{
    QFile routes(QStringLiteral("/proc/net/ipv6_route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    return DefaultGateway6From(routes);
}
