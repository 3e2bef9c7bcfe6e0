#pragma once

#include <QHostAddress>

#include <sys/socket.h>

// Between QHostAddress and the system's socket addresses, for the router steps' own sockets. A
// link-local IPv6 address carries its interface as scope (a name or a number).

// The socket address of `address` and `port`; its length, or 0 for what is no IPv4 or IPv6 address.
socklen_t SocketAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage);
QHostAddress AddressOf(const sockaddr_storage &storage);
