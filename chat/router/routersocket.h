#pragma once

#include "uniquefd.h"

#include <sys/socket.h>

// A socket of the worker's own (IPv4 unless told), non-blocking, so that every wait on it goes
// through StepLimit's poll() and ends by its deadline; closed by its owner on every way out of the
// step that made it. The worker blocks on purpose (it is a thread of its own with no event loop
// worth keeping), so plain sockets serve it more simply than Qt's, which would wait just as well.
inline UniqueFd RouterSocket(int type, int family = AF_INET)
{
    return UniqueFd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}
