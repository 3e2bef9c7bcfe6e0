#pragma once

#include <sys/socket.h>
#include <unistd.h>

// A socket of the worker's own (IPv4 unless told), non-blocking, closed on every way out of the
// step that made it: the router steps bound every wait with poll(), which Qt's sockets cannot do
// off the event loop.
class ScopedSocket
{
public:
    explicit ScopedSocket(int type, int family = AF_INET)
        : m_fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
    }
    ~ScopedSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ScopedSocket(const ScopedSocket &) = delete;
    ScopedSocket &operator=(const ScopedSocket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};
