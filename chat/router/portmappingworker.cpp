#include "portmappingworker.h"

#include "addressclass.h"
#include "natpmpclient.h"
#include "upnpclient.h"

#include <natpmp.h>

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

void PortMappingWorker::forward(quint64 request, quint16 port)
{
    remove();
    if (superseded(request))
        return;
    bool routerHasNoAddress = false;
    PortMappingResult result;
    if (m_access.natPmp)
        result = tryNatPmp(request, port, routerHasNoAddress);
    if (m_access.upnp && result.outcome == PortMappingResult::Outcome::NoAnswer && !superseded(request))
        result = tryUpnp(request, port, routerHasNoAddress);
    if (result.outcome == PortMappingResult::Outcome::NoAnswer && routerHasNoAddress)
        result.outcome = PortMappingResult::Outcome::Unreachable;
    result.port = port;
    Q_EMIT answered(request, result);
}

PortMappingResult PortMappingWorker::tryNatPmp(quint64 request, quint16 port, bool &routerHasNoAddress)
{
    PortMappingResult result;
    NatPmpClient client(m_access.natPmpGateway, m_access.natPmpPort, m_access.natPmpDeadline,
                        [this, request] { return superseded(request); });
    const NatPmpClient::Answer address = client.outsideAddress();
    if (address.status == NatPmpClient::Answer::Status::Refused) {
        // What a router says when its own outside address is private or shared.
        routerHasNoAddress = address.code == NATPMP_ERR_NETWORKFAILURE;
        return result;
    }
    if (address.status != NatPmpClient::Answer::Status::Answered)
        return result;
    result.outsideAddress = address.outsideAddress;
    if (ClassifyAddress(address.outsideAddress) != AddressClass::Public) {
        result.outcome = PortMappingResult::Outcome::Unreachable;
        return result;
    }
    if (superseded(request))
        return result;
    const NatPmpClient::Answer mapped = client.mapTcp(port, m_access.leaseSeconds);
    if (mapped.status == NatPmpClient::Answer::Status::Answered) {
        if (mapped.mappedPort == port && mapped.lifetime > 0) {
            m_method = Method::NatPmp;
            m_port = port;
            result.outcome = PortMappingResult::Outcome::Forwarded;
            result.method = QStringLiteral("NAT-PMP");
            return result;
        }
        // Another outside port than ours: never keep a port the host did not listen on.
        client.mapTcp(port, 0);
        result.outcome = PortMappingResult::Outcome::Refused;
    } else if (mapped.status == NatPmpClient::Answer::Status::Refused) {
        result.outcome = PortMappingResult::Outcome::Refused;
    }
    return result;
}

PortMappingResult PortMappingWorker::tryUpnp(quint64 request, quint16 port, bool routerHasNoAddress)
{
    PortMappingResult result;
    if (!m_upnp)
        m_upnp = std::make_unique<UpnpClient>(m_access.upnpRootDescription, m_access.upnpDiscoveryMilliseconds);
    const UpnpClient::Found found = m_upnp->find();
    if (found == UpnpClient::Found::None || superseded(request)) {
        if (found == UpnpClient::Found::None)
            m_upnp.reset(); // the next Listen looks again
        return result;
    }
    const std::optional<QHostAddress> outside = m_upnp->outsideAddress();
    if (!outside && found == UpnpClient::Found::Connected) {
        result.outcome = PortMappingResult::Outcome::Refused;
        return result;
    }
    result.outsideAddress = outside.value_or(QHostAddress());
    if (found == UpnpClient::Found::NotConnected || result.outsideAddress.isNull() || routerHasNoAddress
        || ClassifyAddress(result.outsideAddress) != AddressClass::Public) {
        result.outcome = PortMappingResult::Outcome::Unreachable;
        return result;
    }
    if (superseded(request))
        return result;
    if (m_upnp->mapTcp(port, m_access.leaseSeconds) != 0) {
        result.outcome = PortMappingResult::Outcome::Refused;
        return result;
    }
    m_method = Method::Upnp;
    m_port = port;
    result.outcome = PortMappingResult::Outcome::Forwarded;
    result.method = QStringLiteral("UPnP");
    return result;
}

void PortMappingWorker::renew(quint64 request)
{
    if (superseded(request))
        return;
    if (m_method == Method::NatPmp) {
        NatPmpClient client(m_access.natPmpGateway, m_access.natPmpPort, m_access.natPmpDeadline,
                            [this, request] { return superseded(request); });
        client.mapTcp(m_port, m_access.leaseSeconds);
    } else if (m_method == Method::Upnp && m_upnp) {
        m_upnp->mapTcp(m_port, m_access.leaseSeconds);
    }
}

void PortMappingWorker::remove()
{
    if (m_method == Method::NatPmp) {
        // Never cancelled: removal must reach the router even while the next request waits.
        NatPmpClient client(m_access.natPmpGateway, m_access.natPmpPort, m_access.natPmpDeadline,
                            [] { return false; });
        client.mapTcp(m_port, 0);
    } else if (m_method == Method::Upnp && m_upnp) {
        m_upnp->unmapTcp(m_port);
    }
    m_method = Method::None;
    m_port = 0;
}
