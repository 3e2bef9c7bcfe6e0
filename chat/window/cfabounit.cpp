#include "cfabounit.h"

#include "aboutunit.h"
#include "chatsession.h"
#include "onionaddressdialog.h"
#include "rememberedpeersdialog.h"
#include "verifypeerpanel.h"
#include "clearedlines.h"
#include "conversationlog.h"
#include "filetransferpanel.h"
#include "guardedhandler.h"
#include "helpunit.h"
#include "infocommands.h"
#include "logfilename.h"
#include "logfolder.h"
#include "conversationpage.h"
#include "pagewriter.h"
#include "peerlinewriter.h"
#include "portnumber.h"
#include "sendpanel.h"
#include "sessionwords.h"
#include "shellstarter.h"
#include "toolbaraccessible.h"
#include "typedlines.h"
#include "userdialogs.h"
#include "wavesound.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>


namespace {
const QString ApplicationTitle = QStringLiteral("Confabo 121");
const QString SettingsCaption = QStringLiteral("Confabo Settings");
constexpr int SettingMaxLength = 255;
const QString NotCarriedNote = QStringLiteral("Not sent (no such character on the line): ");
const QString SendFailedNote = QStringLiteral("Not sent (the connection has ended)");
const QString NotConnectedNote = QStringLiteral("Not connected: nothing was sent.");
const QString UnreadableNameMessage = QStringLiteral(
    "Your peer would read no name: \"%1\" has no letter, digit or sign that the connection carries. "
    "Please give another name.");
} // namespace

Tcfaboform::Tcfaboform(QWidget *parent)
    : QMainWindow(parent),
      m_dialogs(std::make_unique<QtUserDialogs>()),
      m_today([] { return QDate::currentDate(); }),
      m_clearedLines(std::make_unique<ClearedLines>()),
      m_attentionRequest([](QWidget *window) { QApplication::alert(window); })
{
    setObjectName(QStringLiteral("cfaboform"));
    setWindowTitle(ApplicationTitle);
    setWindowIcon(QIcon(QStringLiteral(":/confabo.png")));
    // System menu, minimise and close; no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // The tool bar's title holds the session user name; it must never show as a menu entry.
    setContextMenuPolicy(Qt::NoContextMenu);

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor(160, 160, 164));
    setPalette(windowPalette);

    m_session = new ChatSession(this);
    Soundwave = new WaveSound(QUrl(QStringLiteral("qrc:/connect.wav")), this);
    Soundwave->setObjectName(QStringLiteral("Soundwave"));

    UseAccessibleNamesForToolBars();
    buildLayout();
    buildMenus();
    wireSession();

    resize(300, 450);
    setMinimumSize(300, 300);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Entry->setFocus();
}

Tcfaboform::~Tcfaboform()
{
    // The session's last events (connections closing as it goes) find no window half taken down.
    disconnect(m_session, nullptr, this, nullptr);
    disconnect(m_session, nullptr, Transfers, nullptr);
}

void Tcfaboform::setCompanionWindows(TAboutBox *aboutBox, Thelpform *helpForm)
{
    m_aboutBox = aboutBox;
    m_helpForm = helpForm;
}

void Tcfaboform::setDialogs(std::unique_ptr<UserDialogs> dialogs)
{
    m_dialogs = std::move(dialogs);
}

void Tcfaboform::setToday(std::function<QDate()> today)
{
    m_today = std::move(today);
}

void Tcfaboform::setMonotonicClock(std::function<qint64()> clock)
{
    m_session->setMonotonicClock(std::move(clock));
}

void Tcfaboform::setWindowsMajorVersion(int version)
{
    m_windowsMajorVersion = version;
}

void Tcfaboform::setAttentionRequest(std::function<void(QWidget *)> request)
{
    m_attentionRequest = std::move(request);
}

void Tcfaboform::setRouterAccess(const RouterAccess &access)
{
    m_session->setRouterAccess(access);
}

ChatSession *Tcfaboform::session() const
{
    return m_session;
}

QString Tcfaboform::sessionUserName() const
{
    return m_session->userName();
}

QString Tcfaboform::statusText() const
{
    return StatusPanel->text();
}

// ---------------------------------------------------------------------------------------------
// Errors, notes, status

void Tcfaboform::guarded(const std::function<void()> &handler)
{
    GuardedHandler::run(handler, [this](const QString &text) { showError(text); });
}

