#pragma once

#include "lineassembler.h"
#include "wireprotocol.h"

// The protocol every copy of the chat program speaks: each line the line cipher's wire text of
// "name: text", enciphered from position 1, with nothing before, between or after the lines; the
// host's notices are stored wire text of the same kind. No greeting, no acknowledgement, no timer.
// Received bytes become lines through the LineAssembler.
class ClassicProtocol : public WireProtocol
{
public:
    Events open(qint64 nowMs) override;
    Events receive(const QByteArray &bytes, qint64 nowMs) override;
    OutgoingLine encodeLine(const QString &userName, const QString &text, qint64 nowMs) override;
    QByteArray notice(HostNotice which) override;
    qsizetype maxReadBytes() const override;

private:
    LineAssembler m_lines;
};
