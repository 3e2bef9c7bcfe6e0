#pragma once

#include <QDialog>

class PrivatePeer;
class QLabel;
class QListWidget;
class QPushButton;

// The peers remembered after matching codes (Settings > Remembered peers): name, identity
// fingerprint and the address each was verified at; the chosen one can be forgotten. Not modal.
class RememberedPeersDialog : public QDialog
{
    Q_OBJECT

public:
    RememberedPeersDialog(PrivatePeer *peer, QWidget *parent);

    // Reads the list again.
    void refresh();

private:
    void forgetChosen();

    PrivatePeer *m_peer;
    QListWidget *m_list;
    QPushButton *m_forget;
    QLabel *m_message;
};
