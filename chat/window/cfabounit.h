#pragma once

#include "sentline.h"

#include <QDate>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>

class ChatSession;
class ChatSettings;
class ClearedLines;
class CloseGuard;
class FileTransferPanel;
struct RouterAccess;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class ConversationPage;
class QToolBar;
class QToolButton;
class PeerLineWriter;
class RememberedPeersDialog;
class OnionAddressDialog;
class SendPanel;
class VerifyPeerPanel;
class TAboutBox;
class Thelpform;
class UserDialogs;
class WaveSound;

// The chat window. It wires its controls to the handlers below, forwards the user's commands to
// its ChatSession (chatsession.h), which holds the conversation and every fact of it (the user
// name, the port, listening, private, absent, the status), and draws what the session says: the
// tool bar's title, the check marks and the status panel only show those facts.
class Tcfaboform : public QMainWindow
{
    Q_OBJECT

public:
    explicit Tcfaboform(QWidget *parent = nullptr);
    ~Tcfaboform() override;

    // The windows that start-up creates after this one; the Help menu shows them.
    void setCompanionWindows(TAboutBox *aboutBox, Thelpform *helpForm);

    // Seams for tests: who answers the modal questions, and which day it is.
    void setDialogs(std::unique_ptr<UserDialogs> dialogs);
    void setToday(std::function<QDate()> today);
    // Milliseconds of a monotonic clock for the connections' protocols; a clock set while a
    // connection is open applies to it from then on. An empty one is the system's steady clock.
    void setMonotonicClock(std::function<qint64()> clock);
    // Windows' major version chooses the IP configuration tool; elsewhere 0.
    void setWindowsMajorVersion(int version);
    // How the window asks for the user's attention when a peer's line arrives while it is in the
    // background; QApplication::alert unless a test looks on.
    void setAttentionRequest(std::function<void(QWidget *)> request);
    // Where the port mapper asks for the listening port to be forwarded.
    void setRouterAccess(const RouterAccess &access);
    // The settings kept between runs: read now (user name, port, private, forwarding, times,
    // the window's place and size), written as they change. Without them nothing is kept.
    void useSettings(std::unique_ptr<ChatSettings> settings);
    ChatSettings *settings() const;
    // How a peer's line in the background is shown on the desktop: a summary (the peer) and a
    // body; a freedesktop notification over D-Bus unless a test looks on.
    void setNotifier(std::function<void(const QString &summary, const QString &body)> notify);
    // The log saved last; File > Read logs opens it.
    QString lastSavedLog() const;

    // The conversation below the window.
    ChatSession *session() const;

    QString sessionUserName() const;
    QString statusText() const;

    // Settings menu
    void Name1Click();
    void Port1Click();
    void Private1Click();
    // The private peer: its code to compare, and the peers remembered after matching codes.
    void Verify1Click();
    void Peers1Click();
    void ShowTimes1Click();
    void PrivateText1Click();
    // Reachable through Tor, chosen while disconnected and kept between runs.
    void Tor1Click();
    void Listen1Click();
    void Connect1Click();
    void Disconnect1Click();
    void ToolButton2Click();
    void ToolButton4Click();
    void ToolButton6Click();
    void ToolButton8Click();

    // File menu and page pop-up
    void Savetext1Click();
    void Savetext2Click();
    void SendFile1Click();
    void Cleartext1Click();
    void Cleartext2Click();
    void Readlogs1Click();
    void Exit1Click();

    // Edit menu: brings back what the last Clear chat took
    void Undo1Click();

    // Help menu
    void Confabo1Click();
    void Website1Click();
    void MyIP1Click();
    void MyOnion1Click();
    void About1Click();

