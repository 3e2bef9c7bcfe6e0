/*
 * Talks HTTP and SOAP to the gateway's device: it fetches the device's description, keeps the
 * service type and control address found there, and sends the port mapping actions to that
 * address. find() has to succeed first, since the other requests use what describe() stored; until
 * then they send nothing. The local address of the connection that fetched the description is the
 * one mappings lead to, and the one forwardsToUs() compares with.
 */
#include "upnpclient.h"

#include "gatewayurl.h"
#include "httpexchange.h"
#include "igddescription.h"
#include "soapcall.h"
#include "ssdpsearch.h"

namespace {
const char *const Description = "Confabo 121";
} // namespace

UpnpClient::UpnpClient(const RouterAccess &access, const QHostAddress &gateway)
    : m_access(access), m_gateway(gateway)
{
}

bool UpnpClient::find(const StepLimit &attempt)
{
    // The first search settles the matter, failed or not: m_searched is set before any work, so a
    // gateway without a device costs one search per UpnpClient.
    if (m_searched)
        return m_found;
    m_searched = true;
    if (!m_access.upnpRootDescription.isEmpty()) {
        // A configured description address replaces the search altogether: when it leads to no
        // device, SSDP is not tried after it.
        m_found = describe(QUrl(m_access.upnpRootDescription, QUrl::StrictMode), attempt);
        return m_found;
    }
    // Each description address the gateway named, until one leads to a device: a forged answer
    // naming another port or path of the gateway costs one fetch, not the device.
    SsdpSearch search(m_gateway, m_access.ssdpAddress, m_access.ssdpPort);
    // One deadline for all calls of next(), while each description is fetched under the attempt's
    // own limit. The deadline is a point in time, so what a slow fetch uses up is gone for the
    // search too.
    const StepLimit discovery = attempt.within(m_access.discoveryDeadline);
    for (;;) {
        const QUrl url = search.next(discovery);
        if (url.isEmpty())
            return false;
        if (describe(url, attempt)) {
            m_found = true;
            return true;
        }
        if (attempt.over())
            return false;
    }
}

bool UpnpClient::describe(const QUrl &descriptionUrl, const StepLimit &attempt)
{
    // Tested before anything is sent. The exchange then connects to m_gateway itself and takes
    // only the port and path from the URL; a URL without a port means 80.
    if (!IsGatewayUrl(descriptionUrl, m_gateway))
        return false;
    HttpExchange exchange(m_gateway, quint16(descriptionUrl.port(80)), m_access.descriptionLimit);
    const QByteArray request = "GET " + RequestPath(descriptionUrl) + " HTTP/1.1\r\nHost: "
                               + HostHeader(m_gateway, quint16(descriptionUrl.port(80)))
                               + "\r\nConnection: close\r\n\r\n";
    if (exchange.run(request, attempt.within(m_access.descriptionDeadline)) != HttpExchange::Outcome::Answered
        || exchange.status() != 200)
        return false;
    const std::optional<IgdDescription> description = IgdDescription::parse(exchange.body(), descriptionUrl);
    // The control address comes from the device's own text, so it is tested like the
    // description's. Members are set only after this, so a rejected description leaves nothing
    // behind for the next one tried.
    if (!description || !IsGatewayUrl(description->controlUrl, m_gateway))
        return false;
    m_serviceType = description->serviceType;
    m_controlUrl = description->controlUrl;
    // The firewall service is asked over IPv6 at its control address's port and path; that
    // address, too, must be the gateway's.
    if (!description->firewallServiceType.isEmpty() && IsGatewayUrl(description->firewallControlUrl, m_gateway)) {
        // Optional: without a firewall service at the gateway these stay empty, and the device
        // still counts as found.
        m_firewallServiceType = description->firewallServiceType;
        m_firewallControlUrl = description->firewallControlUrl;
    }
    // This computer's end of the connection to the gateway, which on a computer with several
    // addresses is the one the gateway was reached from.
    m_lanAddress = exchange.localAddress();
    return true;
}

