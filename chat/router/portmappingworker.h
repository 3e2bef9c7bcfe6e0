#pragma once

#include "portmappingresult.h"
#include "routeraccess.h"

#include <QObject>

#include <atomic>
#include <memory>

class UpnpClient;

// The port mapper's worker: lives on its own thread, where the blocking router libraries may
// wait, and does one request at a time in the order they were posted. It alone knows what the
// router holds for us, so a mapping that comes late is still removed by the removal posted after
// it.
//
// `current` is the number of the port mapper's newest request; a request that is no longer the
// newest stops at its next step.
class PortMappingWorker : public QObject
{
    Q_OBJECT

public:
    PortMappingWorker(const RouterAccess &access, std::shared_ptr<const std::atomic<quint64>> current);
    ~PortMappingWorker() override;

    // NAT-PMP first, UPnP-IGD second; removes an earlier mapping first.
    void forward(quint64 request, quint16 port);
    // Asks again for the mapping held, by the way that made it, extending its lease.
    void renew(quint64 request);
    // Removes the mapping held, if any.
    void remove();

Q_SIGNALS:
    void answered(quint64 request, const PortMappingResult &result);

private:
    enum class Method { None, NatPmp, Upnp };
    PortMappingResult tryNatPmp(quint64 request, quint16 port, bool &routerHasNoAddress);
    PortMappingResult tryUpnp(quint64 request, quint16 port, bool routerHasNoAddress);
    bool superseded(quint64 request) const;

    RouterAccess m_access;
    std::shared_ptr<const std::atomic<quint64>> m_current;
    std::unique_ptr<UpnpClient> m_upnp;
    Method m_method = Method::None;
    quint16 m_port = 0;
};
