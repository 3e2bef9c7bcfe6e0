#pragma once

#include <QHostAddress>
#include <QString>

#include <memory>
#include <optional>

// Asks an Internet Gateway Device over UPnP (miniupnpc) for its outside address and for TCP port
// mappings. Blocking: it runs on the port mapper's worker thread. Discovery waits its delay (one
// second at least); each request after it ends at the library's socket timeouts.
class UpnpClient
{
public:
    // rootDescription: the device's description address, or empty to discover it by SSDP.
    UpnpClient(const QString &rootDescription, int discoveryMilliseconds);
    ~UpnpClient();
    UpnpClient(const UpnpClient &) = delete;
    UpnpClient &operator=(const UpnpClient &) = delete;

    enum class Found {
        Connected,    // a gateway that says it is connected to the internet
        NotConnected, // a gateway without a usable outside address (or one it calls reserved)
        None,         // no gateway answered, or what answered is none
    };
    // Finds the gateway once; later calls return what the first found.
    Found find();
    // The gateway's outside address: null when it names none or something that is no address,
    // nullopt when it does not answer the question.
    std::optional<QHostAddress> outsideAddress();
    // 0 on success, else the UPnP error code (718: taken by another computer) or the library's.
    int mapTcp(quint16 port, quint32 leaseSeconds);
    int unmapTcp(quint16 port);

private:
    struct Device;
    QString m_rootDescription;
    int m_discoveryMilliseconds;
    std::unique_ptr<Device> m_device;
    bool m_searched = false;
    Found m_found = Found::None;
};
