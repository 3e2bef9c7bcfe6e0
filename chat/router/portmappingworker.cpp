#include "portmappingworker.h"

#include "addressclass.h"
#include "defaultgateway.h"
#include "natpmpclient.h"
#include "pinholeclient.h"
#include "steplimit.h"
#include "upnpclient.h"

#include <algorithm>

using Outcome = PortMappingResult::Outcome;

PortMappingWorker::PortMappingWorker(const RouterAccess &access,
                                     std::shared_ptr<const std::atomic<quint64>> current)
    : m_access(access), m_current(std::move(current))
{
}

PortMappingWorker::~PortMappingWorker() = default;

bool PortMappingWorker::superseded(quint64 request) const
{
    return m_current->load() != request;
}

void PortMappingWorker::forward(quint64 request, quint16 port, const QList<QHostAddress> &ipv6Clients,
                                QDeadlineTimer deadline)
{
    remove();
    // A Listen looks again for a router that was not found before.
    if (m_upnp && !m_upnp->found()) {
        m_upnp.reset();
        m_firewall.reset();
    }
    if (superseded(request))
        return;
    m_wantedPort = port;
    const StepLimit limit(deadline, [this, request] { return superseded(request); });
    PortMappingResult result = attempt(port, limit);
    letIn(port, ipv6Clients, limit, result);
    Q_EMIT answered(request, result);
}

void PortMappingWorker::renew(quint64 request, const QList<QHostAddress> &ipv6Clients, QDeadlineTimer deadline)
{
    if (superseded(request) || m_wantedPort == 0)
        return;
    const StepLimit limit(deadline, [this, request] { return superseded(request); });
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
    letIn(m_wantedPort, ipv6Clients, limit, result);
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
        if (m_access.upnp && result.outcome == Outcome::NoAnswer && !limit.over())
            result = tryUpnp(gateway, port, limit, routerHasNoAddress);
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
        const qint64 expected = qint64(*m_epoch) + m_sinceEpoch.elapsed() / 1000 * 7 / 8;
        restarted = qint64(epoch) + 2 < expected;
    }
    m_epoch = epoch;
    m_sinceEpoch.start();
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
    if (!m_upnp || m_upnp->gateway() != gateway)
        m_upnp = std::make_unique<UpnpClient>(m_access, gateway);
    if (!m_upnp->find(limit))
        return result; // the next Listen looks again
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

PinholeClient *PortMappingWorker::firewall(const StepLimit &limit)
{
    // The system's IPv6 gateway goes with the system's IPv4 one: where the IPv4 gateway is named
    // (a test's responder), the IPv6 one must be named too.
    QHostAddress gateway6 = m_access.gateway6;
    if (gateway6.isNull() && m_access.gateway.isNull())
        gateway6 = DefaultGateway6();
    if (m_firewall && m_firewall->gateway6() == gateway6)
        return m_firewall.get();
    m_firewall.reset();
    // The firewall service is named in the IPv4 gateway's description: found as for the mapping,
    // once a Listen.
    const QHostAddress gateway = m_access.gateway.isNull() ? DefaultGateway() : m_access.gateway;
    if (gateway6.isNull() || gateway.isNull() || !m_access.upnp)
        return nullptr;
    if (!m_upnp || m_upnp->gateway() != gateway)
        m_upnp = std::make_unique<UpnpClient>(m_access, gateway);
    if (!m_upnp->find(limit) || m_upnp->firewallServiceType().isEmpty())
        return nullptr;
    m_firewall = std::make_unique<PinholeClient>(m_access, gateway6, m_upnp->firewallControlUrl(),
                                                 m_upnp->firewallServiceType());
    return m_firewall.get();
}

void PortMappingWorker::letIn(quint16 port, const QList<QHostAddress> &clients, const StepLimit &limit,
                              PortMappingResult &result)
{
    using Ipv6 = PortMappingResult::Ipv6;
    closePinholes(clients);
    if (!m_access.pinholes || clients.isEmpty() || limit.over())
        return;
    PinholeClient *pinholes = firewall(limit);
    if (!pinholes)
        return;
    const quint32 lease = PinholeClient::leaseFor(m_access.leaseSeconds);
    bool unfiltered = false;
    bool refused = false;
    for (const QHostAddress &client : clients) {
        if (limit.over())
            break;
        const auto held = std::find_if(m_pinholes.begin(), m_pinholes.end(),
                                       [&client](const auto &pinhole) { return pinhole.first == client; });
        if (held != m_pinholes.end()) {
            const int code = pinholes->update(client, held->second, lease, limit.uncancellable());
            if (code == 0) {
                result.ipv6LetIn.append(client);
                continue;
            }
            if (code == SoapReply::NoAnswer)
                continue; // still held; asked again at the next renewal
            m_pinholes.erase(held); // gone with a router restart, or refused now
            if (code != PinholeClient::NoSuchEntry) {
                refused = true;
                continue;
            }
        }
        // Held from the moment the request leaves, as a mapping is; its number comes only with
        // the answer, so that is awaited even when the request is given up.
        const PinholeClient::Opened opened = pinholes->open(client, port, lease, limit.uncancellable());
        if (opened.code == 0) {
            m_pinholes.append({client, opened.id});
            result.ipv6LetIn.append(client);
        } else if (opened.code == PinholeClient::FirewallDisabled) {
            unfiltered = true;
        } else if (opened.code != SoapReply::NoAnswer) {
            refused = true;
        }
    }
    if (!result.ipv6LetIn.isEmpty()) {
        result.ipv6 = Ipv6::LetIn;
        result.ipv6Lifetime = lease;
    } else if (unfiltered) {
        result.ipv6 = Ipv6::Unfiltered;
    } else if (refused) {
        result.ipv6 = Ipv6::NotLetIn;
    }
}

void PortMappingWorker::closePinholes(const QList<QHostAddress> &keep)
{
    for (qsizetype i = m_pinholes.size() - 1; i >= 0; --i) {
        const auto [client, id] = m_pinholes.at(i);
        if (keep.contains(client))
            continue;
        if (m_firewall)
            m_firewall->close(client, id, StepLimit(QDeadlineTimer(m_access.soapDeadline)));
        m_pinholes.removeAt(i);
    }
}

void PortMappingWorker::remove()
{
    closePinholes({});
    // Never given up: removal must reach the router even while the next request waits; bounded
    // by its step's own deadline.
    if (m_method == Method::NatPmp) {
        NatPmpClient client(m_natPmpGateway, m_access.natPmpPort);
        client.mapTcp(m_port, 0, StepLimit(QDeadlineTimer(m_access.natPmpDeadline)));
    } else if (m_method == Method::Upnp && m_upnp) {
        m_upnp->unmapTcp(m_port, StepLimit(QDeadlineTimer(m_access.soapDeadline)));
    }
    m_method = Method::None;
    m_port = 0;
}
