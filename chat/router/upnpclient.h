#pragma once

#include "routeraccess.h"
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
    static constexpr int NoAnswer = -1;
    static constexpr int NoDevice = -2;
    // UPnP error codes the worker acts on.
    static constexpr int ConflictInMappingEntry = 718;
    static constexpr int OnlyPermanentLeasesSupported = 725;

    UpnpClient(const RouterAccess &access, const QHostAddress &gateway);

    QHostAddress gateway() const { return m_gateway; }
    // Finds the gateway's device once; later calls say what the first found.
    bool find(const StepLimit &attempt);
    // The gateway's outside address: null when it names none or something that is no address,
    // nullopt when it does not answer the question.
    std::optional<QHostAddress> outsideAddress(const StepLimit &attempt);
    int mapTcp(quint16 port, quint32 leaseSeconds, const StepLimit &attempt);
    int unmapTcp(quint16 port, const StepLimit &attempt);

private:
    struct Reply
    {
        int code = NoAnswer; // 0, a UPnP error code, or NoAnswer
        QByteArray body;
    };
    Reply call(const QString &action, const QList<std::pair<QString, QString>> &arguments, const StepLimit &attempt);

    RouterAccess m_access;
    QHostAddress m_gateway;
    bool m_searched = false;
    bool m_found = false;
    QString m_serviceType;
    QUrl m_controlUrl;
    QHostAddress m_lanAddress;
};
