#include "cfabounit.h"

#include "aboutunit.h"
#include "chatsession.h"
#include "chatsettings.h"
#include "closeguard.h"
#include "desktopnotifier.h"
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
#include "linetime.h"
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
#include <QFileInfo>
#include <QHash>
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
const QString NotSentAtCloseNote = QStringLiteral("Typed but not sent when the window closed: ");
const QString ChangedNamePrefix = QStringLiteral("Changed name to ");
const QString UnreadableNameMessage = QStringLiteral(
    "Your peer would read no name: \"%1\" has no letter, digit or sign that the connection carries. "
    "Please give another name.");
} // namespace

Tcfaboform::Tcfaboform(QWidget *parent)
    : QMainWindow(parent),
      m_dialogs(std::make_unique<QtUserDialogs>()),
      m_today([] { return QDate::currentDate(); }),
      m_clearedLines(std::make_unique<ClearedLines>()),
      m_attentionRequest([](QWidget *window) { QApplication::alert(window); }),
      m_closeGuard(std::make_unique<CloseGuard>())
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

    auto *notifier = new DesktopNotifier(this);
    m_notify = [notifier](const QString &summary, const QString &body) { notifier->notify(summary, body); };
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

void Tcfaboform::useSettings(std::unique_ptr<ChatSettings> settings)
{
    m_settings = std::move(settings);
    if (!m_settings)
        return;
    m_session->setUserName(m_settings->userName());
    m_session->setPort(m_settings->port());
    Private1->setChecked(m_settings->isPrivate());
    m_session->setPrivate(m_settings->isPrivate());
    Tor1->setChecked(m_settings->reachableThroughTor());
    m_session->setReachableThroughTor(m_settings->reachableThroughTor());
    Forward1->setChecked(m_settings->forwarding());
    ShowTimes1->setChecked(m_settings->timesShown());
    Page->setTimesShown(m_settings->timesShown());
    PrivateText1->setChecked(m_settings->privateTextInNotifications());
    if (const QByteArray geometry = m_settings->windowGeometry(); !geometry.isEmpty())
        restoreGeometry(geometry);
    // Said on the page, where it stays readable; a note is no line of the conversation.
    if (!m_settings->damage().isEmpty())
        appendNote(m_settings->damage());
}

ChatSettings *Tcfaboform::settings() const
{
    return m_settings.get();
}

void Tcfaboform::setNotifier(std::function<void(const QString &, const QString &)> notify)
{
    m_notify = std::move(notify);
}

