/*
 * Reads the router's XML in a single pass, gathering the type and control address of each service
 * and judging them when the service element closes. Control addresses stay as written until the
 * whole document has been read, because URLBase may come after the services that need it. The type
 * tests are exact, so a service of another version or kind is passed over.
 */
#include "igddescription.h"

#include <QXmlStreamReader>

namespace {
bool isConnectionService(const QString &type)
{
    return type == QLatin1String("urn:schemas-upnp-org:service:WANIPConnection:1")
           || type == QLatin1String("urn:schemas-upnp-org:service:WANIPConnection:2")
           || type == QLatin1String("urn:schemas-upnp-org:service:WANPPPConnection:1");
}

bool isFirewallService(const QString &type)
{
    return type == QLatin1String("urn:schemas-upnp-org:service:WANIPv6FirewallControl:1");
}
} // namespace

std::optional<IgdDescription> IgdDescription::parse(const QByteArray &description, const QUrl &descriptionUrl)
{
    QXmlStreamReader xml(description);
    QUrl base = descriptionUrl;
    std::optional<IgdDescription> found;
    QString firewallType;
    QUrl firewallControl;
    QString type;
    QString control;
    bool inService = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            if (name == QLatin1String("service")) {
                inService = true;
                // Cleared for each service, so that one lacking a field does not inherit it from
                // the service before.
                type.clear();
                control.clear();
            } else if (name == QLatin1String("URLBase")) {
                const QUrl named(xml.readElementText().trimmed());
                if (named.isValid() && !named.isEmpty())
                    base = named;
            } else if (inService && name == QLatin1String("serviceType")) {
                type = xml.readElementText().trimmed();
            } else if (inService && name == QLatin1String("controlURL")) {
                control = xml.readElementText().trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("service")) {
            // Judged at the end tag because serviceType and controlURL may come in either order.
            // The first match with a control address is kept.
            inService = false;
            if (!found && isConnectionService(type) && !control.isEmpty())
                found = IgdDescription{type, QUrl(control), {}, {}};
            if (firewallType.isEmpty() && isFirewallService(type) && !control.isEmpty()) {
                firewallType = type;
                firewallControl = QUrl(control);
            }
        }
    }
    if (xml.hasError() || !found)
        return std::nullopt;
    // A path such as "/ctl" takes scheme, host and port from the base; a full address stays as it
    // is.
    found->controlUrl = base.resolved(found->controlUrl);
    if (!firewallType.isEmpty()) {
        found->firewallServiceType = firewallType;
        found->firewallControlUrl = base.resolved(firewallControl);
    }
    return found;
}
