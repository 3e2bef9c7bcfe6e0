#pragma once

#include "portmappingresult.h"
#include "routeraccess.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <functional>
#include <memory>

class PinholeClient;
class StepLimit;
class UpnpClient;

// The pinholes the router's IPv6 firewall holds for this computer while it hosts: one for the
// listening port of each global IPv6 address, opened by PCP or, where the gateway does not answer
// PCP, by UPnP's IPv6 firewall service; extended at each renewal and closed when hosting ends.
// Every request leaves from the address it is about and goes to the IPv6 gateway only. Blocking,
// each step within its own deadline and the attempt's: it lives in the port mapper's worker.
//
// A pinhole is counted as held once the router has given its answer, which is awaited even when
// the request is given up, so that the removal posted after it closes what the router made. One
// whose answer never came within the deadline is closed at once by PCP (the nonce is ours), but
// cannot be by UPnP (the router's number for it came with the answer); its lease ends it.
//
// A closing goes from the pinhole's own address, the only one the router lets ask. One that could
// not (the address is gone from this computer, the router did not answer or refused) is kept and
// asked again at every renewal, Listen and exit while its lease lasts: an address that comes back
// closes what it left open.
class PinholeKeeper
{
public:
    // The gateway's UPnP device, for its firewall service; null when none answers.
    using DeviceFinder = std::function<UpnpClient *(const StepLimit &)>;

    PinholeKeeper(const RouterAccess &access, DeviceFinder findDevice);
    ~PinholeKeeper();

    // Opens or extends a pinhole for `port` of each of `clients` and closes those of addresses no
    // longer among them; says what came of it in `result`'s IPv6 fields.
    void letIn(quint16 port, const QList<QHostAddress> &clients, const StepLimit &limit, PortMappingResult &result);
    // Closes every pinhole held within `limit`: PCP's sent without waiting for an answer, UPnP's
    // each awaited.
    void closeAll(const StepLimit &limit);
    // Asks again to close those whose closing failed, while their lease lasts (done at every
    // letIn too).
    void retryClosing(const StepLimit &limit);
    // A new attempt (a Listen, a renewal): the gateway is asked afresh whether it speaks PCP.
    void newAttempt();

private:
    enum class Via { Pcp, Upnp };
    struct Pinhole
    {
        QHostAddress client;
        Via via = Via::Pcp;
        quint16 port = 0;
        quint16 id = 0;   // the UPnP firewall's number
        QByteArray nonce; // PCP's
        QHostAddress gateway6;
        qint64 leaseEnds = 0; // on the clock
    };
    // What the router said to one address's pinhole.
    enum class Said {
        LetIn,      // opened or extended
        Unfiltered, // no firewall to open
        Refused,
        Gone,       // the router no longer knows it (restarted): to be opened anew
        Silent,     // no answer in time
        NoSuchWay,  // the gateway speaks no PCP, or has no firewall service
    };
    struct Outcome
    {
        Said said = Said::Silent;
        quint32 lifetime = 0;
        QHostAddress outside;
    };

    QHostAddress gateway6() const;
    PinholeClient *firewall(const QHostAddress &gateway6, const StepLimit &limit);
    Outcome open(const QHostAddress &client, const QHostAddress &gateway6, quint16 port, quint32 lease,
                 const StepLimit &limit, bool &pcpSilent);
    Outcome openByPcp(const QHostAddress &client, const QHostAddress &gateway6, quint16 port, quint32 lease,
                      const StepLimit &limit);
    Outcome openByUpnp(const QHostAddress &client, const QHostAddress &gateway6, quint16 port, quint32 lease,
                       const StepLimit &limit);
    Outcome extend(const Pinhole &pinhole, quint32 lease, const StepLimit &limit);
    Outcome askPcp(const Pinhole &pinhole, quint32 lease, const StepLimit &limit);
    // Whether the router was told (PCP) or agreed (UPnP); one that was not is kept to be asked again.
    bool close(const Pinhole &pinhole, const StepLimit &limit);
    void closeOrKeep(const Pinhole &pinhole, const StepLimit &limit);

    RouterAccess m_access;
    DeviceFinder m_findDevice;
    std::unique_ptr<PinholeClient> m_firewall;
    QList<Pinhole> m_pinholes;
    QList<Pinhole> m_unclosed;
    // The gateway said it speaks no PCP: not asked again in this attempt.
    bool m_noPcp = false;
};
