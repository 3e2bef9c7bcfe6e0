/*
 * Shows the session's onion address with buttons to copy it and to replace it by a new one. The
 * session holds the address; refresh() copies it into the widgets at construction, whenever the
 * session reports a change and after a renewal. An empty address means there is none yet: both
 * buttons are then disabled and the message explains how to get one.
 */
#include "onionaddressdialog.h"

#include "chatsession.h"
#include "userdialogs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString Caption = QStringLiteral("My onion address");
} // namespace

// The session and the dialogs are kept as plain pointers and used on later clicks, so both must
// outlive this dialog.
OnionAddressDialog::OnionAddressDialog(ChatSession *session, UserDialogs *dialogs, QWidget *parent)
    : QDialog(parent),
      m_session(session),
      m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("OnionAddress"));
    setWindowTitle(Caption);
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("&Onion address:"), this);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("OnionAddressText"));
    m_address->setAccessibleName(QStringLiteral("Onion address"));
    m_address->setReadOnly(true);
    // Half the width of 62 letters m, so room for 31 of them in the current font. This is a
    // minimum: the field grows with the dialog, and longer text scrolls.
    m_address->setMinimumWidth(m_address->fontMetrics().horizontalAdvance(QString(62, QLatin1Char('m'))) / 2);
    // A label cannot take the focus, so Alt+O goes to the address field through this link.
    label->setBuddy(m_address);
    layout->addWidget(label);
    layout->addWidget(m_address);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("OnionAddressMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    m_copy = new QPushButton(QStringLiteral("&Copy"), this);
    m_copy->setObjectName(QStringLiteral("OnionCopy"));
    m_renew = new QPushButton(QStringLiteral("&New address..."), this);
    m_renew->setObjectName(QStringLiteral("OnionRenew"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("OnionClose"));
    buttons->addWidget(m_copy);
    buttons->addWidget(m_renew);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_copy, &QPushButton::clicked, this, &OnionAddressDialog::copy);
    connect(m_renew, &QPushButton::clicked, this, &OnionAddressDialog::renew);
    // Hides without deleting, so the same dialog can be shown again; the connection below keeps
    // its content current meanwhile.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_session, &ChatSession::onionAddressChanged, this, &OnionAddressDialog::refresh);
    // The signal reports later changes only, so the first content has to be fetched here.
    refresh();
}

void OnionAddressDialog::refresh()
{
    const QString address = m_session->onionAddress();
    m_address->setText(address);
    // With no address, Copy would replace the clipboard's content with empty text, and there is
    // nothing to renew.
    m_copy->setEnabled(!address.isEmpty());
    m_renew->setEnabled(!address.isEmpty());
    m_message->setText(
        address.isEmpty()
            ? QStringLiteral("No onion address yet: turn on Settings > Reachable through Tor, then Listen. "
                             "The address is made then, and stays the same from run to run.")
            : QStringLiteral("Callers anywhere reach you through Tor at this address, port %1, while you "
                             "listen with Settings > Reachable through Tor on.").arg(m_session->port()));
    // Set again with every change of the text, or a screen reader would go on reading the earlier
    // message.
    m_message->setAccessibleName(m_message->text());
}

void OnionAddressDialog::copy()
{
    QGuiApplication::clipboard()->setText(m_address->text());
}

void OnionAddressDialog::renew()
{
    // Asked before the session is touched, so a No leaves the old address in use.
    if (!m_dialogs->confirm(this, Caption,
                            QStringLiteral("Make a new onion address? The old one will no longer reach you: "
                                           "peers who have it need the new one.")))
        return;
    // An empty string means success. After an error the method still goes on to refresh(), so the
    // dialog shows whatever address the session has by then.
    if (const QString error = m_session->renewOnionAddress(); !error.isEmpty())
        m_dialogs->error(this, Caption, error);
    refresh();
}
