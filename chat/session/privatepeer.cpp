/*
 * Ties the peer's verification to the life of the conversation and reports its changes as signals.
 * conversationBegins() empties the last one, secured() fills in the new one, and
 * conversationEnded() only lowers m_secured. The getters for the current peer depend on that flag,
 * while lastCode() reads past it.
 */
#include "privatepeer.h"

#include "peerverification.h"
#include "privateidentity.h"

#include <utility>

PrivatePeer::PrivatePeer(PeersFile peersFile, QObject *parent)
    : QObject(parent),
      m_peersFile(std::move(peersFile))
{
    setObjectName(QStringLiteral("PrivatePeer"));
}

PrivatePeer::~PrivatePeer() = default;

// Made on first use, and made anew when the path has changed, which drops the code kept from the
// last conversation. A reference from here is therefore good only until a later call that may
// replace the object.
PeerVerification &PrivatePeer::verification()
{
    // The remembered peers follow the data folder; never in the middle of a conversation.
    if (!m_verification || (!m_secured && m_verification->peers().filePath() != m_peersFile()))
        m_verification = std::make_unique<PeerVerification>(m_peersFile());
    return *m_verification;
}

PrivatePeer::State PrivatePeer::state() const
{
    // The flag decides first: after the end the verification may still hold CodesMatch, yet this
    // answers None.
    if (!m_secured || !m_verification)
        return State::None;
    switch (m_verification->state()) {
    case PeerVerification::State::None:
        return State::None;
    case PeerVerification::State::Unverified:
        return State::Unverified;
    case PeerVerification::State::CodesMatch:
        return State::CodesMatch;
    case PeerVerification::State::Remembered:
        return State::Remembered;
    case PeerVerification::State::KeyChanged:
        return State::KeyChanged;
    }
    return State::None;
}

bool PrivatePeer::isSecured() const
{
    return state() != State::None;
}

QString PrivatePeer::code() const
{
    return isSecured() ? m_verification->code() : QString();
}

QString PrivatePeer::fingerprint() const
{
    return isSecured() ? m_verification->fingerprint() : QString();
}

QString PrivatePeer::name() const
{
    return isSecured() ? m_verification->name() : QString();
}

bool PrivatePeer::isVerified() const
{
    return state() == State::CodesMatch || state() == State::Remembered;
}

bool PrivatePeer::isKeyChanged() const
{
    return state() == State::KeyChanged;
}

bool PrivatePeer::maySend() const
{
    // Only KeyChanged holds sending back; without a private conversation there is nothing to wait
    // for here.
    return !isSecured() || m_verification->maySend();
}

QString PrivatePeer::lastCode() const
{
    // Does not ask isSecured(), so the code can still be read after conversationEnded(), until
    // conversationBegins() empties it.
    return m_verification ? m_verification->code() : QString();
}

void PrivatePeer::codesMatch()
{
    if (!isSecured())
        return;
    // The state moves before either signal, so listeners to both already read the new one.
    m_verification->codesMatch();
    Q_EMIT changed();
    Q_EMIT happened(SessionEvent::of(SessionEvent::Kind::CodesMatch));
}

void PrivatePeer::codesDiffer()
{
    if (!isSecured())
        return;
    // The event is told before codesDiffered(), so its note comes ahead of whatever that signal
    // sets off.
    Q_EMIT happened(SessionEvent::of(SessionEvent::Kind::CodesDiffer));
    Q_EMIT codesDiffered();
}

QString PrivatePeer::remember(const QString &name)
{
    if (!isSecured())
        return QStringLiteral("There is no private conversation");
    const QString error = m_verification->remember(name);
    if (error.isEmpty())
        Q_EMIT changed();
    return error;
}

QList<RememberedPeer> PrivatePeer::rememberedPeers(QString *error)
{
    // A failed load does not stop the listing: the error goes out if the caller gave a place for
    // it, and the list is built from what is held then.
    const QString loadError = verification().reloadPeers();
    if (error)
        *error = loadError;
    QList<RememberedPeer> peers;
    for (const RememberedPeers::Peer &peer : verification().peers().peers())
        peers.append(RememberedPeer{peer.key, peer.name, PrivateIdentity::fingerprint(peer.key), peer.address});
    return peers;
}

QString PrivatePeer::forget(const QByteArray &key)
{
    return verification().peers().forget(key);
}

void PrivatePeer::conversationBegins()
{
    // Taken before the flag falls, since isSecured() reads it. After conversationEnded() this is
    // false, and the old code goes without a signal.
    const bool wasSecured = isSecured();
    m_secured = false;
    // A log saved from now on is no longer the last conversation's.
    if (m_verification)
        m_verification->end();
    if (wasSecured)
        Q_EMIT changed();
}

void PrivatePeer::secured(const QString &code, const QByteArray &peerIdentity, const QString &hostAddress)
{
    // Lowered first, because verification() keeps the old peers file while the flag is up.
    m_secured = false;
    PeerVerification &peer = verification();
    // An unreadable list is told but does not stop the conversation; begin() then looks the peer
    // up in what is held.
    if (const QString error = peer.reloadPeers(); !error.isEmpty())
        Q_EMIT happened(SessionEvent::said(error));
    peer.begin(code, peerIdentity, hostAddress);
    // Raised only after begin(), so the getters never show the new conversation with the old code.
    m_secured = true;
    // Before anything can be typed: the status and the notes say who the peer is.
    Q_EMIT changed();
    SessionEvent secured = SessionEvent::of(SessionEvent::Kind::Secured);
    if (state() == State::Remembered)
        secured.name = peer.name();
    Q_EMIT happened(secured);
    if (state() == State::KeyChanged) {
        // Two names travel here: if Ann's address is answered by an identity remembered as Bob,
        // name is Ann and text is Bob; text is empty when that identity is not remembered.
        SessionEvent changedKey = SessionEvent::of(SessionEvent::Kind::KeyChanged);
        changedKey.name = peer.name();
        changedKey.text = peer.answeredName();
        Q_EMIT happened(changedKey);
    }
}

void PrivatePeer::conversationEnded()
{
    // The verification is kept as it was: its code is what a log saved now ends with.
    if (!m_secured)
        return;
    m_secured = false;
    Q_EMIT changed();
}

void PrivatePeer::noPrivacyAt(const QString &hostAddress, bool askedPrivately)
{
    // Speaks up only for an address that has a verified name; for others a conversation without
    // privacy is nothing unusual.
    const QString verified = verification().verifiedAt(hostAddress);
    if (verified.isEmpty())
        return;
    SessionEvent event = SessionEvent::of(askedPrivately ? SessionEvent::Kind::HostNotPrivate
                                                         : SessionEvent::Kind::ClassicAtVerified,
                                          hostAddress);
    event.name = verified;
    Q_EMIT happened(event);
}
