#pragma once

#include <QHostAddress>

class QIODevice;

// The default gateways of this computer (the home router), from the kernel's routing tables
// (Linux's /proc/net/route and /proc/net/ipv6_route). Each table is read a line at a time, every
// line bounded, so a table of any length (thousands of routes on a VPN or container host, the
// default route last) costs one line of memory and is read to its end.

// The IPv4 default route's gateway; null when there is none.
QHostAddress DefaultGateway();
// The same, read from text in the form of /proc/net/route.
QHostAddress DefaultGatewayFrom(QIODevice &routes);
QHostAddress DefaultGatewayFrom(const QByteArray &routes);

// The IPv6 default route's next hop, usually the router's link-local address, with the interface
// as its scope; null when there is none.
QHostAddress DefaultGateway6();
// The same, read from text in the form of /proc/net/ipv6_route.
QHostAddress DefaultGateway6From(QIODevice &routes);
QHostAddress DefaultGateway6From(const QByteArray &routes);
