#include "upnpclient.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <QByteArray>

struct UpnpClient::Device
{
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    ~Device() { FreeUPNPUrls(&urls); }
};

namespace {
const char *const Description = "Confabo 121";
}

UpnpClient::UpnpClient(const QString &rootDescription, int discoveryMilliseconds)
    : m_rootDescription(rootDescription), m_discoveryMilliseconds(discoveryMilliseconds)
{
}

UpnpClient::~UpnpClient() = default;

UpnpClient::Found UpnpClient::find()
{
    if (m_searched)
        return m_found;
    m_searched = true;
    auto device = std::make_unique<Device>();
    int result = 0;
    if (!m_rootDescription.isEmpty()) {
        const QByteArray url = m_rootDescription.toUtf8();
        result = UPNP_GetIGDFromUrl(url.constData(), &device->urls, &device->data, device->lanAddress,
                                    sizeof device->lanAddress);
    } else {
        int error = 0;
        UPNPDev *devices = upnpDiscover(m_discoveryMilliseconds, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
                                        0, 2, &error);
        if (!devices)
            return m_found;
#if MINIUPNPC_API_VERSION >= 18
        char wanAddress[64] = {};
        result = UPNP_GetValidIGD(devices, &device->urls, &device->data, device->lanAddress,
                                  sizeof device->lanAddress, wanAddress, sizeof wanAddress);
        // 18 added "connected, but with a reserved address" as 2 and moved the rest up by one.
        result = result == 1 ? 1 : result == 2 || result == 3 ? 2 : result == 0 ? 0 : 3;
#else
        result = UPNP_GetValidIGD(devices, &device->urls, &device->data, device->lanAddress,
                                  sizeof device->lanAddress);
#endif
        freeUPNPDevlist(devices);
    }
    // A description that names no connection service (junk, or another kind of device) is no
    // gateway, whatever the library made of it.
    const QByteArray service(device->data.first.servicetype);
    if (result == 1 || result == 2) {
        if (!service.contains(":service:WANIPConnection:") && !service.contains(":service:WANPPPConnection:"))
            result = 3;
    }
    // 1: connected gateway; 2: a gateway that is not connected; 3: a device that is no gateway.
    if (result == 1)
        m_found = Found::Connected;
    else if (result == 2)
        m_found = Found::NotConnected;
    if (result == 1 || result == 2 || result == 3)
        m_device = std::move(device); // its addresses are allocated and freed with it
    if (result == 3)
        m_found = Found::None;
    return m_found;
}

std::optional<QHostAddress> UpnpClient::outsideAddress()
{
    if (!m_device || m_found == Found::None)
        return std::nullopt;
    char address[64] = {};
    if (UPNP_GetExternalIPAddress(m_device->urls.controlURL, m_device->data.first.servicetype, address)
        != UPNPCOMMAND_SUCCESS)
        return std::nullopt;
    address[sizeof address - 1] = '\0';
    QHostAddress parsed;
    if (!parsed.setAddress(QString::fromLatin1(address)) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return QHostAddress();
    return parsed;
}

int UpnpClient::mapTcp(quint16 port, quint32 leaseSeconds)
{
    if (!m_device || m_found == Found::None)
        return UPNPCOMMAND_INVALID_ARGS;
    const QByteArray portText = QByteArray::number(port);
    const QByteArray lease = QByteArray::number(leaseSeconds);
    return UPNP_AddPortMapping(m_device->urls.controlURL, m_device->data.first.servicetype,
                               portText.constData(), portText.constData(), m_device->lanAddress,
                               Description, "TCP", nullptr, lease.constData());
}

int UpnpClient::unmapTcp(quint16 port)
{
    if (!m_device || m_found == Found::None)
        return UPNPCOMMAND_INVALID_ARGS;
    const QByteArray portText = QByteArray::number(port);
    return UPNP_DeletePortMapping(m_device->urls.controlURL, m_device->data.first.servicetype,
                                  portText.constData(), "TCP", nullptr);
}