void Tcfaboform::showError(const QString &text)
{
    m_dialogs->error(this, ApplicationTitle, text);
}

void Tcfaboform::appendNote(const QString &note)
{
    // Never between two pieces of the peer's line.
    m_peerLines->drawNote(note);
}

void Tcfaboform::setStatusText(const QString &text)
{
    StatusPanel->setText(text);
    // The status is what the connection is doing: screen readers hear each change.
    StatusPanel->setAccessibleDescription(text);
    QAccessibleEvent changed(StatusPanel, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void Tcfaboform::showStatus(bool always)
{
    const QString text = SessionWords::statusBar(m_session->status(), m_session->privatePeer());
    // What is known of the peer may change without changing what the bar says (the conversation
    // ended after its socket's status came): nothing new to hear then.
    if (always || text != StatusPanel->text())
        setStatusText(text);
}

void Tcfaboform::setSessionUserName(const QString &name)
{
    m_session->setUserName(name);
}

void Tcfaboform::askForAttention()
{
    // The desktop's way (a task bar highlight): the window neither comes forward nor takes the
    // focus, and its caption stays.
    if (!isActiveWindow())
        m_attentionRequest(this);
}

std::optional<QString> Tcfaboform::askSetting(const QString &prompt, const QString &initialText)
{
    std::optional<QString> answer = m_dialogs->inputQuery(this, SettingsCaption, prompt, initialText);
    if (answer)
        answer->truncate(SettingMaxLength);
    return answer;
}

QString Tcfaboform::programFolder() const
{
    return QCoreApplication::applicationDirPath();
}

// ---------------------------------------------------------------------------------------------
// Settings menu: who talks to whom

void Tcfaboform::Name1Click()
{
    QString name;
    // The prompt comes back until a name is confirmed that the peer can read: one that the
    // connection would carry as nothing but spaces would make every line read ": hello".
    for (;;) {
        name = askSetting(QStringLiteral("Enter a user name for this session"), sessionUserName())
                   .value_or(QString());
        if (name.isEmpty())
            continue;
        if (ChatSession::carriesName(name))
            break;
        m_dialogs->message(this, ApplicationTitle, UnreadableNameMessage.arg(name));
    }
    // The announcement goes out under the old name; the new one applies from the next line. It
    // goes out past the entry, which keeps what the user was typing; with no peer it goes nowhere.
    sendLine(QStringLiteral("Changed name to ") + name);
    setSessionUserName(name);
}

void Tcfaboform::Port1Click()
{
    if (m_session->isActive()) {
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing ports."));
        return;
    }
    for (;;) {
        // Cancel leaves the initial text, so it gives the default port.
        const QString defaultPort = QString::number(ChatSession::DefaultPort);
        const QString text = askSetting(QStringLiteral("Enter the port number for this session"), defaultPort)
                                 .value_or(defaultPort);
        const std::optional<qint32> port = ReadPortNumber(text);
        if (port && *port >= 1 && *port <= 65535) {
            m_session->setPort(*port);
            return;
        }
    }
}

void Tcfaboform::Private1Click()
{
    // The click has already moved the check. A connection keeps its protocol, as its port.
    if (!m_session->setPrivate(Private1->isChecked())) {
        Private1->setChecked(m_session->isPrivate());
        m_dialogs->message(this, ApplicationTitle,
                           QStringLiteral("Please disconnect before changing to or from private conversations."));
    }
}

void Tcfaboform::Tor1Click()
{
    // As Private: a connection keeps the way it was made.
    if (!m_session->setReachableThroughTor(Tor1->isChecked())) {
        Tor1->setChecked(m_session->isReachableThroughTor());
        m_dialogs->message(this, ApplicationTitle,
                           QStringLiteral("Please disconnect before changing Reachable through Tor."));
        return;
    }
    saveReachableThroughTor(Tor1->isChecked());
}

void Tcfaboform::Listen1Click()
{
    if (m_session->isListening()) {
        m_session->stopListening();
        return;
    }
    Name1Click();
    Port1Click();
    // A port that cannot be bound changes nothing; the error box names the system's reason.
    if (const std::optional<QString> failure = m_session->listen())
        showError(*failure);
}

void Tcfaboform::Connect1Click()
{
    if (m_session->isJoined()) {
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing address."));
        return;
    }
    Name1Click();
    Port1Click();
    const std::optional<QString> host = askSetting(QStringLiteral("Enter the IP address to connect to"), QString());
    // A text too short to be an address is not tried; the session says so in a note.
    if (!host || host->isEmpty())
        return;
    m_session->join(*host);
}

void Tcfaboform::Verify1Click()
{
    if (!m_verifyPanel)
        m_verifyPanel = new VerifyPeerPanel(&m_session->privatePeer(), this);
    m_verifyPanel->refresh();
    m_verifyPanel->show();
    m_verifyPanel->raise();
    m_verifyPanel->activateWindow();
}

void Tcfaboform::Peers1Click()
{
    if (!m_peersDialog)
        m_peersDialog = new RememberedPeersDialog(&m_session->privatePeer(), this);
    m_peersDialog->refresh();
    m_peersDialog->show();
    m_peersDialog->raise();
    m_peersDialog->activateWindow();
}

void Tcfaboform::Disconnect1Click()
{
    m_session->stop();
}

void Tcfaboform::ToolButton2Click()
{
    // The click has already moved the button; the session decides, and the button shows it:
    // offline or joined it pops back up.
    const bool absent = m_session->setAbsent(ToolButton2->isChecked());
    if (ToolButton2->isChecked() != absent) {
        const QSignalBlocker noSecondRun(ToolButton2);
        ToolButton2->setChecked(absent);
    }
}

void Tcfaboform::ToolButton4Click()
{
    Listen1Click();
}

void Tcfaboform::ToolButton6Click()
{
    Connect1Click();
}

void Tcfaboform::ToolButton8Click()
{
    Disconnect1Click();
}

// ---------------------------------------------------------------------------------------------
// Lines

void Tcfaboform::PanelClick()
{
    const QString entryText = Entry->text();
    if (entryText.isEmpty())
        return;
    // A paste of several lines goes out as several lines, in order. What is not sent stays in the
    // entry: no typed text is lost without a note.
    const QStringList lines = TypedLines(entryText);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        switch (sendLine(lines.at(i))) {
        case SentLine::Outcome::Sent:
        case SentLine::Outcome::NothingToSend:
            continue;
        case SentLine::Outcome::NoConnection:
            // Said once, not again for each repeat of a held Return.
            if (Page->document()->lastBlock().text() != NotConnectedNote)
                appendNote(NotConnectedNote);
            [[fallthrough]];
        case SentLine::Outcome::Refused:
        case SentLine::Outcome::Failed:
            // Untouched when nothing went, so that its own undo goes on working.
            if (i > 0)
                Entry->setText(lines.sliced(i).join(u'\n'));
            return;
        }
    }
    Entry->clear();
}

SentLine::Outcome Tcfaboform::sendLine(const QString &text)
{
    const SentLine sent = m_session->send(text);
    // The echo shows exactly what the peer will read; what cannot cross is named in a note.
    switch (sent.outcome) {
    case SentLine::Outcome::NoConnection:
        return sent.outcome;
    case SentLine::Outcome::Failed:
        appendNote(SendFailedNote);
        return sent.outcome;
    case SentLine::Outcome::Refused:
        appendNote(SessionWords::refusal(sent));
        return sent.outcome;
    case SentLine::Outcome::Sent:
        m_peerLines->flush();
        AppendLine(Page, sent.shown, LineColour::Own);
        break;
    case SentLine::Outcome::NothingToSend:
        break;
    }
    if (!sent.dropped.isEmpty())
        appendNote(NotCarriedNote + sent.dropped);
    return sent.outcome;
}

void Tcfaboform::PanelMouseDown(Qt::MouseButton)
{
    Panel->setPressedLook(true);
}

void Tcfaboform::PanelMouseUp(Qt::MouseButton)
{
    Panel->setPressedLook(false);
}

void Tcfaboform::EntryKeyDown(int key, Qt::KeyboardModifiers)
{
    // Modifiers are not looked at: Shift+Return and the keypad's Enter send as well.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        PanelClick();
}

bool Tcfaboform::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Entry) {
        if (event->type() == QEvent::ShortcutOverride) {
            // The window's shortcuts win over the entry field's own keys: Ctrl+X clears the page
            // and does not cut.
            auto *keyEvent = static_cast<QKeyEvent *>(event);
            const QKeySequence pressed(keyEvent->keyCombination());
            // Undo is the entry's own while it holds typing newer than the last clear.
            if (pressed == Undo1->shortcut() && Entry->isUndoAvailable() && m_entryEditedSinceClear)
                return QMainWindow::eventFilter(watched, event);
            const auto actions = findChildren<QAction *>();
            for (const QAction *action : actions) {
                // The page's own keys (Copy, Select All in its pop-up) act in the page only.
                if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()
                    && action->shortcutContext() != Qt::WidgetShortcut) {
                    event->ignore();
                    return true;
                }
            }
        } else if (event->type() == QEvent::FocusIn) {
            // The entry keeps its text unselected when it gets the focus, also by Tab; the line
            // edit selects it after this event, so undo that once the event is over.
            QMetaObject::invokeMethod(Entry, &QLineEdit::deselect, Qt::QueuedConnection);
        } else if (event->type() == QEvent::KeyPress) {
            auto *keyEvent = static_cast<QKeyEvent *>(event);
            guarded([this, keyEvent] { EntryKeyDown(keyEvent->key(), keyEvent->modifiers()); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// File menu

void Tcfaboform::Savetext1Click()
{
    const std::optional<QString> fileName =
        m_dialogs->saveFileName(this, ProposedLogFolder(programFolder()), ProposedLogName(m_today()));
    if (!fileName)
        return;
    // Lines that arrived while the dialog was open are part of the log; so is the last private code.
    m_peerLines->flush();
    if (const QString note = SessionWords::logNote(m_session->privatePeer().lastCode());
        !note.isEmpty() && Page->document()->lastBlock().text() != note)
        appendNote(note);
    const QString notice = ConversationLog::save(*Page->document(), *fileName);
    // Saving settles what the user keeps: the lines of the last clear stay gone.
    m_clearedLines->forget();
    Undo1->setEnabled(false);
    // A log in another user's file is readable by others: the user is told.
    if (!notice.isEmpty())
        m_dialogs->message(this, ApplicationTitle, notice);
}

void Tcfaboform::Savetext2Click()
{
    Savetext1Click();
}

void Tcfaboform::SendFile1Click()
{
    Transfers->sendFileCommand();
}

void Tcfaboform::Cleartext1Click()
{
    m_peerLines->flush();
    // The page gets a fresh document; the old one, kept for Undo, is not copied.
    m_clearedLines->keep(Page->takeDocument());
    m_entryEditedSinceClear = false;
    Undo1->setEnabled(m_clearedLines->available());
}

void Tcfaboform::Cleartext2Click()
{
    Cleartext1Click();
}

void Tcfaboform::Readlogs1Click()
{
#ifdef Q_OS_WIN
    const QString reader = QStringLiteral("cfreader.exe");
#else
    const QString reader = QStringLiteral("cfreader");
#endif
    const QString folder = programFolder();
    ShellStarter::startProgram(QDir(folder).filePath(reader), {}, folder);
}

void Tcfaboform::Undo1Click()
{
    if (std::unique_ptr<QTextDocument> lines = m_clearedLines->restore(*Page->document()))
        Page->restoreDocument(std::move(lines));
    Undo1->setEnabled(false);
}

void Tcfaboform::Exit1Click()
{
    close();
}

void Tcfaboform::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

void Tcfaboform::FormClose()
{
    m_session->close();
}

// ---------------------------------------------------------------------------------------------
// Help menu

void Tcfaboform::Confabo1Click()
{
    if (!m_helpForm)
        return;
    m_helpForm->show();
    m_helpForm->raise();
    m_helpForm->activateWindow();
}

void Tcfaboform::Website1Click()
{
    OpenProductPage();
}

void Tcfaboform::MyIP1Click()
{
    ShowIpConfiguration(this, m_windowsMajorVersion, m_session->outsideAddress());
}

void Tcfaboform::MyOnion1Click()
{
    if (!m_onionDialog)
        m_onionDialog = new OnionAddressDialog(m_session, m_dialogs.get(), this);
    m_onionDialog->refresh();
    m_onionDialog->show();
    m_onionDialog->raise();
    m_onionDialog->activateWindow();
}

void Tcfaboform::About1Click()
{
    if (m_aboutBox)
        m_aboutBox->exec();
}
