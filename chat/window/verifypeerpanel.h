#pragma once

#include <QDialog>

class PrivatePeer;
class QLabel;
class QLineEdit;
class QPushButton;

// The small window in which two people verify a private conversation (Settings > Verify the
// peer, Ctrl+K): the code to read to the peer by voice, what to do when it differs, "Codes match"
// and "Codes differ", and after a match a name under which to remember the peer. Not modal: the
// conversation goes on beside it. Everything it shows comes from this program (PrivatePeer), none of it from the
// peer, and it shows it as plain text.
class VerifyPeerPanel : public QDialog
{
    Q_OBJECT

public:
    VerifyPeerPanel(PrivatePeer *peer, QWidget *parent);

    // Shows what is known of the peer now.
    void refresh();

private:
    void remember();

    PrivatePeer *m_peer;
    QLabel *m_text;
    QPushButton *m_match;
    QPushButton *m_differ;
    QLineEdit *m_name;
    QPushButton *m_remember;
    QLabel *m_outcome;
};
