#pragma once

#include "routeraccess.h"
#include "soapcall.h"
#include "steplimit.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

// Asks the router's IPv6 firewall (UPnP's WANIPv6FirewallControl) to let callers in to a TCP port
// of one of this computer's addresses: a pinhole, with a lease, renewed and removed by its number.
// A router lets an address ask only for itself, so every request leaves from the address it is
// about and goes over IPv6 to the IPv6 gateway, at the port and path of the firewall service that
// the IPv4 gateway's description names. Blocking, each request within soapDeadline and the
// attempt's limit; runs on the port mapper's worker thread.
class PinholeClient
{
public:
    // UPnP error codes the worker acts on; other codes refuse.
    static constexpr int FirewallDisabled = 702;
    static constexpr int NoSuchEntry = 704;
    // A lease is one second to one day.
    static constexpr quint32 LongestLease = 86400;

    PinholeClient(const RouterAccess &access, const QHostAddress &gateway6, const QUrl &controlUrl,
                  const QString &serviceType);

    QHostAddress gateway6() const { return m_gateway6; }

    struct Opened
    {
        int code = -1; // 0, a UPnP error code, or SoapReply::NoAnswer
        quint16 id = 0; // the router's number for the pinhole, when code is 0
    };
    Opened open(const QHostAddress &client, quint16 port, quint32 leaseSeconds, const StepLimit &attempt);
    int update(const QHostAddress &client, quint16 id, quint32 leaseSeconds, const StepLimit &attempt);
    int close(const QHostAddress &client, quint16 id, const StepLimit &attempt);

    static quint32 leaseFor(quint32 leaseSeconds);

private:
    // An action of the firewall service, from `client`.
    SoapReply call(const QHostAddress &client, const QString &action,
                   const QList<std::pair<QString, QString>> &arguments, const StepLimit &attempt);

    RouterAccess m_access;
    QHostAddress m_gateway6;
    QUrl m_controlUrl;
    QString m_serviceType;
};
