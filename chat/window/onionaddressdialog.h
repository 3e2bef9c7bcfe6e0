#pragma once

#include <QDialog>

class ChatSession;
class QLabel;
class QLineEdit;
class QPushButton;
class UserDialogs;

// Help > My onion address: the address callers reach this host at through Tor, to select or copy
// and hand to the peer, and a way to make a new one on purpose (the old one then no longer reaches).
class OnionAddressDialog : public QDialog
{
    Q_OBJECT

public:
    OnionAddressDialog(ChatSession *session, UserDialogs *dialogs, QWidget *parent = nullptr);
    void refresh();

private:
    void copy();
    void renew();

    ChatSession *m_session;
    UserDialogs *m_dialogs;
    QLineEdit *m_address = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_renew = nullptr;
};
