#pragma once

#include "rememberedpeers.h"

#include <QByteArray>
#include <QString>

// What this side knows of the peer of its private conversation, and says of it: the code the two
// people compare, whether they found it equal, the name a remembered identity has, and a remembered
// host address that answered with another identity. It composes the status text's part and the
// notes; everything in them comes from this program (the code it computed, the names the person
// typed), never from the peer, so no peer can make them show something this side did not decide.
//
// One conversation at a time: begin() when it is set up, end() when it ends.
class PeerVerification
{
public:
    enum class State {
        None,        // no private conversation
        Unverified,  // the code is to be compared
        CodesMatch,  // the person said the codes match
        Remembered,  // the peer proved an identity the person remembered
        KeyChanged,  // a remembered host address answered with another identity
    };

    static const QString SecuredNote;
    static const QString CodesDifferNote;
    static const QString KeyChangedRefusal;

    explicit PeerVerification(QString peersFile);

    // A private conversation is set up with this code; the peer proved `peerIdentity`.
    // `hostAddress`: the host this side joined, empty when this side hosts.
    void begin(const QString &code, const QByteArray &peerIdentity, const QString &hostAddress);
    void end();

    State state() const { return m_state; }
    QString code() const { return m_code; }
    QByteArray peerIdentity() const { return m_peerIdentity; }
    QString fingerprint() const;
    // The remembered name (Remembered), or the name the address was verified under (KeyChanged).
    QString name() const { return m_name; }
    // Lines and files may be sent: not while another identity answers at a remembered address,
    // until the person has compared the codes.
    bool maySend() const { return m_state != State::KeyChanged; }
    // KeyChanged: the name the identity that answered is remembered under (it may be remembered
    // elsewhere, under another name), or empty.
    QString answeredName() const { return m_answeredName; }
    // The name of the peer verified at a host address, read from the list again (another copy may
    // have remembered it meanwhile); empty when none was.
    QString verifiedAt(const QString &hostAddress);

    // What the status text adds while the conversation lasts: " (private, code 4729 1836)",
    // " (private, verified)", " (private, verified: Ann)", or the key change, loud.
    QString statusSuffix() const;
    // The grey note when the conversation is set up (points to the status bar, never holds the code).
    QString securedNote() const;
    // A second, loud note when a remembered address answered with another identity; else empty.
    QString keyChangedNote() const;

    // The person compared the codes by voice and found them equal.
    void codesMatch();
    // Remembers the peer under `name` (after codesMatch()); returns why not, or an empty text.
    QString remember(const QString &name);

    // Read again before each conversation: the person may have mended the file meanwhile.
    QString reloadPeers() { return m_peers.load(); }
    RememberedPeers &peers() { return m_peers; }

private:
    RememberedPeers m_peers;
    State m_state = State::None;
    QString m_code;
    QByteArray m_peerIdentity;
    QString m_hostAddress;
    QString m_name;
    // KeyChanged: the name the identity that answered is remembered under, if any.
    QString m_answeredName;
};