QString Tcfaboform::lastSavedLog() const
{
    return m_lastSavedLog;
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

std::optional<QString> Tcfaboform::askUserName()
{
    // The prompt comes back until a name is given that the peer can read (one that the connection
    // would carry as nothing but spaces would make every line read ": hello"), or until Cancel.
    for (;;) {
        const std::optional<QString> name =
            askSetting(QStringLiteral("Enter a user name for this session"), sessionUserName());
        if (!name)
            return std::nullopt;
        if (name->isEmpty())
            continue;
        if (ChatSession::carriesName(*name))
            return name;
        m_dialogs->message(this, ApplicationTitle, UnreadableNameMessage.arg(*name));
    }
}

void Tcfaboform::applyUserName(const QString &name)
{
    if (name == sessionUserName())
        return;
    // The announcement goes out under the old name; the new one applies from the next line. It
    // goes out past the entry, which keeps what the user was typing; with no peer it goes nowhere.
    sendLine(ChangedNamePrefix + name);
    setSessionUserName(name);
    if (m_settings)
        m_settings->setUserName(name);
}

std::optional<int> Tcfaboform::askPort()
{
    // The port in use is offered; Cancel keeps it.
    const int current = m_session->port() > 0 ? m_session->port() : ChatSession::DefaultPort;
    for (;;) {
        const std::optional<QString> text =
            askSetting(QStringLiteral("Enter the port number for this session"), QString::number(current));
        if (!text)
            return std::nullopt;
        const std::optional<qint32> port = ReadPortNumber(*text);
        if (port && *port >= 1 && *port <= 65535)
            return int(*port);
    }
}

void Tcfaboform::applyPort(int port)
{
    if (m_session->isActive())
        return;
    m_session->setPort(port);
    if (m_settings)
        m_settings->setPort(port);
}

std::optional<QString> Tcfaboform::askAddress()
{
    // The addresses joined before, newest first, and the remembered peers' addresses with their
    // names beside them; any other can be typed.
    QStringList choices;
    QHash<QString, QString> addressOf;
    QHash<QString, QString> nameAt;
    for (const RememberedPeer &peer : m_session->privatePeer().rememberedPeers())
        if (!peer.address.isEmpty() && !nameAt.contains(peer.address))
            nameAt.insert(peer.address, peer.name);
    QStringList addresses = m_settings ? m_settings->addresses() : QStringList();
    for (auto known = nameAt.cbegin(); known != nameAt.cend(); ++known)
        if (!addresses.contains(known.key()))
            addresses.append(known.key());
    for (const QString &address : std::as_const(addresses)) {
        const QString choice = nameAt.contains(address)
            ? QStringLiteral("%1 \u2014 %2").arg(address, nameAt.value(address))
            : address;
        choices.append(choice);
        addressOf.insert(choice, address);
    }
    std::optional<QString> answer =
        m_dialogs->chooseAddress(this, SettingsCaption, QStringLiteral("Enter the IP address to connect to"), choices);
    if (!answer)
        return std::nullopt;
    answer->truncate(SettingMaxLength);
    return addressOf.value(*answer, *answer);
}

void Tcfaboform::Name1Click()
{
    if (const std::optional<QString> name = askUserName())
        applyUserName(*name);
}

void Tcfaboform::Port1Click()
{
    if (m_session->isActive()) {
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing ports."));
        return;
    }
    if (const std::optional<int> port = askPort())
        applyPort(*port);
}

bool Tcfaboform::keptWhileConnected(QAction *check, bool taken, bool current, const QString &why)
{
    if (taken)
        return true;
    check->setChecked(current);
    m_dialogs->message(this, ApplicationTitle, why);
    return false;
}

void Tcfaboform::Private1Click()
{
    // The click has already moved the check. A connection keeps its protocol, as its port.
    const bool taken = m_session->setPrivate(Private1->isChecked());
    if (!keptWhileConnected(Private1, taken, m_session->isPrivate(),
                            QStringLiteral("Please disconnect before changing to or from private conversations.")))
        return;
    if (m_settings)
        m_settings->setPrivate(m_session->isPrivate());
}

void Tcfaboform::ShowTimes1Click()
{
    Page->setTimesShown(ShowTimes1->isChecked());
    if (m_settings)
        m_settings->setTimesShown(ShowTimes1->isChecked());
}

void Tcfaboform::PrivateText1Click()
{
    if (m_settings)
        m_settings->setPrivateTextInNotifications(PrivateText1->isChecked());
}

void Tcfaboform::Tor1Click()
{
    // As Private: a connection keeps the way it was made.
    const bool taken = m_session->setReachableThroughTor(Tor1->isChecked());
    if (!keptWhileConnected(Tor1, taken, m_session->isReachableThroughTor(),
                            QStringLiteral("Please disconnect before changing Reachable through Tor.")))
        return;
    if (m_settings)
        m_settings->setReachableThroughTor(Tor1->isChecked());
}

void Tcfaboform::Listen1Click()
{
    if (m_session->isListening()) {
        m_session->stopListening();
        return;
    }
    // Each prompt's Cancel abandons Listen: nothing is changed, sent or opened.
    const std::optional<QString> name = askUserName();
    if (!name)
        return;
    std::optional<int> port = m_session->port();
    if (m_session->isActive())
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing ports."));
    else if (!(port = askPort()))
        return;
    applyUserName(*name);
    applyPort(*port);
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
    // Each prompt's Cancel abandons Connect: nothing is changed, sent or tried.
    const std::optional<QString> name = askUserName();
    if (!name)
        return;
    std::optional<int> port = m_session->port();
    if (m_session->isActive())
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing ports."));
    else if (!(port = askPort()))
        return;
    const std::optional<QString> host = askAddress();
    if (!host)
        return;
    applyUserName(*name);
    applyPort(*port);
    // A text too short to be an address is not tried; the session says so in a note.
    if (host->isEmpty())
        return;
    if (m_settings)
        m_settings->addAddress(*host);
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
        m_peersDialog = new RememberedPeersDialog(
            &m_session->privatePeer(),
            [this](const QString &question) { return m_dialogs->confirm(this, ApplicationTitle, question); }, this);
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
        m_closeGuard->lineShown();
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
            // The window's shortcuts win over the entry field's own keys (none of them is one of
            // the entry's editing keys: Ctrl+X, Ctrl+C and Ctrl+V cut, copy and paste there).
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
    saveLog();
}

bool Tcfaboform::saveLog()
{
    const std::optional<QString> fileName =
        m_dialogs->saveFileName(this, ProposedLogFolder(programFolder()), ProposedLogName(m_today()));
    if (!fileName)
        return false;
    // Lines that arrived while the dialog was open are part of the log; so is the last private code.
    m_peerLines->flush();
    if (const QString note = SessionWords::logNote(m_session->privatePeer().lastCode());
        !note.isEmpty() && Page->document()->lastBlock().text() != note)
        appendNote(note);
    const QString notice = ConversationLog::save(*Page->document(), *fileName);
    // Saving settles what the user keeps: the lines of the last clear stay gone.
    m_clearedLines->forget();
    Undo1->setEnabled(false);
    m_closeGuard->saved();
    m_lastSavedLog = *fileName;
    // A log in another user's file is readable by others: the user is told.
    if (!notice.isEmpty())
        m_dialogs->message(this, ApplicationTitle, notice);
    return true;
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
    m_closeGuard->cleared();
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
    // The log saved last opens with it; without one, the reader starts empty.
    QStringList arguments;
    if (!m_lastSavedLog.isEmpty() && QFileInfo::exists(m_lastSavedLog))
        arguments << m_lastSavedLog;
    ShellStarter::startProgram(QDir(folder).filePath(reader), arguments, folder);
}

void Tcfaboform::Undo1Click()
{
    if (std::unique_ptr<QTextDocument> lines = m_clearedLines->restore(*Page->document())) {
        Page->restoreDocument(std::move(lines));
        m_closeGuard->restored();
    }
    Undo1->setEnabled(false);
}

void Tcfaboform::Exit1Click()
{
    close();
}

void Tcfaboform::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool Tcfaboform::mayClose()
{
    if (m_closeAnswered)
        return true;
    const QString draft = Entry->text();
    const QString question = m_closeGuard->question(!draft.isEmpty());
    if (question.isEmpty())
        return true;
    switch (m_dialogs->askBeforeClose(this, ApplicationTitle, question)) {
    case UserDialogs::CloseAnswer::Cancel:
        return false;
    case UserDialogs::CloseAnswer::Discard:
        break;
    case UserDialogs::CloseAnswer::Save: {
        // The typed line goes into the log as a note at its end, so nothing typed is lost.
        if (!draft.isEmpty())
            appendNote(NotSentAtCloseNote + draft);
        bool saved = false;
        guarded([this, &saved] { saved = saveLog(); });
        if (!saved) {
            // Not saved (cancelled, or the error box said why): the window stays as it was.
            if (!draft.isEmpty())
                RemoveLastLine(Page);
            return false;
        }
        break;
    }
    }
    m_closeAnswered = true;
    return true;
}

void Tcfaboform::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Back in front: the lines that came meanwhile are read.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_unread > 0) {
        m_unread = 0;
        m_lastUnreadLine = -1;
        updateTitle();
    }
}

