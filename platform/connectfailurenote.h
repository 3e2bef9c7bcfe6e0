#pragma once

#include "clientsocket.h"

#include <QString>

// The note that says, in plain words and with the port, why an attempt to connect to `host` on
// `port` failed; it follows the note "Error connecting to:" and the host. `systemText` is the
// error's own text, named only where no plainer words fit (ClientSocket::ErrorKind::Other).
// Only the low 16 bits of `port` count, as on the network.
QString ConnectFailureNote(ClientSocket::ErrorKind kind, const QString &host, int port,
                           const QString &systemText = {});
