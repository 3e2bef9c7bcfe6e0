#include "pinholekeeper.h"

#include "addressclass.h"
#include "defaultgateway.h"
#include "pcpclient.h"
#include "pinholeclient.h"
#include "soapcall.h"
#include "steplimit.h"
#include "upnpclient.h"

#include <QScopeGuard>

#include <algorithm>
#include <optional>

PinholeKeeper::PinholeKeeper(const RouterAccess &access, DeviceFinder findDevice)
    : m_access(access), m_findDevice(std::move(findDevice))
{
}

PinholeKeeper::~PinholeKeeper() = default;

void PinholeKeeper::newAttempt()
{
    m_noPcp = false;
}

QHostAddress PinholeKeeper::gateway6() const
{
    // The system's IPv6 gateway goes with the system's IPv4 one: where the IPv4 gateway is named
    // (a test's responder), the IPv6 one must be named too.
    if (!m_access.gateway6.isNull() || !m_access.gateway.isNull())
        return m_access.gateway6;
    return DefaultGateway6();
}

PinholeClient *PinholeKeeper::firewall(const QHostAddress &gateway6, const StepLimit &limit)
{
    if (m_firewall && m_firewall->gateway6() == gateway6)
        return m_firewall.get();
    m_firewall.reset();
    // The firewall service is named in the IPv4 gateway's description, found as for the mapping.
    UpnpClient *device = m_access.upnp ? m_findDevice(limit) : nullptr;
    if (!device || device->firewallServiceType().isEmpty())
        return nullptr;
    m_firewall = std::make_unique<PinholeClient>(m_access, gateway6, device->firewallControlUrl(),
                                                 device->firewallServiceType());
    return m_firewall.get();
}

void PinholeKeeper::letIn(quint16 port, const QList<QHostAddress> &clients, const StepLimit &limit,
                          PortMappingResult &result)
{
    using Ipv6 = PortMappingResult::Ipv6;
    // Those not closed before: PCP's at once (they cost one datagram, and an address that came
    // back must close its old pinhole before it asks for a new one), UPnP's with what time is left
    // at the end.
    retryClosing(limit.uncancellable().within(std::chrono::milliseconds(0)));
    const auto retryAtTheEnd = qScopeGuard([this, &limit, &result] {
        retryClosing(limit);
        result.ipv6ClosingPending = !m_unclosed.isEmpty();
    });
    for (qsizetype i = m_pinholes.size() - 1; i >= 0; --i) {
        if (!clients.contains(m_pinholes.at(i).client)) {
            // From an address that is gone, the closing cannot leave: kept, and asked again.
            closeOrKeep(m_pinholes.at(i), limit.uncancellable().within(m_access.removalDeadline));
            m_pinholes.removeAt(i);
        }
    }
    const QHostAddress gateway = gateway6();
    if (!m_access.pinholes || clients.isEmpty() || gateway.isNull() || limit.over())
        return;
    const quint32 lease = PinholeClient::leaseFor(m_access.leaseSeconds);
    bool unfiltered = false;
    bool refused = false;
    bool pcpSilent = false;
    std::optional<quint32> shortest;
    for (const QHostAddress &client : clients) {
        if (limit.over())
            break;
        const auto held = std::find_if(m_pinholes.begin(), m_pinholes.end(),
                                       [&client](const Pinhole &pinhole) { return pinhole.client == client; });
        Outcome outcome;
        const bool wasHeld = held != m_pinholes.end();
        if (wasHeld) {
            outcome = extend(*held, lease, limit);
            if (outcome.said == Said::Silent)
                continue; // still held; asked again at the next renewal
            if (outcome.said == Said::LetIn)
                held->leaseEnds = limit.now() + qint64(outcome.lifetime) * 1000;
            else
                m_pinholes.erase(held);
        }
        if (!wasHeld || outcome.said == Said::Gone)
            outcome = open(client, gateway, port, lease, limit, pcpSilent);
        switch (outcome.said) {
        case Said::LetIn:
            result.ipv6LetIn.append(outcome.outside);
            shortest = std::min(shortest.value_or(outcome.lifetime), outcome.lifetime);
            break;
        case Said::Unfiltered:
            unfiltered = true;
            break;
        case Said::Refused:
            refused = true;
            break;
        default:
            break;
        }
    }
    if (!result.ipv6LetIn.isEmpty()) {
        result.ipv6 = Ipv6::LetIn;
        result.ipv6Lifetime = shortest.value_or(lease);
    } else if (unfiltered) {
        result.ipv6 = Ipv6::Unfiltered;
    } else if (refused) {
        result.ipv6 = Ipv6::NotLetIn;
    }
}

