#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The connection service an Internet Gateway Device's description names: the first
// WANIPConnection (version 1 or 2) or WANPPPConnection service, with its control address made
// whole against URLBase or the description's own address; and, where the device has one, its IPv6
// firewall service (WANIPv6FirewallControl), which lets callers in over IPv6.
struct IgdDescription
{
    QString serviceType;
    QUrl controlUrl;
    // Empty where the device has no IPv6 firewall service.
    QString firewallServiceType;
    QUrl firewallControlUrl;

    // nullopt when the description is no XML or names no such service.
    static std::optional<IgdDescription> parse(const QByteArray &description, const QUrl &descriptionUrl);
};
