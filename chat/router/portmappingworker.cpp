#include "portmappingworker.h"

#include "addressclass.h"
#include "defaultgateway.h"
#include "natpmpclient.h"
#include "steplimit.h"
#include "upnpclient.h"

using Outcome = PortMappingResult::Outcome;

PortMappingWorker::PortMappingWorker(const RouterAccess &access,
                                     std::shared_ptr<const std::atomic<quint64>> current)
    : m_access(access),
      m_current(std::move(current)),
      m_pinholes(access, [this](const StepLimit &limit) {
          return device(m_access.gateway.isNull() ? DefaultGateway() : m_access.gateway, limit);
      })
{
}

PortMappingWorker::~PortMappingWorker() = default;

bool PortMappingWorker::superseded(quint64 request) const
{
    return m_current->load() != request;
}

void PortMappingWorker::forward(quint64 request, quint16 port, const QList<QHostAddress> &ipv6Clients,
                                std::chrono::milliseconds answerDeadline)
{
    remove();
    newAttempt();
    if (superseded(request))
        return;
    m_wantedPort = port;
    const StepLimit limit(m_access.clock, m_access.clock->now() + answerDeadline.count(), [this, request] { return superseded(request); });
    PortMappingResult result = attempt(port, limit);
    m_pinholes.letIn(port, ipv6Clients, limit, result);
    Q_EMIT answered(request, result);
}

void PortMappingWorker::renew(quint64 request, const QList<QHostAddress> &ipv6Clients, std::chrono::milliseconds answerDeadline)
{
    if (superseded(request) || m_wantedPort == 0)
        return;
    newAttempt();
    const StepLimit limit(m_access.clock, m_access.clock->now() + answerDeadline.count(), [this, request] { return superseded(request); });
    PortMappingResult result;
    bool routerHasNoAddress = false;
    if (m_method == Method::NatPmp) {
        result = tryNatPmp(m_natPmpGateway, m_port, limit, routerHasNoAddress);
        if (result.outcome == Outcome::NoAnswer && routerHasNoAddress)
            result.outcome = Outcome::Unreachable;
    } else if (m_method == Method::Upnp && m_upnp) {
        result = tryUpnp(m_upnp->gateway(), m_port, limit, false);
    } else {
        result = attempt(m_wantedPort, limit);
    }
    result.port = m_wantedPort;
    m_pinholes.letIn(m_wantedPort, ipv6Clients, limit, result);
    Q_EMIT renewed(request, result);
}

PortMappingResult PortMappingWorker::attempt(quint16 port, const StepLimit &limit)
{
    PortMappingResult result;
    const QHostAddress gateway = m_access.gateway.isNull() ? DefaultGateway() : m_access.gateway;
    bool routerHasNoAddress = false;
    if (!gateway.isNull()) {
        if (m_access.natPmp)
            result = tryNatPmp(gateway, port, limit, routerHasNoAddress);
        // NAT-PMP's answers carry nothing that ties them to our request: anyone at home can send
        // one "from" the gateway. UPnP's come on a connection of our own to the gateway, so where
        // the gateway has a device, it confirms a mapping NAT-PMP says it made, and its word
        // stands over NAT-PMP's that no mapping helps or is allowed.
        if (m_access.upnp && !limit.over() && result.outcome != Outcome::NoAnswer && device(gateway, limit)) {
            if (result.outcome != Outcome::Forwarded || m_upnp->forwardsToUs(port, limit) == false) {
                if (m_method == Method::NatPmp)
                    remove();
                const PortMappingResult byUpnp = tryUpnp(gateway, port, limit, false);
                if (byUpnp.outcome != Outcome::NoAnswer)
                    result = byUpnp;
                else if (result.outcome == Outcome::Forwarded)
                    result = PortMappingResult(); // forged, and nothing else answered in time
            }
        }
        // NAT-PMP's "no address of its own" too: a public address UPnP names is mapped.
        if (m_access.upnp && result.outcome == Outcome::NoAnswer && !limit.over())
            result = tryUpnp(gateway, port, limit, false);
    }
    if (result.outcome == Outcome::NoAnswer && routerHasNoAddress)
        result.outcome = Outcome::Unreachable;
    result.port = port;
    return result;
}

bool PortMappingWorker::restartedBy(quint32 epoch)
{
    // RFC 6886, 3.6: the router's clock may run slow by an eighth, and two seconds are allowed
    // for the way; an epoch further behind than that means the router lost its mappings.
    bool restarted = false;
    if (m_epoch) {
        const qint64 expected = qint64(*m_epoch) + (m_access.clock->now() - m_epochSeenAt) / 1000 * 7 / 8;
        restarted = qint64(epoch) + 2 < expected;
    }
    m_epoch = epoch;
    m_epochSeenAt = m_access.clock->now();
    return restarted;
}

