// What a router (or a neighbour posing as one) hands the port mapper, on any bytes: a device
// description, a SOAP answer's elements, and the kernel's IPv4 and IPv6 routing tables as text.
#include "defaultgateway.h"
#include "gatewayurl.h"
#include "igddescription.h"
#include "soapcall.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QHostAddress gateway(QStringLiteral("192.168.1.1"));

    const std::optional<IgdDescription> description =
        IgdDescription::parse(input, QUrl(QStringLiteral("http://192.168.1.1:5000/rootDesc.xml")));
    if (description) {
        if (description->serviceType.isEmpty())
            std::abort();
        // Whatever the description says, the checks the port mapper makes before it asks stay whole.
        IsGatewayUrl(description->controlUrl, gateway);
        if (!description->firewallServiceType.isEmpty())
            IsGatewayUrl(description->firewallControlUrl, gateway);
    }

    SoapElementText(input, QLatin1StringView("UniqueID"));
    SoapElementText(input, QLatin1StringView("errorCode"));

    const QHostAddress next = DefaultGateway6From(input);
    if (!next.isNull() && next.protocol() != QAbstractSocket::IPv6Protocol)
        std::abort();
    const QHostAddress next4 = DefaultGatewayFrom(input);
    if (!next4.isNull() && next4.protocol() != QAbstractSocket::IPv4Protocol)
        std::abort();
    return 0;
}
