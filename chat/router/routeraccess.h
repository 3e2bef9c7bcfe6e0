#pragma once

#include <QHostAddress>
#include <QString>

#include <chrono>

// Where and how patiently the port mapper asks the router. The defaults ask the real router of
// the home network; tests point it at responders of their own on loopback, or turn it off.
struct RouterAccess
{
    // Off: never ask anything (no packet leaves the computer).
    bool enabled = true;

    // NAT-PMP. A null gateway means the system's default gateway; the port is the protocol's own.
    bool natPmp = true;
    QHostAddress natPmpGateway;
    quint16 natPmpPort = 5351;
    // A router on the home network answers in 15-25 ms; libnatpmp resends after 250 ms and again
    // 500 ms later, so one second holds the first try and two resends.
    std::chrono::milliseconds natPmpDeadline{1000};

    // UPnP-IGD. An empty root address means SSDP discovery, which never takes less than one second
    // (the library raises shorter delays to 1000 ms).
    bool upnp = true;
    QString upnpRootDescription;
    int upnpDiscoveryMilliseconds = 1000;

    // The mapping's lease, renewed at half time while hosting: a program that dies leaves its
    // mapping behind for at most this long.
    quint32 leaseSeconds = 300;

    // The window hears "no router answered" after this long: NAT-PMP's second plus discovery's
    // second plus the round trips of UPnP's requests on the home network, with room to spare.
    std::chrono::milliseconds answerDeadline{5000};

    // The defaults, or turned off when CONFABO_NO_ROUTER is set (the test suite sets it, so that
    // no test reaches the real router of the machine it runs on).
    static RouterAccess fromEnvironment();
};
