#pragma once

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

// What asking the router to forward the listening port came to.
struct PortMappingResult
{
    enum class Outcome {
        Forwarded,   // the router forwards the port from its outside address
        Unreachable, // the router's outside address is none the internet reaches: no mapping helps
        Refused,     // a router answered but forwards nothing
        NoAnswer,    // no router answered in time
        Lost,        // the router forwarded the port, but a renewal found it no longer does
    };
    Outcome outcome = Outcome::NoAnswer;
    quint16 port = 0;
    // What the router named; null when it named nothing.
    QHostAddress outsideAddress;
    // "NAT-PMP" or "UPnP" for a forwarded port.
    QString method;
    // The lease the router granted, in seconds; 0 with `permanent` for a router that keeps
    // mappings until they are removed.
    quint32 lifetime = 0;
    bool permanent = false;
    // A renewal found that the router restarted (NAT-PMP's epoch went back) and asked afresh.
    bool routerRestarted = false;

    // What the router's IPv6 firewall said to letting callers in to the port.
    enum class Ipv6 {
        Unasked,      // no firewall to ask, no global IPv6 address, or no answer in time
        LetIn,        // it opened a pinhole for each address in ipv6LetIn
        Unfiltered,   // its firewall is off: nothing stops callers
        NotLetIn,     // it refused
        NoLongerLetIn // it let them in, but a renewal found it no longer does
    };
    Ipv6 ipv6 = Ipv6::Unasked;
    QList<QHostAddress> ipv6LetIn;
    // The pinholes' lease, in seconds.
    quint32 ipv6Lifetime = 0;
    // Pinholes whose closing failed (their address gone, or no answer) are to be asked again
    // while their lease lasts.
    bool ipv6ClosingPending = false;
};
Q_DECLARE_METATYPE(PortMappingResult)

// The grey note that tells the host what to give the peer. ipv6Addresses: this computer's global
// IPv6 addresses, which callers reach with no mapping where the router lets them in; named unless
// the router let callers in to some of them (ipv6LetIn), which are named instead.
QString PortMappingNote(const PortMappingResult &result, const QList<QHostAddress> &ipv6Addresses);
