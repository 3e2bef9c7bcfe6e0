/*
 * Turns received bytes into page lines through m_lines, which keeps its state between reads, and a
 * typed line into one enciphered "name: text". Encoding uses none of that state, and opening
 * yields no events.
 */
#include "classicprotocol.h"

#include "carriedtext.h"
#include "linecipher.h"
#include "notices.h"
#include "windows1252.h"

WireProtocol::Events ClassicProtocol::open(qint64)
{
    return {};
}

WireProtocol::Events ClassicProtocol::receive(const QByteArray &bytes, qint64 nowMs)
{
    Events events;
    for (const LineAssembler::Shown &line : m_lines.receive(bytes, nowMs))
        events.append(Event::line(line.line, Windows1252::toUnicode(line.plain)));
    return events;
}

WireProtocol::OutgoingLine ClassicProtocol::encodeLine(const QString &userName, const QString &text, qint64)
{
    // The echo shows exactly what the peer will read.
    const CarriedText name = CarriedText::of(userName);
    const CarriedText line = CarriedText::of(text);
    OutgoingLine out;
    out.dropped = QString(name.dropped + line.dropped);
    // An empty line gives no bytes, yet dropped already lists what was lost.
    if (line.text.isEmpty())
        return out;
    out.shown = line.text;
    // Name and text are enciphered as one string, so cipher positions run on across both.
    out.bytes = EncipherText(Windows1252::fromUnicode(QString(name.text + QStringLiteral(": ") + line.text)));
    return out;
}

QByteArray ClassicProtocol::notice(HostNotice which)
{
    return which == HostNotice::Absent ? AbsentNotice() : BusyNotice();
}

qsizetype ClassicProtocol::maxReadBytes() const
{
    return LineAssembler::LineLimitBytes;
}
