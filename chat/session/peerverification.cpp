/*
 * Tracks what is known of one conversation's peer as a small state machine. begin() looks the
 * proved identity up and picks the starting state, codesMatch() and remember() move it on, and
 * end() empties it. The notes and the status text are composed from that state. A changed identity
 * has to pass through CodesMatch before remember() takes it, so the path is KeyChanged,
 * CodesMatch, Remembered.
 */
#include "peerverification.h"

#include "privateidentity.h"

#include <utility>

const QString PeerVerification::SecuredNote = QStringLiteral(
    "Private conversation: its verification code is in the status bar, not on this page. Read it to "
    "your peer by voice (Settings > Verify the peer, Ctrl+K); if the codes differ, someone may be between you");
const QString PeerVerification::CodesDifferNote = QStringLiteral(
    "The codes differ: someone may be between you and your peer, and may have read or changed what "
    "was said. The conversation has been closed");
const QString PeerVerification::KeyChangedRefusal = QStringLiteral(
    "Not sent (another identity answered at a verified address: compare the codes first, Settings > "
    "Verify the peer)");


PeerVerification::PeerVerification(QString peersFile)
    : m_peers(std::move(peersFile))
{
}

void PeerVerification::begin(const QString &code, const QByteArray &peerIdentity, const QString &hostAddress)
{
    m_code = code;
    m_peerIdentity = peerIdentity;
    m_hostAddress = hostAddress;
    m_name.clear();
    m_answeredName.clear();
    // Set before the lookup, because an Unknown peer changes nothing below and so stays
    // Unverified.
    m_state = State::Unverified;
    const RememberedPeers::Lookup lookup = m_peers.lookup(peerIdentity, hostAddress);
    switch (lookup.kind) {
    case RememberedPeers::Lookup::Kind::Verified:
        m_state = State::Remembered;
        m_name = lookup.name;
        break;
    case RememberedPeers::Lookup::Kind::KeyChanged:
        m_state = State::KeyChanged;
        m_name = lookup.name;
        m_answeredName = lookup.answeredName;
        break;
    case RememberedPeers::Lookup::Kind::Unknown:
        break;
    }
}

void PeerVerification::end()
{
    m_state = State::None;
    m_code.clear();
    m_peerIdentity.clear();
    m_hostAddress.clear();
    m_name.clear();
    m_answeredName.clear();
}

QString PeerVerification::fingerprint() const
{
    return m_peerIdentity.isEmpty() ? QString() : PrivateIdentity::fingerprint(m_peerIdentity);
}

QString PeerVerification::statusSuffix() const
{
    switch (m_state) {
    case State::None:
        return {};
    case State::Unverified:
        return QStringLiteral(" (private, code %1)").arg(m_code);
    case State::CodesMatch:
        return QStringLiteral(" (private, verified)");
    case State::Remembered:
        return QStringLiteral(" (private, verified: %1)").arg(m_name);
    case State::KeyChanged:
        // Both values go into one arg() call, which fills the places in a single pass: a name
        // typed as "%2" is shown as it is, where chained calls would put the code in its place.
        return QStringLiteral(" (private, WARNING: not the identity verified here as %1; code %2)").arg(m_name, m_code);
    }
    return {};
}

QString PeerVerification::securedNote() const
{
    if (m_state == State::Remembered)
        return QStringLiteral("Private conversation with %1, whose identity you verified before: no code to compare")
            .arg(m_name);
    return SecuredNote;
}

QString PeerVerification::keyChangedNote() const
{
    if (m_state != State::KeyChanged)
        return {};
    // One arg() call fills all three places marked %1 with the same name.
    return QStringLiteral(
               "WARNING: this address was verified as %1, but another identity answered. Someone may be "
               "between you, or %1's copy has a new identity. Nothing you type is sent until you have "
               "compared the code with %1 by voice (Settings > Verify the peer)")
        .arg(m_name);
}

QString PeerVerification::verifiedAt(const QString &hostAddress)
{
    m_peers.load();
    return m_peers.lookupAddress(hostAddress).name;
}

void PeerVerification::codesMatch()
{
    // A Remembered peer stays Remembered, so confirming the code again does not lose its name from
    // the status; with no conversation nothing happens.
    if (m_state == State::Unverified || m_state == State::KeyChanged)
        m_state = State::CodesMatch;
}

QString PeerVerification::remember(const QString &name)
{
    // Remembered is let through too, so a known peer can be stored again under another name.
    if (m_state != State::CodesMatch && m_state != State::Remembered)
        return QStringLiteral("Only a peer whose code matched can be remembered");
    // The state and the name change only after the list took the entry; on an error both stay as
    // they were.
    if (QString error = m_peers.remember(m_peerIdentity, name, m_hostAddress); !error.isEmpty())
        return error;
    m_name = RememberedPeers::cleanName(name);
    m_state = State::Remembered;
    return {};
}
