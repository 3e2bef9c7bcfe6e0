#pragma once

#include "routeraccess.h"
#include "soapcall.h"
#include "steplimit.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <optional>

// Asks the gateway's Internet Gateway Device over UPnP for its outside address and for TCP port
// mappings. Blocking, each step within its own deadline and the attempt's (a StepLimit): it runs
// on the port mapper's worker thread. Only the gateway is ever asked: the device must answer the
// search from the gateway's address, and its description and control addresses must be the
// gateway's (IsGatewayUrl); its description may be no longer than RouterAccess::descriptionLimit.
class UpnpClient
{
public:
    // What mapTcp and unmapTcp return besides 0 (done) and the device's own error codes.
    static constexpr int NoAnswer = SoapReply::NoAnswer;
    static constexpr int NoDevice = -2;
    // UPnP error codes the worker acts on.
    static constexpr int ConflictInMappingEntry = 718;
    static constexpr int OnlyPermanentLeasesSupported = 725;
    static constexpr int NoSuchEntryInArray = 714;

    UpnpClient(const RouterAccess &access, const QHostAddress &gateway);

    QHostAddress gateway() const { return m_gateway; }
    // Finds the gateway's device once; later calls say what the first found.
    bool find(const StepLimit &attempt);
    bool found() const { return m_found; }
    // The gateway's outside address: null when it names none or something that is no address,
    // nullopt when it does not answer the question.
    std::optional<QHostAddress> outsideAddress(const StepLimit &attempt);
    int mapTcp(quint16 port, quint32 leaseSeconds, const StepLimit &attempt);
    // Sent without awaiting the answer: the removal is never asked again.
    int unmapTcp(quint16 port, const StepLimit &attempt);
    // Whether the device forwards outside TCP port `port` to the same port of this computer
    // (GetSpecificPortMappingEntry): true or false when it answered, nullopt when it did not.
    std::optional<bool> forwardsToUs(quint16 port, const StepLimit &attempt);
    // The device's IPv6 firewall service, found with it; empty type where it has none.
    QString firewallServiceType() const { return m_firewallServiceType; }
    QUrl firewallControlUrl() const { return m_firewallControlUrl; }

private:
    using Reply = SoapReply;
    // Fetches and reads the description at `url`; whether it names the device's services.
    bool describe(const QUrl &url, const StepLimit &attempt);
    Reply call(const QString &action, const QList<std::pair<QString, QString>> &arguments, const StepLimit &attempt,
               bool awaitAnswer = true);

    RouterAccess m_access;
    QHostAddress m_gateway;
    bool m_searched = false;
    bool m_found = false;
    QString m_serviceType;
    QUrl m_controlUrl;
    QHostAddress m_lanAddress;
    QString m_firewallServiceType;
    QUrl m_firewallControlUrl;
};
