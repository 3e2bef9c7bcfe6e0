#include "rememberedpeersdialog.h"

#include "privatepeer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

RememberedPeersDialog::RememberedPeersDialog(PrivatePeer *peer, QWidget *parent)
    : QDialog(parent),
      m_peer(peer)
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
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    m_forget = new QPushButton(QStringLiteral("&Forget"), this);
    m_forget->setObjectName(QStringLiteral("ForgetPeer"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("PeersClose"));
    buttons->addWidget(m_forget);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_forget, &QPushButton::clicked, this, &RememberedPeersDialog::forgetChosen);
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
    if (!peers.isEmpty())
        m_list->setCurrentRow(0);
    m_forget->setEnabled(!peers.isEmpty() && error.isEmpty());
    m_message->setText(!error.isEmpty() ? error
                       : peers.isEmpty() ? QStringLiteral("No peer is remembered.")
                                         : QString());
}

void RememberedPeersDialog::forgetChosen()
{
    const QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QString error = m_peer->forget(item->data(Qt::UserRole).toByteArray());
    refresh();
    if (!error.isEmpty())
        m_message->setText(error);
}
