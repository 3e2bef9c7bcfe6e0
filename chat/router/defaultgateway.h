#pragma once

#include <QHostAddress>

// The IPv4 address of this computer's default gateway (the home router), from the kernel's routing
// table; null when there is none.
QHostAddress DefaultGateway();
// The IPv6 default route's next hop, usually the router's link-local address, with the interface
// as its scope; null when there is none.
QHostAddress DefaultGateway6();
// The same, read from the text of /proc/net/ipv6_route.
QHostAddress DefaultGateway6From(const QByteArray &routes);
