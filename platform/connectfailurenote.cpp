/*
 * Words the note for a failed connection attempt. Each kind of error with a clear cause gets its
 * own sentence and advice, and the rest share a general one that carries the system's text. For
 * input that is not an address, a helper first checks whether a port was typed after it, so that
 * the note can name the part to keep.
 */
#include "connectfailurenote.h"

#include <QRegularExpression>

namespace {

// "203.0.113.5:6767", "host.example.org:80", "[2001:db8::5]:6767": an address or name with a port
// typed after it; what stands before the port.
QString addressBeforePort(const QString &host)
{
    // A bare IPv6 address such as "2001:db8::5" does not match: outside brackets no colon may
    // stand before the port's own, so its last group is not mistaken for a port.
    static const QRegularExpression withPort(
        QStringLiteral(R"(^\s*(?:\[([0-9A-Fa-f:.]+)\]|([^:\s\[\]]+)):\d{1,5}\s*$)"));
    const QRegularExpressionMatch match = withPort.match(host);
    if (!match.hasMatch())
        return {};
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

} // namespace

QString ConnectFailureNote(ClientSocket::ErrorKind kind, const QString &host, int port, const QString &systemText)
{
    // 65616 is shown as 80, and -1 as 65535.
    const QString portText = QString::number(port & 0xFFFF);
    switch (kind) {
    case ClientSocket::ErrorKind::Refused:
        // Both values go in with one arg() call, so a host such as "fe80::1%2" keeps its "%2"
        // instead of having the port put there.
        return QStringLiteral("Nobody listens on port %2 at %1: the computer answered, but refused the call. "
                              "Is the other side listening, and on this port?")
            .arg(host, portText);
    case ClientSocket::ErrorKind::HostNotFound:
        return QStringLiteral("The name %1 is not known, so port %2 was not tried. Check its spelling, or ask "
                              "for the address in digits.")
            .arg(host, portText);
    case ClientSocket::ErrorKind::TimedOut:
        return QStringLiteral("No answer from %1 on port %2 within %3 seconds: the computer may be off or "
                              "offline, or a firewall drops the call.")
            .arg(host, portText)
            .arg(std::chrono::duration_cast<std::chrono::seconds>(ClientSocket::ConnectTimeout).count());
    case ClientSocket::ErrorKind::NetworkUnreachable:
        return QStringLiteral("This computer has no way to reach %1, so port %2 was not tried. Check its "
                              "network connection.")
            .arg(host, portText);
    case ClientSocket::ErrorKind::NotAnAddress:
        if (const QString address = addressBeforePort(host); !address.isEmpty())
            return QStringLiteral("\"%1\" is not an address: the port is set with Settings > Port (now %2), not "
                                  "typed after the address. Type %3 alone.")
                .arg(host, portText, address);
        return QStringLiteral("\"%1\" is not an address: type one such as 203.0.113.5, or a name such as "
                              "host.example.org. The port (now %2) is set with Settings > Port.")
            .arg(host, portText);
    // Both go on to the general sentence after the switch, the one place where systemText is used.
    case ClientSocket::ErrorKind::None:
    case ClientSocket::ErrorKind::Other:
        break;
    }
    const QString reason = systemText.isEmpty() ? QStringLiteral("the system gave no reason") : systemText;
    return QStringLiteral("Port %2 at %1 could not be reached: %3.").arg(host, portText, reason);
}
