#include "privateprotocol.h"

#include "linecipher.h"
#include "notices.h"
#include "windows1252.h"

const QString PrivateProtocol::NotConfirmedNote = QStringLiteral("Not confirmed by the peer (they may still have arrived): ");
const QString PrivateProtocol::NotReadyRefusal =
    QStringLiteral("Not sent (the private conversation is not set up yet)");
const QString PrivateProtocol::EndedRefusal = QStringLiteral("Not sent (the conversation has ended)");
const QString PrivateProtocol::TooLongRefusal =
    QStringLiteral("Not sent (a private line holds at most %1 bytes)").arg(PrivateMessage::MaxLineBytes);

PrivateProtocol::PrivateProtocol(PrivateChannel::Role role, PrivateChannel::Timing timing,
                                 std::shared_ptr<const PrivateIdentity> identity, QString identityError)
    : m_role(role),
      m_timing(timing),
      m_identity(std::move(identity)),
      m_identityError(std::move(identityError))
{
}

PrivateProtocol::~PrivateProtocol() = default;

void PrivateProtocol::watchBacklog(Backlog unsentBytes)
{
    m_backlog = std::move(unsentBytes);
}

void PrivateProtocol::updateBacklog()
{
    if (m_channel && m_backlog)
        m_channel->transportBacklog(m_backlog());
}

WireProtocol::Events PrivateProtocol::open(qint64 nowMs)
{
    if (!m_identity)
        return {Event::end(m_identityError.isEmpty() ? PrivateChannel::NoIdentityNote : m_identityError)};
    m_channel = std::make_unique<PrivateChannel>(m_role, nowMs, m_identity, m_timing);
    return drain();
}

WireProtocol::Events PrivateProtocol::receive(const QByteArray &bytes, qint64 nowMs)
{
    if (!m_channel)
        return {};
    updateBacklog();
    m_channel->receive(bytes, nowMs);
    return drain();
}

WireProtocol::OutgoingLine PrivateProtocol::encodeLine(const QString &userName, const QString &text, qint64)
{
    OutgoingLine out;
    if (!m_channel || !m_channel->isOpen()) {
        out.refusal = NotReadyRefusal;
        return out;
    }
    updateBacklog();
    // Every character crosses as typed: the echo is the entry text itself.
    switch (m_channel->sendLine(userName + QStringLiteral(": ") + text, text)) {
    case PrivateChannel::SendResult::Sent:
        out.shown = text;
        out.bytes = m_channel->takeOutgoing();
        break;
    case PrivateChannel::SendResult::TooLong:
        out.refusal = TooLongRefusal;
        break;
    case PrivateChannel::SendResult::NotOpen:
        // The line would have passed the bound on what waits to be sent: the conversation has
        // ended, and tick() tells why at once (nextTickMs()).
        out.refusal = m_channel->hasEnded() ? EndedRefusal : NotReadyRefusal;
        break;
    }
    return out;
}

QByteArray PrivateProtocol::encodeTransfer(const QByteArray &frame, qint64)
{
    if (!m_channel || !m_channel->isOpen())
        return {};
    updateBacklog();
    if (m_channel->sendTransfer(frame) != PrivateChannel::SendResult::Sent)
        return {};
    return m_channel->takeOutgoing();
}

QByteArray PrivateProtocol::notice(HostNotice which)
{
    // The busy notice goes to a caller turned away before any handshake, in the words every copy
    // knows; a private caller recognises it. The absent notice goes inside the conversation, as
    // soon as there is one.
    if (which == HostNotice::Busy)
        return BusyNotice();
    m_absent = true;
    if (!m_channel || !m_channel->isOpen())
        return {};
    updateBacklog();
    m_channel->sendAbsent();
    return m_channel->takeOutgoing();
}

qint64 PrivateProtocol::nextTickMs() const
{
    if (!m_channel)
        return NoTick;
    // Something happened outside receive() and tick() (a line that ended the conversation):
    // at once.
    if (m_channel->hasEvents())
        return 0;
    return m_channel->nextDeadline().value_or(NoTick);
}

WireProtocol::Events PrivateProtocol::tick(qint64 nowMs)
{
    if (!m_channel)
        return {};
    updateBacklog();
    m_channel->tick(nowMs);
    return drain();
}

WireProtocol::Events PrivateProtocol::closing(qint64)
{
    if (!m_channel)
        return {};
    m_channel->close();
    return drain();
}

WireProtocol::Events PrivateProtocol::closed(qint64)
{
    if (!m_channel)
        return {};
    m_channel->transportEnded();
    Events events = drain();
    for (const QString &line : m_channel->undelivered())
        events.append(Event::note(NotConfirmedNote + line));
    return events;
}

bool PrivateProtocol::awaitingConfirmation() const
{
    return m_channel && m_channel->isOpen() && !m_channel->undelivered().isEmpty();
}

int PrivateProtocol::fileFramesVersion() const
{
    // Version 03 of the conversation brings version 2 of the frames: offers before the hash.
    return m_channel && m_channel->version() >= 3 ? 2 : 1;
}

qsizetype PrivateProtocol::maxReadBytes() const
{
    // What one turn of the event loop takes: four chunks of a file (a fraction of a millisecond to
    // open, hash and write), where the classic path takes a page line's 16 KiB. A frame may span
    // several reads.
    return 64 * 1024;
}

WireProtocol::Events PrivateProtocol::drain()
{
    Events events;
    // Bytes first: an acknowledgement goes out before an End closes the connection.
    if (QByteArray bytes = m_channel->takeOutgoing(); !bytes.isEmpty())
        events.append(Event::send(std::move(bytes)));
    for (const PrivateChannel::Event &event : m_channel->takeEvents()) {
        using Kind = PrivateChannel::Event::Kind;
        switch (event.kind) {
        case Kind::Ready:
            events.append(Event::secured(event.text, m_channel->peerIdentity()));
            if (m_absent && m_role == PrivateChannel::Role::Host) {
                m_channel->sendAbsent();
                events.append(Event::send(m_channel->takeOutgoing()));
            }
            break;
        case Kind::Line:
            events.append(Event::line(m_lines++, event.text));
            break;
        case Kind::Delivered:
            break;
        case Kind::Absent:
            // Shown as a classic peer shows the stored notice: the host's line.
            events.append(Event::line(m_lines++, Windows1252::toUnicode(DecipherText(AbsentNotice()))));
            break;
        case Kind::Note:
            events.append(Event::note(event.text));
            break;
        case Kind::Failed:
            events.append(Event::end(event.text));
            break;
        case Kind::Ended:
            events.append(Event::end(QString()));
            break;
        case Kind::Transfer:
            events.append(Event::transfer(event.bytes));
            break;
        }
    }
    return events;
}