UpnpClient::Reply UpnpClient::call(const QString &action, const QList<std::pair<QString, QString>> &arguments,
                                   const StepLimit &attempt, bool awaitAnswer)
{
    if (!m_found)
        return {};
    // Each action gets its own soapDeadline, cut short where the attempt ends sooner.
    return SoapCall(SoapTarget{m_gateway, m_controlUrl, m_serviceType, {}, awaitAnswer}, action, arguments,
                    m_access.answerLimit, attempt.within(m_access.soapDeadline));
}

std::optional<QHostAddress> UpnpClient::outsideAddress(const StepLimit &attempt)
{
    const Reply reply = call(QStringLiteral("GetExternalIPAddress"), {}, attempt);
    if (reply.code != 0)
        return std::nullopt;
    QHostAddress parsed;
    const QString text = SoapElementText(reply.body, QLatin1StringView("NewExternalIPAddress"));
    // An IPv6 address is treated like unreadable text: the device did answer, so the result is a
    // null address and not nullopt.
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return QHostAddress();
    return parsed;
}

int UpnpClient::mapTcp(quint16 port, quint32 leaseSeconds, const StepLimit &attempt)
{
    // Tested here although call() tests it too: call() would return an empty reply, and its code
    // would not say NoDevice.
    if (!m_found)
        return NoDevice;
    const QString portText = QString::number(port);
    // The same port is used on both sides: for 5000, outside TCP port 5000 leads to port 5000 at
    // m_lanAddress.
    return call(QStringLiteral("AddPortMapping"),
                {{QStringLiteral("NewRemoteHost"), QString()},
                 {QStringLiteral("NewExternalPort"), portText},
                 {QStringLiteral("NewProtocol"), QStringLiteral("TCP")},
                 {QStringLiteral("NewInternalPort"), portText},
                 {QStringLiteral("NewInternalClient"), m_lanAddress.toString()},
                 {QStringLiteral("NewEnabled"), QStringLiteral("1")},
                 {QStringLiteral("NewPortMappingDescription"), QLatin1String(Description)},
                 {QStringLiteral("NewLeaseDuration"), QString::number(leaseSeconds)}},
                attempt)
        .code;
}

int UpnpClient::unmapTcp(quint16 port, const StepLimit &attempt)
{
    if (!m_found)
        return NoDevice;
    return call(QStringLiteral("DeletePortMapping"),
                {{QStringLiteral("NewRemoteHost"), QString()},
                 {QStringLiteral("NewExternalPort"), QString::number(port)},
                 {QStringLiteral("NewProtocol"), QStringLiteral("TCP")}},
                attempt, false)
        .code;
}

std::optional<bool> UpnpClient::forwardsToUs(quint16 port, const StepLimit &attempt)
{
    if (!m_found)
        return std::nullopt;
    const Reply reply = call(QStringLiteral("GetSpecificPortMappingEntry"),
                             {{QStringLiteral("NewRemoteHost"), QString()},
                              {QStringLiteral("NewExternalPort"), QString::number(port)},
                              {QStringLiteral("NewProtocol"), QStringLiteral("TCP")}},
                             attempt);
    // This error code is a definite answer, that nothing is mapped, hence false. Any other error
    // leaves the question open.
    if (reply.code == NoSuchEntryInArray)
        return false;
    if (reply.code != 0)
        return std::nullopt;
    bool ok = false;
    const uint internalPort = SoapElementText(reply.body, QLatin1StringView("NewInternalPort")).toUInt(&ok);
    const QHostAddress client(SoapElementText(reply.body, QLatin1StringView("NewInternalClient")));
    // An entry for port 5000 that leads to another computer, or to port 5001 here, gives false; so
    // does one whose internal port cannot be read as a number.
    return ok && internalPort == port && client == m_lanAddress;
}
