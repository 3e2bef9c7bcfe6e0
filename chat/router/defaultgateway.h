#pragma once

#include <QHostAddress>

// The IPv4 address of this computer's default gateway (the home router), from the kernel's routing
// table; null when there is none.
QHostAddress DefaultGateway();
