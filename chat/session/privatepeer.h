#pragma once

#include "sessionevent.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PeerVerification;

// A peer the person remembered after comparing codes, as the window lists it.
struct RememberedPeer
{
    QByteArray key;
    QString name;
    QString fingerprint;
    QString address; // the host address it was verified at; empty when it called
};

// The peer of the private conversation, and the one place that knows it: the verification code of
// the conversation (also once it has ended, for the note a saved log ends with), the identity the
// peer proved, whether the person verified it, and the peers the person remembered. The window's
// verification panel and remembered-peers list talk to it alone; the session tells it when a
// conversation begins, is set up and ends, and ends the conversation when the codes differ.
//
// Everything it says is this program's: the code it computed, the fingerprint of the identity the
// peer proved, the names the person gave; never the peer's words.
class PrivatePeer : public QObject
{
    Q_OBJECT

public:
    // Where the remembered peers are kept; asked afresh, as the data folder may be set later.
    using PeersFile = std::function<QString()>;

    enum class State {
        None,        // no private conversation
        Unverified,  // the code is to be compared
        CodesMatch,  // the person said the codes match
        Remembered,  // the peer proved an identity the person remembered
        KeyChanged,  // a remembered host address answered with another identity
    };

    explicit PrivatePeer(PeersFile peersFile, QObject *parent = nullptr);
    ~PrivatePeer() override;

    State state() const;

    // A private conversation is set up and has not ended.
    bool isSecured() const;
    QString code() const;
    QString fingerprint() const;
    // The name a remembered peer has, or the one a remembered address was verified under.
    QString name() const;
    // The person found the codes equal (or the identity is remembered).
    bool isVerified() const;
    // A remembered host address answered with another identity, and the codes are not compared yet.
    bool isKeyChanged() const;
    // Lines may go to the peer: not while another identity answers at a remembered address.
    bool maySend() const;

    // The code of the last conversation when it was private, also after it ended, until the next
    // one begins (a saved log ends with it); otherwise empty.
    QString lastCode() const;

    // The person compared the codes by voice and found them equal.
    void codesMatch();
    // They differ: codesDiffered() asks for the conversation to end at once.
    void codesDiffer();
    // Remembers the verified peer under `name`; returns why not, or an empty text.
    QString remember(const QString &name);
    // The remembered peers, read again, and why the list cannot be read (empty when it can).
    QList<RememberedPeer> rememberedPeers(QString *error = nullptr);
    QString forget(const QByteArray &key);

Q_SIGNALS:
    // What is known of the peer changed (secured, codes compared, remembered, ended).
    void changed();
    // The person found the codes different: the conversation is to end at once.
    void codesDiffered();
    // Something happened that the page shows as a grey note (Secured, KeyChanged, CodesMatch,
    // CodesDiffer, or the remembered peers' file's words).
    void happened(const SessionEvent &event);

private:
    // The session's part: a new peer's conversation begins (private or not), it is set up with
    // this code and proved identity, it ends.
    friend class ChatSession;
    void conversationBegins();
    // `hostAddress`: the host this side joined, empty when it hosts.
    void secured(const QString &code, const QByteArray &peerIdentity, const QString &hostAddress);
    void conversationEnded();
    // This side joined a host address with no private conversation: a host that holds none
    // (`askedPrivately`), or a classic conversation. Loud (HostNotPrivate, ClassicAtVerified) when
    // a peer was verified at that address.
    void noPrivacyAt(const QString &hostAddress, bool askedPrivately);
    PeerVerification &verification();

    PeersFile m_peersFile;
    // The one keeper of the code and the identity. It is kept after the conversation ends (for
    // lastCode()) and cleared when the next one begins.
    std::unique_ptr<PeerVerification> m_verification;
    bool m_secured = false;
};
