#pragma once

#include <QHostAddress>
#include <QTcpSocket>

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listener on 127.0.0.1 that does not answer: its queue of waiting connections (room for one)
// is full, so the system drops every further SYN, as a firewall or a computer that is off does.
// answer() makes room again, and the next SYN that a caller repeats is answered.
class SilentListener
{
public:
    SilentListener()
    {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_descriptor < 0 || ::bind(m_descriptor, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_descriptor, 0) != 0
            || ::getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
    }
    ~SilentListener()
    {
        for (const int accepted : m_accepted)
            ::close(accepted);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    // Whether the queue is full, so that a caller gets no answer.
    bool silent() const { return m_port != 0 && m_filler.state() == QAbstractSocket::ConnectedState; }
    quint16 port() const { return m_port; }
    void answer()
    {
        if (const int accepted = ::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC); accepted >= 0)
            m_accepted.push_back(accepted);
    }

private:
    int m_descriptor = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
    std::vector<int> m_accepted;
};

