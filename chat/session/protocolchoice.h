#pragma once

#include "identitystore.h"
#include "privatechannel.h"
#include "wireprotocol.h"

#include <QString>

#include <memory>

// Which protocol a new connection speaks (Settings > Private conversation decides: the classic
// one or the private one), this copy's identity for private conversations (read, or made, at the
// first one), and what the window says of a private conversation: its code in the page's first
// note, and in the note that ends a saved log.
class ProtocolChoice
{
public:
    void setTiming(PrivateChannel::Timing timing) { m_timing = timing; }
    // Where this copy keeps its identity: the user's data folder unless another is named (tests).
    void setDataFolder(const QString &folder);
    QString dataFolder() const;

    // The protocol of a new connection in this role, chosen once for its life.
    std::unique_ptr<WireProtocol> protocolFor(bool privately, PrivateChannel::Role role);
    // A new peer's conversation begins: a log saved from now on is no longer the last one's.
    void conversationBegins() { m_code.clear(); }
    // The conversation is private, with this verification code.
    void secured(const QString &code) { m_code = code; }
    // What a saved log ends with when the last conversation was private; otherwise empty.
    QString logNote() const;
    // The file of the remembered peers, beside the identity.
    QString peersFile() const;

private:
    PrivateChannel::Timing m_timing;
    QString m_folder;
    // Kept once read; a file that was refused is read again next time, when it may have been mended.
    std::shared_ptr<const PrivateIdentity> m_identity;
    QString m_code;
};
