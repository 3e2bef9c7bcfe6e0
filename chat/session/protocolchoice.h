#pragma once

#include "identitystore.h"
#include "privatechannel.h"
#include "wireprotocol.h"

#include <QString>

#include <memory>

// Which protocol a new connection speaks (Settings > Private conversation decides: the classic
// one or the private one), and this copy's identity for private conversations (read, or made, at
// the first one).
class ProtocolChoice
{
public:
    void setTiming(PrivateChannel::Timing timing) { m_timing = timing; }
    // Where this copy keeps its identity: the user's data folder unless another is named (tests).
    void setDataFolder(const QString &folder);
    QString dataFolder() const;

    // The protocol of a new connection in this role, chosen once for its life.
    std::unique_ptr<WireProtocol> protocolFor(bool privately, PrivateChannel::Role role);
    // The file of the remembered peers, beside the identity.
    QString peersFile() const;

private:
    PrivateChannel::Timing m_timing;
    QString m_folder;
    // Kept once read; a file that was refused is read again next time, when it may have been mended.
    std::shared_ptr<const PrivateIdentity> m_identity;
};
