#pragma once

#include "pinholekeeper.h"
#include "portmappingresult.h"
#include "routeraccess.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class StepLimit;
class UpnpClient;

// The port mapper's worker: lives on its own thread, where it may wait on the router's sockets,
// and does one request at a time in the order they were posted. Every wait ends by the request's
// deadline or its step's (StepLimit). It alone knows what the router holds for us: a mapping asked
// for is counted as held from the moment the request leaves, so the removal posted after it
// (Disconnect, exit, a deadline passed) takes it away, whether its answer came or not.
//
// `current` is the number of the port mapper's newest request; a request that is no longer the
// newest stops at its next step, except that the answer to a mapping request is still awaited.
class PortMappingWorker : public QObject
{
    Q_OBJECT

public:
    PortMappingWorker(const RouterAccess &access, std::shared_ptr<const std::atomic<quint64>> current);
    ~PortMappingWorker() override;

    // NAT-PMP first, UPnP-IGD second, of the gateway only; removes an earlier mapping first, and
    // gives the attempt answerDeadline from then on. Then
    // asks the router's IPv6 firewall to let callers in to the port of each of `ipv6Clients`.
    void forward(quint64 request, quint16 port, const QList<QHostAddress> &ipv6Clients, std::chrono::milliseconds answerDeadline);
    // Asks again for the mapping held, by the way that made it, extending its lease; with none
    // held (the router stopped forwarding it), asks as forward() does. The same for the pinholes:
    // those held are extended, those of addresses this computer no longer has are closed.
    void renew(quint64 request, const QList<QHostAddress> &ipv6Clients, std::chrono::milliseconds answerDeadline);
    // Removes the mapping held, if any, then the pinholes: within removalDeadline in all, the
    // removals that need no answer (NAT-PMP's, PCP's) sent without waiting for one.
    void remove();
    // The same at exit, and then, in what is left of the time, the pinholes not closed before.
    void removeBeforeExit();

Q_SIGNALS:
    void answered(quint64 request, const PortMappingResult &result);
    void renewed(quint64 request, const PortMappingResult &result);

private:
    enum class Method { None, NatPmp, Upnp };
    PortMappingResult attempt(quint16 port, const StepLimit &limit);
    PortMappingResult tryNatPmp(const QHostAddress &gateway, quint16 port, const StepLimit &limit,
                                bool &routerHasNoAddress);
    PortMappingResult tryUpnp(const QHostAddress &gateway, quint16 port, const StepLimit &limit,
                              bool routerHasNoAddress);
    void newAttempt();
    // The gateway's UPnP device, looked for once an attempt and kept once found; null when none answers.
    UpnpClient *device(const QHostAddress &gateway, const StepLimit &limit);
    // Whether a NAT-PMP answer's epoch shows that the router restarted since the last answer.
    bool restartedBy(quint32 epoch);
    bool superseded(quint64 request) const;
    void removeWithin(const StepLimit &limit);

    RouterAccess m_access;
    std::shared_ptr<const std::atomic<quint64>> m_current;
    std::unique_ptr<UpnpClient> m_upnp;
    PinholeKeeper m_pinholes;
    Method m_method = Method::None;
    QHostAddress m_natPmpGateway;
    quint16 m_port = 0;
    quint16 m_wantedPort = 0;
    std::optional<quint32> m_epoch;
    qint64 m_epochSeenAt = 0; // on the clock
};