PinholeKeeper::Outcome PinholeKeeper::open(const QHostAddress &client, const QHostAddress &gateway6, quint16 port,
                                           quint32 lease, const StepLimit &limit, bool &pcpSilent)
{
    // PCP first: one datagram, where UPnP needs its device found first.
    Outcome byPcp{Said::NoSuchWay, 0, {}};
    if (m_access.pcp && !m_noPcp && !pcpSilent) {
        byPcp = openByPcp(client, gateway6, port, lease, limit);
        if (byPcp.said == Said::LetIn)
            return byPcp;
        // A gateway silent to one address is silent to the others: not asked again this round.
        pcpSilent = byPcp.said == Said::Silent;
    }
    if (limit.over())
        return byPcp;
    const Outcome byUpnp = openByUpnp(client, gateway6, port, lease, limit);
    if (byUpnp.said == Said::NoSuchWay || byUpnp.said == Said::Silent)
        return byPcp.said == Said::Refused ? byPcp : byUpnp;
    return byUpnp;
}

PinholeKeeper::Outcome PinholeKeeper::openByPcp(const QHostAddress &client, const QHostAddress &gateway6, quint16 port,
                                                quint32 lease, const StepLimit &limit)
{
    Pinhole pinhole{client, Via::Pcp, port, 0, PcpClient::newNonce(), gateway6, 0};
    const Outcome outcome = askPcp(pinhole, lease, limit);
    if (outcome.said == Said::LetIn) {
        pinhole.leaseEnds = limit.now() + qint64(outcome.lifetime) * 1000;
        m_pinholes.append(pinhole);
    } else if (outcome.said == Said::Silent) {
        // In case the request arrived and only the answer was lost: the nonce is ours, so the
        // closing goes without waiting, after the request.
        pinhole.leaseEnds = limit.now() + qint64(lease) * 1000;
        closeOrKeep(pinhole, StepLimit::after(m_access.clock, std::chrono::milliseconds(0)));
    }
    return outcome;
}

PinholeKeeper::Outcome PinholeKeeper::openByUpnp(const QHostAddress &client, const QHostAddress &gateway6, quint16 port,
                                                 quint32 lease, const StepLimit &limit)
{
    PinholeClient *pinholes = firewall(gateway6, limit);
    if (!pinholes)
        return {Said::NoSuchWay, 0, {}};
    // Its number comes only with the answer, so that is awaited even when the request is given up.
    const PinholeClient::Opened opened = pinholes->open(client, port, lease, limit.uncancellable());
    if (opened.code == 0) {
        m_pinholes.append(Pinhole{client, Via::Upnp, port, opened.id, {}, gateway6, limit.now() + qint64(lease) * 1000});
        return {Said::LetIn, lease, client};
    }
    if (opened.code == PinholeClient::FirewallDisabled)
        return {Said::Unfiltered, 0, {}};
    if (opened.code == SoapReply::NoAnswer)
        return {Said::Silent, 0, {}};
    return {Said::Refused, 0, {}};
}

PinholeKeeper::Outcome PinholeKeeper::extend(const Pinhole &pinhole, quint32 lease, const StepLimit &limit)
{
    if (pinhole.via == Via::Pcp) {
        // The same request with the same nonce extends it; a gateway that no longer speaks PCP
        // has it no more.
        const Outcome outcome = askPcp(pinhole, lease, limit);
        return outcome.said == Said::NoSuchWay ? Outcome{Said::Gone, 0, {}} : outcome;
    }
    if (!m_firewall)
        return {Said::Gone, 0, {}};
    const int code = m_firewall->update(pinhole.client, pinhole.id, lease, limit.uncancellable());
    if (code == 0)
        return {Said::LetIn, lease, pinhole.client};
    if (code == SoapReply::NoAnswer)
        return {Said::Silent, 0, {}};
    if (code == PinholeClient::NoSuchEntry)
        return {Said::Gone, 0, {}}; // forgotten with a router restart
    return {Said::Refused, 0, {}};
}

