/*
 * Shows the remembered peers in a window that does not block the others, and forgets the chosen
 * one after a question. refresh() is the one place that fills the list and enables the button; it
 * runs at the end of construction, on PrivatePeer::changed and after a forget. Each row carries
 * its peer's key as item data, and forgetChosen() passes that key on, so the visible text is never
 * parsed.
 */
#include "rememberedpeersdialog.h"

#include "privatepeer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

RememberedPeersDialog::RememberedPeersDialog(PrivatePeer *peer, std::function<bool(const QString &)> confirm,
                                             QWidget *parent)
    : QDialog(parent),
      m_peer(peer),
      m_confirm(std::move(confirm))
{
    setObjectName(QStringLiteral("RememberedPeers"));
    setWindowTitle(QStringLiteral("Remembered peers"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("PeerList"));
    m_list->setAccessibleName(QStringLiteral("Remembered peers"));
    layout->addWidget(m_list);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("PeersMessage"));
    // The label may show error text; left to itself QLabel guesses the format, and text that looks
    // like markup would be rendered as such.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    m_forget = new QPushButton(QStringLiteral("&Forget"), this);
    m_forget->setObjectName(QStringLiteral("ForgetPeer"));
    // Return closes the list; forgetting takes the button itself, and a Yes.
    m_forget->setAutoDefault(false);
    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("PeersClose"));
    close->setDefault(true);
    buttons->addWidget(m_forget);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_forget, &QPushButton::clicked, this, &RememberedPeersDialog::forgetChosen);
    // Hiding keeps the object and its connections, so the list goes on following changes while out
    // of sight.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_peer, &PrivatePeer::changed, this, &RememberedPeersDialog::refresh);
    refresh();
}

void RememberedPeersDialog::refresh()
{
    QString error;
    const QList<RememberedPeer> peers = m_peer->rememberedPeers(&error);
    m_list->clear();
    for (const RememberedPeer &peer : peers) {
        // Plain text items: a name is whatever the person typed.
        QString line = peer.name + QStringLiteral(" (identity ") + peer.fingerprint + QLatin1Char(')');
        if (!peer.address.isEmpty())
            line += QStringLiteral(", verified at ") + peer.address;
        auto *item = new QListWidgetItem(line, m_list);
        item->setData(Qt::UserRole, peer.key);
    }
    // The rows were made anew and forgetChosen() acts on the current one, so after a refresh the
    // first peer is the choice, whatever was chosen before.
    if (!peers.isEmpty())
        m_list->setCurrentRow(0);
    // A list that cannot be read shows nobody; one past the limit is shown, and can be shortened.
    m_forget->setEnabled(!peers.isEmpty());
    m_message->setText(!error.isEmpty() ? error
                       : peers.isEmpty() ? QStringLiteral("No peer is remembered.")
                                         : QString());
}

void RememberedPeersDialog::forgetChosen()
{
    const QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QString question = QStringLiteral("Forget %1? The next private conversation with this peer needs the "
                                            "codes compared again.")
                                 .arg(item->text());
    // A dialog made without a question function forgets nothing, as if the answer were No.
    if (!m_confirm || !m_confirm(question))
        return;
    const QString error = m_peer->forget(item->data(Qt::UserRole).toByteArray());
    refresh();
    // Set after refresh(), which writes the message label itself and would wipe this error.
    if (!error.isEmpty())
        m_message->setText(error);
}
