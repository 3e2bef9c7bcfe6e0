#include "upnpclient.h"

#include "gatewayurl.h"
#include "httpexchange.h"
#include "igddescription.h"
#include "ssdpsearch.h"

#include <QXmlStreamReader>

namespace {
const char *const Description = "Confabo 121";

// The text of the first element of this name in a SOAP answer.
QString elementText(const QByteArray &xmlText, QLatin1StringView element)
{
    QXmlStreamReader xml(xmlText);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == element)
            return xml.readElementText().trimmed();
    }
    return {};
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray hostHeader(const QUrl &url)
{
    return url.host().toLatin1() + ':' + QByteArray::number(url.port(80));
}

QByteArray pathOf(const QUrl &url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    return (path.isEmpty() ? QByteArray("/") : path) + (query.isEmpty() ? QByteArray() : '?' + query);
}
} // namespace

UpnpClient::UpnpClient(const RouterAccess &access, const QHostAddress &gateway)
    : m_access(access), m_gateway(gateway)
{
}

bool UpnpClient::find(const StepLimit &attempt)
{
    if (m_searched)
        return m_found;
    m_searched = true;
    QUrl descriptionUrl;
    if (!m_access.upnpRootDescription.isEmpty()) {
        descriptionUrl = QUrl(m_access.upnpRootDescription, QUrl::StrictMode);
    } else {
        SsdpSearch search(m_gateway, m_access.ssdpAddress, m_access.ssdpPort);
        descriptionUrl = search.find(attempt.within(m_access.discoveryDeadline));
    }
    if (!IsGatewayUrl(descriptionUrl, m_gateway))
        return false;
    HttpExchange exchange(m_gateway, quint16(descriptionUrl.port(80)), m_access.descriptionLimit);
    const QByteArray request = "GET " + pathOf(descriptionUrl) + " HTTP/1.1\r\nHost: " + hostHeader(descriptionUrl)
                               + "\r\nConnection: close\r\n\r\n";
    if (exchange.run(request, attempt.within(m_access.descriptionDeadline)) != HttpExchange::Outcome::Answered
        || exchange.status() != 200)
        return false;
    const std::optional<IgdDescription> description = IgdDescription::parse(exchange.body(), descriptionUrl);
    if (!description || !IsGatewayUrl(description->controlUrl, m_gateway))
        return false;
    m_serviceType = description->serviceType;
    m_controlUrl = description->controlUrl;
    m_lanAddress = exchange.localAddress();
    m_found = true;
    return true;
}

UpnpClient::Reply UpnpClient::call(const QString &action, const QList<std::pair<QString, QString>> &arguments,
                                   const StepLimit &attempt)
{
    Reply reply;
    if (!m_found)
        return reply;
    QByteArray inner;
    for (const auto &[name, value] : arguments)
        inner += '<' + name.toLatin1() + '>' + escaped(value) + "</" + name.toLatin1() + '>';
    const QByteArray body = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
                            + action.toLatin1() + " xmlns:u=\"" + m_serviceType.toLatin1() + "\">" + inner + "</u:"
                            + action.toLatin1() + "></s:Body></s:Envelope>\r\n";
    const QByteArray request = "POST " + pathOf(m_controlUrl) + " HTTP/1.1\r\nHost: " + hostHeader(m_controlUrl)
                               + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \""
                               + m_serviceType.toLatin1() + '#' + action.toLatin1()
                               + "\"\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
                               + "\r\n\r\n" + body;
    HttpExchange exchange(m_gateway, quint16(m_controlUrl.port(80)), m_access.answerLimit);
    if (exchange.run(request, attempt.within(m_access.soapDeadline)) != HttpExchange::Outcome::Answered)
        return reply;
    reply.body = exchange.body();
    if (exchange.status() == 200) {
        reply.code = 0;
    } else {
        bool ok = false;
        const int code = elementText(reply.body, QLatin1StringView("errorCode")).toInt(&ok);
        reply.code = ok && code > 0 ? code : 501;
    }
    return reply;
}

std::optional<QHostAddress> UpnpClient::outsideAddress(const StepLimit &attempt)
{
    const Reply reply = call(QStringLiteral("GetExternalIPAddress"), {}, attempt);
    if (reply.code != 0)
        return std::nullopt;
    QHostAddress parsed;
    const QString text = elementText(reply.body, QLatin1StringView("NewExternalIPAddress"));
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return QHostAddress();
    return parsed;
}

int UpnpClient::mapTcp(quint16 port, quint32 leaseSeconds, const StepLimit &attempt)
{
    if (!m_found)
        return NoDevice;
    const QString portText = QString::number(port);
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
                attempt)
        .code;
}
