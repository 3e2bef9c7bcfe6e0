/*
 * Builds a SOAP request by hand, sends it over HttpExchange and reduces what comes back to one
 * number and the body. SoapCall() wraps the arguments in an envelope, puts the path and Host
 * header from the two helpers before it, and reads a failed answer's error code with
 * SoapElementText(). The codes below zero mean that no answer was read, so callers can tell
 * silence from a refusal.
 */
#include "soapcall.h"

#include "httpexchange.h"

#include <QXmlStreamReader>

namespace {
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}
} // namespace

QString SoapElementText(const QByteArray &xmlText, QLatin1StringView element)
{
    // name() leaves out the namespace prefix, so the router may choose its own. Malformed XML ends
    // the loop as the end of the text does, and gives an empty string.
    QXmlStreamReader xml(xmlText);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == element)
            return xml.readElementText().trimmed();
    }
    return {};
}

QByteArray RequestPath(const QUrl &url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // A request line cannot have an empty path: a URL with only the query a=1 gives "/?a=1".
    return (path.isEmpty() ? QByteArray("/") : path) + (query.isEmpty() ? QByteArray() : '?' + query);
}

QByteArray HostHeader(const QHostAddress &host, quint16 port)
{
    // Without the scope of a link-local address: routers take the bare address.
    QHostAddress bare = host;
    bare.setScopeId(QString());
    const QByteArray name = bare.toString().toLatin1();
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    return (host.protocol() == QAbstractSocket::IPv6Protocol ? '[' + name + ']' : name) + ':'
           + QByteArray::number(port);
}

SoapReply SoapCall(const SoapTarget &target, const QString &action,
                   const QList<std::pair<QString, QString>> &arguments, qsizetype answerLimit,
                   const StepLimit &limit)
{
    SoapReply reply;
    QByteArray inner;
    // Only values are escaped; argument names go in as they are and must be valid XML names.
    for (const auto &[name, value] : arguments)
        inner += '<' + name.toLatin1() + '>' + escaped(value) + "</" + name.toLatin1() + '>';
    const QByteArray body = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
                            + action.toLatin1() + " xmlns:u=\"" + target.serviceType.toLatin1() + "\">" + inner
                            + "</u:" + action.toLatin1() + "></s:Body></s:Envelope>\r\n";
    const quint16 port = quint16(target.controlUrl.port(80));
    const QByteArray request = "POST " + RequestPath(target.controlUrl) + " HTTP/1.1\r\nHost: "
                               + HostHeader(target.host, port)
                               + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \""
                               + target.serviceType.toLatin1() + '#' + action.toLatin1()
                               + "\"\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
                               + "\r\n\r\n" + body;
    HttpExchange exchange(target.host, port, answerLimit, target.source);
    const HttpExchange::Outcome outcome = exchange.run(
        request, limit, target.awaitAnswer ? HttpExchange::Await::Answer : HttpExchange::Await::Nothing);
    // Sent leaves by the next check too, with an empty body; every other outcome without an answer
    // keeps NoAnswer.
    if (outcome == HttpExchange::Outcome::Sent)
        reply.code = SoapReply::Sent;
    if (outcome != HttpExchange::Outcome::Answered)
        return reply;
    reply.body = exchange.body();
    if (exchange.status() == 200) {
        reply.code = 0;
    } else {
        bool ok = false;
        const int code = SoapElementText(reply.body, QLatin1StringView("errorCode")).toInt(&ok);
        // An error without a readable positive code counts as 501, UPnP's "Action Failed", so an
        // HTTP failure is never taken for 0 (done) or for one of the negative codes: 718 stays
        // 718, while a missing errorCode gives 501.
        reply.code = ok && code > 0 ? code : 501;
    }
    return reply;
}
