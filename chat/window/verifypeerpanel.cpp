/*
 * Shows the state of a private conversation and lets the user confirm, reject or name the peer.
 * Clicks go to PrivatePeer, and its changed signal leads back to refresh(), which works out the
 * text and the enabled buttons afresh from the peer. The panel keeps no copy of that state; only
 * the outcome line is written elsewhere, by remember(). The peer is used without a null check, so
 * it must be valid whenever the panel refreshes or remembers.
 */
#include "verifypeerpanel.h"

#include "privatepeer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

VerifyPeerPanel::VerifyPeerPanel(PrivatePeer *peer, QWidget *parent)
    : QDialog(parent),
      m_peer(peer)
{
    setObjectName(QStringLiteral("VerifyPeer"));
    setWindowTitle(QStringLiteral("Verify the peer"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("VerifyText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Selecting by keyboard alone gives a label click focus only, so this must follow the
    // interaction flags for Tab to reach the code.
    m_text->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_text);
    auto *buttons = new QHBoxLayout;
    m_match = new QPushButton(QStringLiteral("Codes &match"), this);
    m_match->setObjectName(QStringLiteral("CodesMatch"));
    m_differ = new QPushButton(QStringLiteral("Codes &differ"), this);
    m_differ->setObjectName(QStringLiteral("CodesDiffer"));
    buttons->addWidget(m_match);
    buttons->addWidget(m_differ);
    layout->addLayout(buttons);
    auto *nameRow = new QHBoxLayout;
    auto *nameLabel = new QLabel(QStringLiteral("Remember as:"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("PeerName"));
    m_name->setAccessibleName(QStringLiteral("Name to remember the peer by"));
    nameLabel->setBuddy(m_name);
    m_remember = new QPushButton(QStringLiteral("&Remember"), this);
    m_remember->setObjectName(QStringLiteral("RememberPeer"));
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name);
    nameRow->addWidget(m_remember);
    layout->addLayout(nameRow);
    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("VerifyOutcome"));
    m_outcome->setTextFormat(Qt::PlainText);
    m_outcome->setWordWrap(true);
    layout->addWidget(m_outcome);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("VerifyClose"));
    layout->addWidget(close, 0, Qt::AlignRight);

    // These two clicks change nothing in the panel directly; it looks different only once the peer
    // emits changed.
    connect(m_match, &QPushButton::clicked, m_peer, &PrivatePeer::codesMatch);
    connect(m_differ, &QPushButton::clicked, m_peer, &PrivatePeer::codesDiffer);
    connect(m_remember, &QPushButton::clicked, this, &VerifyPeerPanel::remember);
    connect(m_name, &QLineEdit::returnPressed, this, &VerifyPeerPanel::remember);
    // Hiding keeps the panel and its connections, so refresh() goes on running out of sight and
    // the text is current when the panel is shown again.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_peer, &PrivatePeer::changed, this, &VerifyPeerPanel::refresh);
    // Without this first call the text would be blank and all the buttons enabled until the peer
    // next changed.
    refresh();
}

void VerifyPeerPanel::refresh()
{
    const bool secured = m_peer->isSecured();
    QString text;
    if (!secured) {
        text = QStringLiteral("There is no private conversation to verify.");
    } else if (m_peer->isVerified() && !m_peer->name().isEmpty()) {
        // Both values go into one arg() call, which fills the places in a single pass: a name
        // containing "%2" stays as typed and does not take in the fingerprint.
        text = QStringLiteral("This conversation is with %1: the identity you verified before proved itself. "
                              "There is no code to compare.\nIdentity: %2")
                   .arg(m_peer->name(), m_peer->fingerprint());
    } else if (m_peer->isVerified()) {
        text = QStringLiteral("You found the codes equal: nobody sits between you. You may remember the peer "
                              "under a name, so that the next conversations need no code.\nCode: %1\nIdentity: %2")
                   .arg(m_peer->code(), m_peer->fingerprint());
    } else {
        text = QStringLiteral("Read this code to your peer by voice (by telephone or in person, not by chat), "
                              "and listen to theirs:\n\n%1\n\nEqual codes: nobody sits between you; choose "
                              "Codes match. Different codes: someone may be between you, reading and changing "
                              "what is said; choose Codes differ, and the conversation ends at once.\nIdentity: %2")
                   .arg(m_peer->code(), m_peer->fingerprint());
        // Put in front after the code has been filled in, so the name in the warning cannot
        // disturb the placeholders of the main text.
        if (m_peer->isKeyChanged())
            text.prepend(QStringLiteral("WARNING: this address was verified as %1, but another identity answered.\n\n")
                             .arg(m_peer->name()));
    }
    m_text->setText(text);
    // An accessible name takes the place of the label's text for screen readers, so it has to
    // change with it or an old code would be read out.
    m_text->setAccessibleName(text);
    const bool comparing = secured && !m_peer->isVerified();
    m_match->setEnabled(comparing);
    // Stays enabled after a match, so the user can still reject the peer: unverified gives match
    // and differ, verified gives differ, name and remember, unsecured gives none.
    m_differ->setEnabled(secured);
    m_name->setEnabled(secured && m_peer->isVerified());
    m_remember->setEnabled(secured && m_peer->isVerified());
    // Keeps "Remembered as Ann." from standing there in a later conversation; while this one is
    // secured, a refresh leaves the outcome alone.
    if (!secured)
        m_outcome->clear();
}

void VerifyPeerPanel::remember()
{
    // An empty result means success; anything else is the reason and is shown as it is. The
    // success message reads the name back from the peer, not from the field.
    const QString error = m_peer->remember(m_name->text());
    m_outcome->setText(error.isEmpty() ? QStringLiteral("Remembered as %1.").arg(m_peer->name()) : error);
}