PinholeKeeper::Outcome PinholeKeeper::askPcp(const Pinhole &pinhole, quint32 lease, const StepLimit &limit)
{
    PcpClient pcp(pinhole.gateway6, m_access.pcpPort);
    // The answer tells what the router made: awaited even when the request is given up.
    const PcpClient::Answer answer =
        pcp.map(pinhole.client, pinhole.port, lease, pinhole.nonce, limit.uncancellable().within(m_access.pcpDeadline));
    switch (answer.status) {
    case PcpClient::Answer::Status::Answered:
        if (answer.externalPort != pinhole.port || answer.lifetime == 0) {
            // Another outside port than ours: never keep a port the host did not listen on.
            closeOrKeep(pinhole, limit.uncancellable().within(m_access.pcpDeadline));
            return {Said::Refused, 0, {}};
        }
        // Callers reach the address the router names: the address itself, unless the router
        // translates prefixes.
        return {Said::LetIn, std::min(answer.lifetime, lease),
                ClassifyAddress(answer.externalAddress) == AddressClass::Public
                        && answer.externalAddress.protocol() == QAbstractSocket::IPv6Protocol
                    ? answer.externalAddress
                    : pinhole.client};
    case PcpClient::Answer::Status::Refused:
        if (answer.code == PcpClient::UnsupportedVersion) {
            m_noPcp = true;
            return {Said::NoSuchWay, 0, {}};
        }
        return {Said::Refused, 0, {}};
    case PcpClient::Answer::Status::NoServer:
        m_noPcp = true;
        return {Said::NoSuchWay, 0, {}};
    case PcpClient::Answer::Status::NoAnswer:
    case PcpClient::Answer::Status::NotSent:
        break;
    }
    return {Said::Silent, 0, {}};
}

bool PinholeKeeper::close(const Pinhole &pinhole, const StepLimit &limit)
{
    if (pinhole.via == Via::Pcp) {
        // The nonce is ours, so the router needs no more than the request: sent, not awaited.
        const PcpClient::Answer answer = PcpClient(pinhole.gateway6, m_access.pcpPort)
                                             .map(pinhole.client, pinhole.port, 0, pinhole.nonce,
                                                  limit.within(std::chrono::milliseconds(0)));
        return answer.status != PcpClient::Answer::Status::NotSent;
    }
    // The firewall service of this gateway, found when the pinhole was opened.
    if (!m_firewall || m_firewall->gateway6() != pinhole.gateway6)
        return false;
    const int code = m_firewall->close(pinhole.client, pinhole.id, limit.within(m_access.soapDeadline));
    return code == 0 || code == PinholeClient::NoSuchEntry;
}

void PinholeKeeper::closeOrKeep(const Pinhole &pinhole, const StepLimit &limit)
{
    if (!close(pinhole, limit) && limit.now() < pinhole.leaseEnds)
        m_unclosed.append(pinhole);
}

void PinholeKeeper::retryClosing(const StepLimit &limit)
{
    const QList<Pinhole> unclosed = std::exchange(m_unclosed, {});
    for (const Pinhole &pinhole : unclosed) {
        if (limit.now() >= pinhole.leaseEnds)
            continue; // its lease ended it
        if (limit.over() || !close(pinhole, limit))
            m_unclosed.append(pinhole);
    }
}

void PinholeKeeper::closeAll(const StepLimit &limit)
{
    // PCP's first: they need no answer, so none waits behind a silent firewall service.
    const QList<Pinhole> pinholes = std::exchange(m_pinholes, {});
    for (const Pinhole &pinhole : pinholes) {
        if (pinhole.via == Via::Pcp)
            closeOrKeep(pinhole, limit);
    }
    for (const Pinhole &pinhole : pinholes) {
        if (pinhole.via == Via::Upnp) {
            if (limit.over())
                m_unclosed.append(pinhole);
            else
                closeOrKeep(pinhole, limit);
        }
    }
}
