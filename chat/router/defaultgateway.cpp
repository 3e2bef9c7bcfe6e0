#include "defaultgateway.h"

#include <QFile>
#include <QList>
#include <QtEndian>

QHostAddress DefaultGateway()
{
    // /proc/net/route: "Iface Destination Gateway Flags ...", addresses in hexadecimal, in the
    // machine's byte order; the default route has destination 0 and the gateway flag (0x2).
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    routes.readLine(); // the heading
    for (int line = 0; line < 1024 && !routes.atEnd(); ++line) {
        const QList<QByteArray> fields = routes.readLine(1024).simplified().split(' ');
        if (fields.size() < 4)
            continue;
        bool ok = false;
        const quint32 destination = fields.at(1).toUInt(&ok, 16);
        const quint32 flags = fields.at(3).toUInt(nullptr, 16);
        const quint32 gateway = fields.at(2).toUInt(nullptr, 16);
        if (!ok || destination != 0 || (flags & 0x2) == 0 || gateway == 0)
            continue;
        // In memory the address is in network order; read back as a number it is little-endian here.
        return QHostAddress(qFromBigEndian(qToLittleEndian(gateway)));
    }
    return {};
}

QHostAddress DefaultGateway6From(const QByteArray &routes)
{
    // "DEST DEST_LEN SRC SRC_LEN NEXT_HOP METRIC REFCNT USE FLAGS DEVICE", addresses as 32 hex
    // digits; the default route has destination ::/0, a next hop and the gateway flag (0x2).
    // The route with the lowest metric wins, as it does for the system.
    QHostAddress best;
    quint32 bestMetric = 0;
    const QList<QByteArray> lines = routes.left(256 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields.at(0).size() != 32 || fields.at(4).size() != 32)
            continue;
        bool ok = false;
        const quint32 flags = fields.at(8).toUInt(&ok, 16);
        if (!ok || fields.at(0) != QByteArray(32, '0') || fields.at(1) != "00" || (flags & 0x2) == 0)
            continue;
        const QByteArray hop = QByteArray::fromHex(fields.at(4));
        if (hop.size() != 16 || hop == QByteArray(16, '\0'))
            continue;
        const quint32 metric = fields.at(5).toUInt(&ok, 16);
        if (!ok || (!best.isNull() && metric >= bestMetric))
            continue;
        QHostAddress address(reinterpret_cast<const quint8 *>(hop.constData()));
        if (address.isLinkLocal())
            address.setScopeId(QString::fromLocal8Bit(fields.at(9)));
        best = address;
        bestMetric = metric;
    }
    return best;
}

QHostAddress DefaultGateway6()
{
    QFile routes(QStringLiteral("/proc/net/ipv6_route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    // Read until a line comes empty: a file of /proc has no size, so atEnd() holds before the first read.
    QByteArray text;
    for (int line = 0; line < 4096; ++line) {
        const QByteArray read = routes.readLine(1024);
        if (read.isEmpty())
            break;
        text += read;
    }
    return DefaultGateway6From(text);
}
