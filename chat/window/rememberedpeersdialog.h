#pragma once

#include <QDialog>

#include <functional>

class PrivatePeer;
class QLabel;
class QListWidget;
class QPushButton;

// The peers remembered after matching codes (Settings > Remembered peers): name, identity
// fingerprint and the address each was verified at; the chosen one can be forgotten, after a
// question (forgetting cannot be undone: the codes must be compared again). Return closes it, never
// forgets. Not modal.
class RememberedPeersDialog : public QDialog
{
    Q_OBJECT

public:
    // `confirm` asks a question, No the default, and says whether the person answered Yes.
    RememberedPeersDialog(PrivatePeer *peer, std::function<bool(const QString &)> confirm, QWidget *parent);

    // Reads the list again.
    void refresh();

private:
    void forgetChosen();

    PrivatePeer *m_peer;
    std::function<bool(const QString &)> m_confirm;
    QListWidget *m_list;
    QPushButton *m_forget;
    QLabel *m_message;
};