PortMappingResult PortMappingWorker::tryNatPmp(const QHostAddress &gateway, quint16 port, const StepLimit &limit,
                                               bool &routerHasNoAddress)
{
    PortMappingResult result;
    NatPmpClient client(gateway, m_access.natPmpPort);
    const NatPmpClient::Answer address = client.outsideAddress(limit.within(m_access.natPmpDeadline));
    if (address.status == NatPmpClient::Answer::Status::Refused) {
        // What a router says when its own outside address is private or shared.
        routerHasNoAddress = address.code == NatPmpClient::NetworkFailure;
        if (m_method == Method::NatPmp)
            remove();
        return result;
    }
    if (address.status != NatPmpClient::Answer::Status::Answered)
        return result;
    result.routerRestarted = restartedBy(address.epoch);
    result.outsideAddress = address.outsideAddress;
    if (ClassifyAddress(address.outsideAddress) != AddressClass::Public) {
        if (m_method == Method::NatPmp)
            remove();
        result.outcome = Outcome::Unreachable;
        return result;
    }
    if (limit.over())
        return result;
    // Held from the moment the request leaves; its answer is awaited even when given up, so that
    // what the router made is known and removed.
    m_method = Method::NatPmp;
    m_natPmpGateway = gateway;
    m_port = port;
    const NatPmpClient::Answer mapped =
        client.mapTcp(port, m_access.leaseSeconds, limit.uncancellable().within(m_access.natPmpDeadline));
    if (mapped.status == NatPmpClient::Answer::Status::Answered) {
        result.routerRestarted = restartedBy(mapped.epoch) || result.routerRestarted;
        if (mapped.mappedPort == port && mapped.lifetime > 0) {
            result.outcome = Outcome::Forwarded;
            result.method = QStringLiteral("NAT-PMP");
            result.lifetime = std::min(mapped.lifetime, m_access.leaseSeconds);
            return result;
        }
        // Another outside port than ours (another computer has ours), or nothing kept: never
        // keep a port the host did not listen on.
        remove();
        result.outcome = Outcome::Refused;
    } else if (mapped.status == NatPmpClient::Answer::Status::Refused) {
        m_method = Method::None;
        result.outcome = Outcome::Refused;
    } else {
        remove(); // in case the request arrived and only the answer was lost
    }
    return result;
}

PortMappingResult PortMappingWorker::tryUpnp(const QHostAddress &gateway, quint16 port, const StepLimit &limit,
                                             bool routerHasNoAddress)
{
    PortMappingResult result;
    if (!device(gateway, limit))
        return result; // looked for again at the next attempt
    if (limit.over())
        return result;
    const std::optional<QHostAddress> outside = m_upnp->outsideAddress(limit);
    if (!outside && limit.over())
        return result; // cut by the attempt's deadline: no answer in time
    if (!outside) {
        if (m_method == Method::Upnp)
            remove();
        result.outcome = Outcome::Refused;
        return result;
    }
    result.outsideAddress = *outside;
    if (result.outsideAddress.isNull() || routerHasNoAddress
        || ClassifyAddress(result.outsideAddress) != AddressClass::Public) {
        if (m_method == Method::Upnp)
            remove();
        result.outcome = Outcome::Unreachable;
        return result;
    }
    if (limit.over())
        return result;
    m_method = Method::Upnp;
    m_port = port;
    int code = m_upnp->mapTcp(port, m_access.leaseSeconds, limit.uncancellable());
    if (code == UpnpClient::OnlyPermanentLeasesSupported) {
        code = m_upnp->mapTcp(port, 0, limit.uncancellable());
        result.permanent = code == 0;
    }
    if (code == 0) {
        result.outcome = Outcome::Forwarded;
        result.method = QStringLiteral("UPnP");
        result.lifetime = result.permanent ? 0 : m_access.leaseSeconds;
        return result;
    }
    if (code == UpnpClient::NoAnswer) {
        remove(); // in case the router made it and only the answer was late
        return result;
    }
    // Refused; 718 (ConflictInMappingEntry): another computer has the port.
    m_method = Method::None;
    result.outcome = Outcome::Refused;
    return result;
}

void PortMappingWorker::newAttempt()
{
    // What was not found, or said it is not there, may be there now (a router restarting): asked
    // again once each attempt. A device found is kept.
    if (m_upnp && !m_upnp->found())
        m_upnp.reset();
    m_pinholes.newAttempt();
}

UpnpClient *PortMappingWorker::device(const QHostAddress &gateway, const StepLimit &limit)
{
    if (gateway.isNull())
        return nullptr;
    if (!m_upnp || m_upnp->gateway() != gateway)
        m_upnp = std::make_unique<UpnpClient>(m_access, gateway);
    return m_upnp->find(limit) ? m_upnp.get() : nullptr;
}

void PortMappingWorker::remove()
{
    removeWithin(StepLimit::after(m_access.clock, m_access.removalDeadline));
}

void PortMappingWorker::removeBeforeExit()
{
    const StepLimit limit = StepLimit::after(m_access.clock, m_access.removalDeadline);
    removeWithin(limit);
    m_pinholes.retryClosing(limit);
}

void PortMappingWorker::removeWithin(const StepLimit &limit)
{
    // Never given up: removal must reach the router even while the next request waits. The IPv4
    // mapping first, the one thing a caller from anywhere reaches, sent without awaiting an
    // answer; then the pinholes, in what is left of the whole removal's time.
    if (m_method == Method::NatPmp) {
        // Its answer is not needed: sent without waiting, twice in case a datagram is lost.
        NatPmpClient client(m_natPmpGateway, m_access.natPmpPort);
        client.mapTcp(m_port, 0, limit.within(std::chrono::milliseconds(0)));
        client.mapTcp(m_port, 0, limit.within(std::chrono::milliseconds(0)));
    } else if (m_method == Method::Upnp && m_upnp) {
        m_upnp->unmapTcp(m_port, limit);
    }
    m_method = Method::None;
    m_port = 0;
    m_pinholes.closeAll(limit);
}
