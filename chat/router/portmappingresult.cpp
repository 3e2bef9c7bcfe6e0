#include "portmappingresult.h"

#include "addressclass.h"

#include <QStringList>

namespace {
QString whyUnreachable(const QHostAddress &outside)
{
    if (outside.isNull())
        return QStringLiteral("your router has no outside address of its own (your provider shares "
                              "one among many customers, or a second router stands in front)");
    const QString address = outside.toString();
    switch (ClassifyAddress(outside)) {
    case AddressClass::Shared:
        return QStringLiteral("your router's outside address %1 is shared by your provider among many "
                              "customers").arg(address);
    case AddressClass::Private:
        return QStringLiteral("your router's outside address %1 is a private one: a second router "
                              "stands in front of it").arg(address);
    default:
        return QStringLiteral("your router's outside address %1 is not one the internet reaches").arg(address);
    }
}
} // namespace

QString PortMappingNote(const PortMappingResult &result, const QList<QHostAddress> &ipv6Addresses)
{
    const QString port = QString::number(result.port);
    QString note;
    switch (result.outcome) {
    case PortMappingResult::Outcome::Forwarded:
        note = QStringLiteral("Your router forwards port %1: callers from the internet reach you at %2, "
                              "port %1.").arg(port, result.outsideAddress.toString());
        if (result.permanent)
            note += QStringLiteral(" Your router keeps this forwarding until it is removed: this program "
                                   "removes it when you stop listening or close the program.");
        break;
    case PortMappingResult::Outcome::Unreachable:
        note = QStringLiteral("Callers from the internet cannot reach this computer: %1. Ask the peer "
                              "to host instead.").arg(whyUnreachable(result.outsideAddress));
        break;
    case PortMappingResult::Outcome::Refused:
        note = QStringLiteral("Your router did not forward port %1: callers from the internet may not "
                              "reach you. Forward it in the router's settings, or ask the peer to "
                              "host.").arg(port);
        break;
    case PortMappingResult::Outcome::Lost:
        note = QStringLiteral("Your router no longer forwards port %1: callers from the internet may not "
                              "reach you. This program asks the router again from time to time; "
                              "meanwhile, the peer may host instead.").arg(port);
        break;
    case PortMappingResult::Outcome::NoAnswer:
        note = QStringLiteral("No router answered the request to forward port %1: callers from outside "
                              "your network may not reach you.").arg(port);
        break;
    }
    QStringList global;
    for (const QHostAddress &address : ipv6Addresses) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol
            && ClassifyAddress(address) == AddressClass::Public)
            global.append(address.toString());
    }
    if (!global.isEmpty())
        note += QStringLiteral(" Over IPv6 callers reach you at %1, port %2, where your router lets "
                               "them in.").arg(global.join(QStringLiteral(" or ")), port);
    return note;
}
