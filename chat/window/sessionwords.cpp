/*
 * Turns the session's events and states into the words a person reads: conversation notes, status
 * bar text, refusals and a log note. The functions keep no state between calls; most pick a
 * sentence by an enum and fill in the values that came with it. notes() leaves the reason for a
 * failed connection to connectFailure(), and statusBar() joins status() with privatePart(). The
 * switches have no default, so a compiler can warn of an enumerator without a case; the return
 * after each also catches a value outside the enum.
 */
#include "sessionwords.h"

#include <QRegularExpression>

namespace {

// "203.0.113.5:6767", "host.example.org:80", "[2001:db8::5]:6767": an address or name with a port
// typed after it; what stands before the port.
QString addressBeforePort(const QString &host)
{
    // The first group takes an address in brackets, the second a name or address without any
    // colon. So a bare "2001:db8::5" does not match, and its last part is not mistaken for a port.
    // The port is one to five digits, with no check of its range.
    static const QRegularExpression withPort(
        QStringLiteral(R"(^\s*(?:\[([0-9A-Fa-f:.]+)\]|([^:\s\[\]]+)):\d{1,5}\s*$)"));
    const QRegularExpressionMatch match = withPort.match(host);
    if (!match.hasMatch())
        return {};
    // The first group needs at least one character, so when it is empty the form without brackets
    // matched.
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

} // namespace

// Gives one string per line to show. A failed connection gives two, the heading and then the
// reason; the list is empty only for a value that has no case here.
QStringList SessionWords::notes(const SessionEvent &event)
{
    using Kind = SessionEvent::Kind;
    switch (event.kind) {
    case Kind::Said:
        return {event.text};
    case Kind::MarkedAbsent:
        return {tr("User marked absent")};
    case Kind::Returned:
        return {tr("User returned")};
    case Kind::ConnectedTo:
        return {tr("Connected to %1.").arg(event.address)};
    case Kind::ConnectedFrom:
        return {tr("Connected from %1.").arg(event.address)};
    case Kind::ConnectFailed:
        return {tr("Error connecting to:") + event.address,
                connectFailure(event.failure, event.address, event.port, event.seconds, event.text)};
    case Kind::JoinFailed:
        return {tr("Error connecting to:") + event.address};
    case Kind::CallerFailed:
        // Both places are filled in one call: a "%2" inside the address is then left as it is,
        // where a second arg() would take it for a place to fill.
        return {tr("Connection from %1 failed: %2").arg(event.address, event.text)};
    case Kind::CallerTurnedAway:
        return {tr("Discarded connection attempt from") + event.address};
    case Kind::CallersTurnedAway:
        return {tr("Discarded multiple connection attempts")};
    case Kind::Ended:
        switch (event.endedBy) {
        case SessionEvent::EndedBy::Peer:
            return {tr("%1 disconnected.").arg(event.address)};
        case SessionEvent::EndedBy::Lost:
            return {tr("The connection to %1 was lost.").arg(event.address)};
        case SessionEvent::EndedBy::ThisSide:
            return {tr("You disconnected from %1.").arg(event.address)};
        }
        break;
    case Kind::Secured:
        // Points to the status bar; never holds the code, which a page saved or read aloud would give away.
        if (!event.name.isEmpty())
            return {tr("Private conversation with %1, whose identity you verified before: no code to compare")
                        .arg(event.name)};
        return {tr("Private conversation: its verification code is in the status bar, not on this page. Read "
                   "it to your peer by voice (Settings > Verify the peer, Ctrl+K); if the codes differ, someone may be "
                   "between you")};
    // event.name is the peer verified at this address, event.text the remembered name of the
    // identity that answered, empty if there is none. With "Ann" and "Bob" it reads "verified as
    // Ann, but another identity answered (the one you remember as Bob)"; without the second name
    // the bracket is left out. The bracket is built first, as its own %1 is not the %1 of the
    // sentence.
    case Kind::KeyChanged:
        // The identity that answered may be one the person remembers elsewhere: a peer they trust,
        // but not the one they verified at this address.
        return {tr("WARNING: this address was verified as %1, but another identity answered%2. Someone may be "
                   "between you, or %1's copy has a new identity. Nothing you type and no file is sent until you "
                   "have compared the code with %1 by voice (Settings > Verify the peer)")
                    .arg(event.name, event.text.isEmpty() ? QString() : tr(" (the one you remember as %1)").arg(event.text))};
    case Kind::HostNotPrivate:
        return {tr("WARNING: this address was verified as %1 in a private conversation, but the host that answered "
                   "does not hold private conversations. Someone may be between you, taking the privacy away, or "
                   "%1 turned private conversations off: ask %1 by other means before you talk without them")
                    .arg(event.name)};
    case Kind::ClassicAtVerified:
        return {tr("WARNING: this address was verified as %1 in a private conversation, but this conversation is "
                   "classic: nothing shows that it is %1, and anyone on the way can read and change what is said. "
                   "Use Settings > Private conversation (before you connect) to be sure")
                    .arg(event.name)};
    case Kind::CodesMatch:
        return {tr("The codes match: the conversation is verified")};
    case Kind::CodesDiffer:
        return {tr("The codes differ: someone may be between you and your peer, and may have read or changed "
                   "what was said. The conversation has been closed")};
    case Kind::ReachableThroughTor:
        return {tr("Callers anywhere reach you through Tor at %1, port %2 (the first call can take up to a minute).")
                    .arg(event.address)
                    .arg(event.port & 0xFFFF)};
    case Kind::TorEnded:
        return {tr("Tor: %1 Listening ended.").arg(event.text)};
    }
    return {};
}

QString SessionWords::status(const SessionStatus &status)
{
    using Kind = SessionStatus::Kind;
    switch (status.kind) {
    case Kind::None:
        return {};
    case Kind::Offline:
        return tr("Offline");
    case Kind::Listening:
        return tr("Listening . . .");
    case Kind::Disconnected:
        return tr("Disconnected");
    case Kind::Connecting:
        return tr("Connecting to: ") + status.address;
    case Kind::ConnectedTo:
        return tr("Connected to: ") + status.address;
    case Kind::ConnectedFrom:
        return tr("Connected from: ") + status.address;
    case Kind::StartingTor:
        // The last percent sign has no digit after it, so arg() leaves it alone: a progress of 40
        // gives "Starting Tor: 40 %".
        return tr("Starting Tor: %1 %").arg(status.progress);
    case Kind::ConnectingThroughTor:
        // Here progress counts seconds, not percent: 12 adds "(12 s)", and 0 leaves the bracket
        // out.
        return status.progress > 0 ? tr("Connecting to: %1 through Tor (%2 s)").arg(status.address).arg(status.progress)
                                   : tr("Connecting to: %1 through Tor").arg(status.address);
    }
    return {};
}

// What is not empty starts with a space, because statusBar() puts it straight after the status.
// The code shows only in the two states where it still has to be compared; a verified peer gets
// the word or the name instead.
QString SessionWords::privatePart(PrivatePeer::State state, const QString &code, const QString &name)
{
    using State = PrivatePeer::State;
    switch (state) {
    case State::None:
        return {};
    case State::Unverified:
        return tr(" (private, code %1)").arg(code);
    case State::CodesMatch:
        return tr(" (private, verified)");
    case State::Remembered:
        return tr(" (private, verified: %1)").arg(name);
    case State::KeyChanged:
        return tr(" (private, WARNING: not the identity verified here as %1; code %2)").arg(name, code);
    }
    return {};
}

QString SessionWords::statusBar(const SessionStatus &status, const PrivatePeer &peer)
{
    const bool connected =
        status.kind == SessionStatus::Kind::ConnectedTo || status.kind == SessionStatus::Kind::ConnectedFrom;
    if (!connected || !peer.isSecured())
        return SessionWords::status(status);
    return SessionWords::status(status) + privatePart(peer.state(), peer.code(), peer.name());
}

// Said means the words came ready with the line, so they pass through unchanged; the other reasons
// are worded here.
QString SessionWords::refusal(const SentLine &sent)
{
    switch (sent.refusedFor) {
    case SentLine::Refusal::Said:
        return sent.refusal;
    case SentLine::Refusal::Closing:
        return tr("Not sent (the conversation is closing)");
    case SentLine::Refusal::KeyChanged:
        return tr("Not sent (another identity answered at a verified address: compare the codes first, "
                  "Settings > Verify the peer)");
    }
    return sent.refusal;
}

QString SessionWords::fileRefusal(const FileRefusal &refusal)
{
    switch (refusal.why) {
    // No refusal gives an empty string, where the other reasons worded here give a sentence.
    case FileRefusal::Why::None:
        return {};
    case FileRefusal::Why::NeedsPrivate:
        return tr("Sending files needs a private conversation (Settings > Private conversation, before you "
                  "listen or connect).");
    case FileRefusal::Why::NoConversation:
        return tr("Not sent (there is no conversation)");
    case FileRefusal::Why::KeyChanged:
        return tr("No file is sent while another identity answers at a verified address: compare the codes "
                  "first (Settings > Verify the peer)");
    case FileRefusal::Why::Said:
        return refusal.text;
    }
    return refusal.text;
}

// Unlike the note for a secured conversation, this one does hold the code. Without a code there is
// no note at all, rather than a label with nothing after it.
QString SessionWords::logNote(const QString &code)
{
    return code.isEmpty() ? QString() : tr("Private conversation, verification code ") + code;
}

// Words the second line of a failed connection. The waited seconds are used only for a timeout,
// and the system's text only for a failure through Tor or one without a sentence of its own.
QString SessionWords::connectFailure(SessionEvent::ConnectFailure failure, const QString &host, int port,
                                     qint64 waitedSeconds, const QString &systemText)
{
    using Failure = SessionEvent::ConnectFailure;
    // Keeps the low 16 bits, so a port held as a negative 16-bit number reads as the real one:
    // -25536 gives 40000, while 6767 stays 6767.
    const QString portText = QString::number(port & 0xFFFF);
    switch (failure) {
    case Failure::Refused:
        // The places are filled by number, not by their order in the sentence: the host goes to %1
        // although %2 stands first, which also lets a translation reorder them.
        return tr("Nobody listens on port %2 at %1: the computer answered, but refused the call. Is the other "
                  "side listening, and on this port?")
            .arg(host, portText);
    case Failure::HostNotFound:
        return tr("The name %1 is not known, so port %2 was not tried. Check its spelling, or ask for the "
                  "address in digits.")
            .arg(host, portText);
    case Failure::TimedOut:
        // The first call fills %1 and %2; the next arg() goes to the lowest number left, which is
        // %3, the seconds.
        return tr("No answer from %1 on port %2 within %3 seconds: the computer may be off or offline, or a "
                  "firewall drops the call.")
            .arg(host, portText)
            .arg(waitedSeconds);
    case Failure::NetworkUnreachable:
        return tr("This computer has no way to reach %1, so port %2 was not tried. Check its network "
                  "connection.")
            .arg(host, portText);
    case Failure::NotAnAddress:
        if (const QString address = addressBeforePort(host); !address.isEmpty())
            return tr("\"%1\" is not an address: the port is set with Settings > Port (now %2), not typed after "
                      "the address. Type %3 alone.")
                .arg(host, portText, address);
        return tr("\"%1\" is not an address: type one such as 203.0.113.5, or a name such as host.example.org. "
                  "The port (now %2) is set with Settings > Port.")
            .arg(host, portText);
    case Failure::ThroughTor:
        // Returned as it came, without host or port, and even when it is empty.
        return systemText;
    case Failure::Other:
        break;
    }
    // Reached by Other and by a value without a case. The reason is set between a colon and a full
    // stop, so an empty one is replaced by words to keep the sentence whole.
    const QString reason = systemText.isEmpty() ? tr("the system gave no reason") : systemText;
    return tr("Port %2 at %1 could not be reached: %3.").arg(host, portText, reason);
}