    // Entry and Send button
    void PanelClick();
    void PanelMouseDown(Qt::MouseButton button);
    void PanelMouseUp(Qt::MouseButton button);
    void EntryKeyDown(int key, Qt::KeyboardModifiers shift);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormClose();
    // Whether closing may go on: asks first when lines or a typed line would be lost.
    bool mayClose();
    // Saves the page as a log after asking where; whether it was saved.
    bool saveLog();
    void buildLayout();
    void buildMenus();
    QAction *addCommand(QMenu *menu, const char *name, const QString &caption,
                        void (Tcfaboform::*handler)(), const QKeySequence &shortcut = {});
    void wireSession();
    // Runs a handler; an error that escapes it is shown in the application's error box.
    void guarded(const std::function<void()> &handler);
    void showError(const QString &text);

    void appendNote(const QString &note);
    // Sends one line past the entry and echoes it, as Send does; what happened comes back.
    SentLine::Outcome sendLine(const QString &text);
    void setStatusText(const QString &text);
    // The status bar as the session and its private peer stand now; `always`: said again also when
    // its text stays the same (a new status of the session's).
    void showStatus(bool always);
    void setSessionUserName(const QString &name);
    void askForAttention();
    std::optional<QString> askSetting(const QString &prompt, const QString &initialText);
    // The prompts of Listen and Connect, each nullopt when cancelled: nothing changes then.
    std::optional<QString> askUserName();
    std::optional<int> askPort();
    std::optional<QString> askAddress();
    // Takes a name the prompt gave: announced to a peer and kept, only when it changed.
    void applyUserName(const QString &name);
    void applyPort(int port);
    // The title names the conversation and counts the lines not read yet.
    void updateTitle();
    // Who the conversation is with: a verified peer's remembered name, else its address.
    QString conversationName() const;
    void peerLineShown(qint64 line, const QString &text);
    void notifyOfPeerLine();
    QString programFolder() const;

    QToolBar *ToolBar = nullptr;
    ConversationPage *Page = nullptr;
    QLineEdit *Entry = nullptr;
    QMenu *File1 = nullptr;
    QMenu *Edit1 = nullptr;
    QAction *Undo1 = nullptr;
    QMenu *Settings1 = nullptr;
    QMenu *Help1 = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *Listen1 = nullptr;
    QAction *Forward1 = nullptr;
    QAction *Private1 = nullptr;
    QAction *ShowTimes1 = nullptr;
    QAction *PrivateText1 = nullptr;
    QAction *Tor1 = nullptr;
    QStatusBar *StatusBar = nullptr;
    QLabel *StatusPanel = nullptr;
    QToolButton *ToolButton2 = nullptr;
    QToolButton *ToolButton4 = nullptr;
    QToolButton *ToolButton6 = nullptr;
    QToolButton *ToolButton8 = nullptr;
    WaveSound *Soundwave = nullptr;
    SendPanel *Panel = nullptr;
    FileTransferPanel *Transfers = nullptr;
    ChatSession *m_session = nullptr;

    TAboutBox *m_aboutBox = nullptr;
    Thelpform *m_helpForm = nullptr;
    std::unique_ptr<UserDialogs> m_dialogs;
    std::function<QDate()> m_today;
    int m_windowsMajorVersion = 0;
    std::unique_ptr<ClearedLines> m_clearedLines;
    // Typing in the entry after the last clear makes Ctrl+Z there the entry's own undo again.
    bool m_entryEditedSinceClear = false;
    std::function<void(QWidget *)> m_attentionRequest;
    // A setting the session refused while connected: the check goes back and the person is told why.
    bool keptWhileConnected(QAction *check, bool taken, bool current, const QString &why);

    PeerLineWriter *m_peerLines = nullptr;
    VerifyPeerPanel *m_verifyPanel = nullptr;
    RememberedPeersDialog *m_peersDialog = nullptr;
    std::unique_ptr<ChatSettings> m_settings;
    std::unique_ptr<CloseGuard> m_closeGuard;
    std::function<void(const QString &, const QString &)> m_notify;
    // Peer lines that arrived while the window was in the background, and the last one's text.
    int m_unread = 0;
    qint64 m_lastUnreadLine = -1;
    QString m_lastPeerText;
    QString m_lastSavedLog;
    // The person answered the question before closing; the close goes on without another.
    bool m_closeAnswered = false;
    OnionAddressDialog *m_onionDialog = nullptr;
};
