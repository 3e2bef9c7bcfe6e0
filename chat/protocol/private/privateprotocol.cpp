#include "privateprotocol.h"

#include "lineassembler.h"
#include "linecipher.h"
#include "notices.h"
#include "windows1252.h"

const QString PrivateProtocol::NotDeliveredNote = QStringLiteral("Not delivered: ");
const QString PrivateProtocol::NotReadyRefusal =
    QStringLiteral("Not sent (the private conversation is not set up yet)");
const QString PrivateProtocol::TooLongRefusal =
    QStringLiteral("Not sent (a private line holds at most %1 bytes)").arg(PrivateMessage::MaxLineBytes);

PrivateProtocol::PrivateProtocol(PrivateChannel::Role role, PrivateChannel::Timing timing)
    : m_role(role),
      m_timing(timing)
{
}

PrivateProtocol::~PrivateProtocol() = default;

WireProtocol::Events PrivateProtocol::open(qint64 nowMs)
{
    m_channel = std::make_unique<PrivateChannel>(m_role, nowMs, m_timing);
    return drain();
}

WireProtocol::Events PrivateProtocol::receive(const QByteArray &bytes, qint64 nowMs)
{
    if (!m_channel)
        return {};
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
        out.refusal = NotReadyRefusal;
        break;
    }
    return out;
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
    m_channel->sendAbsent();
    return m_channel->takeOutgoing();
}

qint64 PrivateProtocol::nextTickMs() const
{
    if (!m_channel)
        return NoTick;
    return m_channel->nextDeadline().value_or(NoTick);
}

WireProtocol::Events PrivateProtocol::tick(qint64 nowMs)
{
    if (!m_channel)
        return {};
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
        events.append(Event::note(NotDeliveredNote + line));
    return events;
}

qsizetype PrivateProtocol::maxReadBytes() const
{
    // As the classic path: what one turn of the event loop takes. A frame may span several reads.
    return LineAssembler::LineLimitBytes;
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
            events.append(Event::secured(event.text));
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
        }
    }
    return events;
}
