#pragma once

#include <QHostAddress>
#include <QUrl>

// Whether an address a device names (its description, its control address) is the gateway's own:
// plain http, the gateway's IPv4 address (never a name, which someone else resolves),
// any port, no user name. Anything else on the network is never asked.
bool IsGatewayUrl(const QUrl &url, const QHostAddress &gateway);
