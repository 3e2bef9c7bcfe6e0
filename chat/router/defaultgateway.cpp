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