void Tcfaboform::FormClose()
{
    if (m_settings) {
        m_settings->setWindowGeometry(saveGeometry());
        m_settings->sync();
    }
    m_session->close();
}

// ---------------------------------------------------------------------------------------------
// Who and what: the title, unread lines, notifications

QString Tcfaboform::conversationName() const
{
    // A name only for a peer whose identity is verified: a warning's "another identity answered at
    // Ann's address" must not read as Ann.
    const QString name = m_session->privatePeer().isVerified() ? m_session->privatePeer().name() : QString();
    return name.isEmpty() ? m_session->peerAddress() : name;
}

void Tcfaboform::updateTitle()
{
    QString title = ApplicationTitle;
    if (!m_session->peerAddress().isEmpty())
        title = conversationName() + QStringLiteral(" \u2014 ") + ApplicationTitle;
    if (m_unread > 0)
        title = QStringLiteral("(%1) ").arg(m_unread) + title;
    setWindowTitle(title);
}

void Tcfaboform::peerLineShown(qint64 line, const QString &text)
{
    m_closeGuard->lineShown();
    m_lastPeerText = text;
    // A line counts once however many pieces bring it.
    if (!isActiveWindow() && line != m_lastUnreadLine) {
        m_lastUnreadLine = line;
        ++m_unread;
    }
}

void Tcfaboform::notifyOfPeerLine()
{
    if (isActiveWindow() || !m_notify)
        return;
    updateTitle();
    const QString who = conversationName();
    const QString summary = who.isEmpty() ? ApplicationTitle : who;
    // A private line is not put on the screen where the person did not look, unless they chose so.
    const bool showText = !m_session->privatePeer().isSecured() || PrivateText1->isChecked();
    m_notify(summary, showText ? m_lastPeerText : QStringLiteral("New line in a private conversation"));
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
