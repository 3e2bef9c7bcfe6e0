#pragma once

#include "routerclock.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

// Where and how patiently the port mapper asks the router. The defaults ask the real router of
// the home network, the default gateway and nobody else; tests point it at responders of their
// own on loopback, or turn it off. Every wait and every size has its figure here.
struct RouterAccess
{
    // Off: never ask anything (no packet leaves the computer).
    bool enabled = true;

    // What every figure below is measured on: the computer's clock, or one a test moves.
    std::shared_ptr<const RouterClock> clock = RouterClock::system();

    // The router: null means the system's default gateway. Only this address is ever asked, over
    // NAT-PMP and over UPnP.
    QHostAddress gateway;

    // NAT-PMP, on the protocol's own port. A router on the home network answers in 15-25 ms; the
    // request is sent again after 250 ms and 500 ms later, so one second holds three tries.
    bool natPmp = true;
    quint16 natPmpPort = 5351;
    std::chrono::milliseconds natPmpDeadline{1000};

    // UPnP-IGD. The search goes to the SSDP group; the gateway answers within a second (it is
    // asked to answer within one, "MX: 1"), and the answer from the gateway ends the search at
    // once. An empty root address means that search; tests name the description instead.
    bool upnp = true;
    QHostAddress ssdpAddress{QStringLiteral("239.255.255.250")};
    quint16 ssdpPort = 1900;
    QString upnpRootDescription;
    std::chrono::milliseconds discoveryDeadline{1500};
    // A router's description is a few KiB, its answers far less: anything longer is refused.
    qsizetype descriptionLimit = 64 * 1024;
    qsizetype answerLimit = 16 * 1024;
    std::chrono::milliseconds descriptionDeadline{2000};
    std::chrono::milliseconds soapDeadline{2000};

    // IPv6: the router's firewall is asked to let callers in to the listening port of each of this
    // computer's global IPv6 addresses (at most pinholeAddressLimit), over IPv6 from that address
    // to the IPv6 gateway: by PCP first (one datagram; its own port, answered within a second on
    // the home network), then by UPnP's IPv6 firewall service where the gateway's device has one.
    // Null gateway6 means the system's IPv6 default gateway where `gateway` is null too (nothing
    // is asked over IPv6 when only `gateway` is named). Tests name the addresses to let in
    // (loopback) instead of the computer's own.
    bool pinholes = true;
    QHostAddress gateway6;
    QList<QHostAddress> pinholeClients;
    int pinholeAddressLimit = 4;
    bool pcp = true;
    quint16 pcpPort = 5351;
    std::chrono::milliseconds pcpDeadline{1000};

    // The lease asked for, of the mapping and of each pinhole; the router may grant a shorter one,
    // which is renewed at half time while hosting: a program that dies leaves its mapping behind
    // for at most this long.
    quint32 leaseSeconds = 300;
    // A removal (Disconnect, a new Listen, exit) as a whole: the mapping first, then every
    // pinhole. NAT-PMP's and PCP's removals need no answer and go at once; UPnP's each wait for
    // theirs, within this. A pinhole not closed by then is asked again while its lease lasts.
    std::chrono::milliseconds removalDeadline{1500};

    // After the router stopped forwarding the port, it is asked again this often.
    std::chrono::milliseconds retryInterval{60000};

    // The whole attempt, whatever the router sends or withholds: the window hears "no router
    // answered" after this long. NAT-PMP's second plus discovery plus the round trips of UPnP's
    // requests on the home network, with room to spare.
    std::chrono::milliseconds answerDeadline{5000};

    // The defaults, or turned off when CONFABO_NO_ROUTER is set (the test suite sets it, so that
    // no test reaches the real router of the machine it runs on).
    static RouterAccess fromEnvironment();
};
