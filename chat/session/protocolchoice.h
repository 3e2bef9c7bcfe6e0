#pragma once

#include "privatechannel.h"
#include "wireprotocol.h"

#include <QString>

#include <memory>

// Which protocol a new connection speaks (Settings > Private conversation decides: the classic
// one or the private one), and what the window says of a private conversation: its code in the
// page's first note, and in the note that ends a saved log.
class ProtocolChoice
{
public:
    void setTiming(PrivateChannel::Timing timing) { m_timing = timing; }

    // The protocol of a new connection in this role, chosen once for its life.
    std::unique_ptr<WireProtocol> protocolFor(bool privately, PrivateChannel::Role role);
    // The conversation is private, with this verification code: the note that says so.
    QString securedNote(const QString &code);
    // What a saved log ends with when the last conversation was private; otherwise empty.
    QString logNote() const;

private:
    PrivateChannel::Timing m_timing;
    QString m_code;
};
