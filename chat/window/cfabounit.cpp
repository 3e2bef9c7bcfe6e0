#include "cfabounit.h"

#include "aboutunit.h"
#include "applicationerror.h"
#include "carriedtext.h"
#include "clearedlines.h"
#include "clientsocket.h"
#include "commandaction.h"
#include "connection.h"
#include "conversationlog.h"
#include "customwinsocket.h"
#include "guardedhandler.h"
#include "helpunit.h"
#include "infocommands.h"
#include "logfilename.h"
#include "logfolder.h"
#include "conversationpage.h"
#include "pagewriter.h"
#include "peerlinewriter.h"
#include "portmapper.h"
#include "portnumber.h"
#include "sendpanel.h"
#include "serversocket.h"
#include "shellstarter.h"
#include "toolbaraccessible.h"
#include "userdialogs.h"
#include "wavesound.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>

#include <limits>

namespace {
const QString ApplicationTitle = QStringLiteral("Confabo 121");
const QString SettingsCaption = QStringLiteral("Confabo Settings");
const QString ListeningText = QStringLiteral("Listening . . .");
const QString DisconnectedText = QStringLiteral("Disconnected");
constexpr int SettingMaxLength = 255;
const QString NotCarriedNote = QStringLiteral("Not sent (no such character on the line): ");
const QString SendFailedNote = QStringLiteral("Not sent (the connection has ended)");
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

    ClientSocket_ = new ClientSocket(this);
    ClientSocket_->setObjectName(QStringLiteral("ClientSocket"));
    ServerSocket_ = new ServerSocket(this);
    ServerSocket_->setObjectName(QStringLiteral("ServerSocket"));
    Soundwave = new WaveSound(QUrl(QStringLiteral("qrc:/connect.wav")), this);
    Soundwave->setObjectName(QStringLiteral("Soundwave"));
    m_portMapper = new PortMapper(this);
    m_portMapper->setObjectName(QStringLiteral("PortMapper"));

    UseAccessibleNamesForToolBars();
    buildLayout();
    buildMenus();
    wireSockets();

    resize(300, 450);
    setMinimumSize(300, 300);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Entry->setFocus();
}

Tcfaboform::~Tcfaboform() = default;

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
    *m_clock = std::move(clock);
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
    m_portMapper->setRouterAccess(access);
}

QString Tcfaboform::sessionUserName() const
{
    return ToolBar->windowTitle();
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
    m_peerLines->flush();
    AppendLine(Page, note, LineColour::Note);
}

void Tcfaboform::setStatusText(const QString &text)
{
    StatusPanel->setText(text);
    // The status is what the connection is doing: screen readers hear each change.
    StatusPanel->setAccessibleDescription(text);
    QAccessibleEvent changed(StatusPanel, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void Tcfaboform::setSessionUserName(const QString &name)
{
    ToolBar->setWindowTitle(name);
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
        if (!CarriedText::of(name).text.trimmed().isEmpty())
            break;
        m_dialogs->message(this, ApplicationTitle, UnreadableNameMessage.arg(name));
    }
    // The announcement goes out under the old name; the new one applies from the next line.
    Entry->setText(QStringLiteral("Changed name to ") + name);
    PanelClick();
    setSessionUserName(name);
}

void Tcfaboform::Port1Click()
{
    if (ClientSocket_->isActive() || ServerSocket_->isActive()) {
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing ports."));
        return;
    }
    for (;;) {
        // Cancel leaves the initial text, so it gives the default port.
        const QString text = askSetting(QStringLiteral("Enter the port number for this session"),
                                        QStringLiteral("6767"))
                                 .value_or(QStringLiteral("6767"));
        const std::optional<qint32> port = ReadPortNumber(text);
        if (port && *port >= 1 && *port <= 65535) {
            ClientSocket_->setPort(*port);
            ServerSocket_->setPort(*port);
            return;
        }
    }
}

void Tcfaboform::Private1Click()
{
    // The click has already moved the check. A connection keeps its protocol, as its port.
    if (ClientSocket_->isActive() || ServerSocket_->isActive()) {
        Private1->setChecked(!Private1->isChecked());
        m_dialogs->message(this, ApplicationTitle,
                           QStringLiteral("Please disconnect before changing to or from private conversations."));
    }
}

void Tcfaboform::Listen1Click()
{
    if (!Listen1->isChecked()) {
        Name1Click();
        Port1Click();
        ClientSocket_->setActive(false);
        ServerSocket_->setActive(true); // a port that cannot be bound ends the command here
        Listen1->setChecked(true);
        setStatusText(ListeningText);
        if (Forward1->isChecked())
            m_portMapper->forward(ServerSocket_->listeningPort());
    } else {
        if (!ServerSocket_->isActive())
            return;
        ServerSocket_->setActive(false);
        m_portMapper->stop();
        ClientSocket_->setActive(false);
        Listen1->setChecked(false);
        setStatusText(QStringLiteral("Offline"));
    }
}

void Tcfaboform::Connect1Click()
{
    if (ClientSocket_->isActive()) {
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing address."));
        return;
    }
    Name1Click();
    Port1Click();
    const std::optional<QString> host = askSetting(QStringLiteral("Enter the IP address to connect to"), QString());
    if (!host || host->size() < 2)
        return;
    ClientSocket_->setHost(*host);
    ClientSocket_->setActive(true);
    ServerSocket_->setActive(false);
    m_portMapper->stop();
    Listen1->setChecked(false);
}

void Tcfaboform::Disconnect1Click()
{
    ServerSocket_->setActive(false);
    m_portMapper->stop();
    ClientSocket_->setActive(false);
    Listen1->setChecked(false);
    setStatusText(DisconnectedText);
}

void Tcfaboform::ToolButton2Click()
{
    // The click has already moved the button.
    if (!ServerSocket_->isActive()) {
        const QSignalBlocker noSecondRun(ToolButton2);
        ToolButton2->setChecked(false);
        return;
    }
    // Pressed during a conversation it applies to the next peer, after the current one has left.
    appendNote(ToolButton2->isChecked() ? QStringLiteral("User marked absent") : QStringLiteral("User returned"));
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
// Joining side

void Tcfaboform::ClientSocketConnecting()
{
    setStatusText(QStringLiteral("Connecting to: ") + ClientSocket_->host());
}

void Tcfaboform::ClientSocketConnect(CustomWinSocket *socket)
{
    setStatusText(QStringLiteral("Connected to: ") + socket->remoteAddress());
    startConnection(socket, PrivateChannel::Role::Caller);
}

void Tcfaboform::ClientSocketDisconnect()
{
    setStatusText(DisconnectedText);
}

void Tcfaboform::ClientSocketError(int &errorCode)
{
    appendNote(QStringLiteral("Error connecting to:") + ClientSocket_->host());
    errorCode = 0;
    setStatusText(DisconnectedText);
}

void Tcfaboform::ClientSocketRead(CustomWinSocket *socket)
{
    receive(socket);
}

// ---------------------------------------------------------------------------------------------
// Host side: one peer, every further caller turned away

void Tcfaboform::ServerSocketClientConnect(CustomWinSocket *socket)
{
    const int held = ServerSocket_->activeConnections();
    if (held <= 1)
        return;
    if (held <= 3) {
        for (int i = 1; i < held; ++i) {
            appendNote(QStringLiteral("Discarded connection attempt from") + socket->remoteAddress());
            CustomWinSocket *caller = ServerSocket_->connection(i);
            caller->sendText(m_protocols.protocolFor(Private1->isChecked(), PrivateChannel::Role::Host)
                                 ->notice(WireProtocol::HostNotice::Busy));
            caller->close();
        }
        return;
    }
    appendNote(QStringLiteral("Discarded multiple connection attempts"));
    for (int i = 1; i < held; ++i)
        ServerSocket_->connection(i)->close();
}

void Tcfaboform::ServerSocketAccept(CustomWinSocket *socket)
{
    if (ServerSocket_->activeConnections() != 1)
        return;
    setStatusText(QStringLiteral("Connected from: ") + socket->remoteAddress());
    Soundwave->play();
    Connection *peer = startConnection(socket, PrivateChannel::Role::Host);
    if (ToolButton2->isChecked())
        peer->sendNotice(WireProtocol::HostNotice::Absent);
}

void Tcfaboform::ServerSocketClientDisconnect(CustomWinSocket *)
{
    if (ServerSocket_->activeConnections() == 1)
        setStatusText(ListeningText);
}

void Tcfaboform::ServerSocketClientRead(CustomWinSocket *socket)
{
    receive(socket);
}

void Tcfaboform::ServerSocketClientError(CustomWinSocket *socket, const QString &reason)
{
    appendNote(QStringLiteral("Connection from %1 failed: %2").arg(socket->remoteAddress(), reason));
}

// ---------------------------------------------------------------------------------------------
// Lines

void Tcfaboform::PanelClick()
{
    const QString entryText = Entry->text();
    Connection *connection = Connection::routed(*ServerSocket_, *ClientSocket_);
    if (entryText.isEmpty() || !connection) {
        Entry->clear();
        return;
    }
    // The echo shows exactly what the peer will read; what cannot cross is named in a note.
    const Connection::SentLine sent = connection->sendLine(sessionUserName(), entryText);
    switch (sent.outcome) {
    case Connection::SendOutcome::Failed:
        appendNote(SendFailedNote);
        return;
    case Connection::SendOutcome::Refused:
        appendNote(sent.refusal);
        return;
    case Connection::SendOutcome::Sent:
        m_peerLines->flush();
        AppendLine(Page, sent.shown, LineColour::Own);
        break;
    case Connection::SendOutcome::NothingToSend:
        break;
    }
    if (!sent.dropped.isEmpty())
        appendNote(NotCarriedNote + CarriedText::readableList(sent.dropped));
    Entry->clear();
}

// The protocol of every new connection is chosen here, once, and kept for its life.
Connection *Tcfaboform::startConnection(CustomWinSocket *socket, PrivateChannel::Role role)
{
    // The connection reads the window's clock as it is at each reading, so a clock set later applies.
    const auto clock = [cell = m_clock] { return *cell ? (*cell)() : Connection::steadyMilliseconds(); };
    auto *connection = new Connection(socket, m_protocols.protocolFor(Private1->isChecked(), role), clock);
    connect(connection, &Connection::secured, this, [this](Connection *, const QString &code) {
        appendNote(m_protocols.securedNote(code));
        setStatusText(statusText() + QStringLiteral(" (private)"));
    });
    connect(connection, &Connection::peerLine, this,
            [this](Connection *, const QString &text, bool replacesLastLine) { m_peerLines->show(text, replacesLastLine); });
    connect(connection, &Connection::note, this,
            [this](Connection *, const QString &text) { appendNote(text); });
    connect(connection, &Connection::readDue, this,
            [this](Connection *due) { guarded([this, due] { receive(due->socket()); }); });
    connection->open();
    return connection;
}

void Tcfaboform::receive(CustomWinSocket *socket)
{
    // Only the peer's connection is read; callers turned away are closed in the event that
    // accepted them. Only a line that shows asks for attention, not a read that brought nothing.
    Connection *connection = Connection::of(socket);
    if (!connection)
        return;
    m_peerLines->beginRead();
    const bool shown = connection->readWaiting(m_peerLines->lineInProgressIsLast());
    m_peerLines->endRead();
    if (shown)
        askForAttention();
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
                if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()) {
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
    if (const QString note = m_protocols.logNote(); !note.isEmpty() && Page->document()->lastBlock().text() != note)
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
    ClientSocket_->setActive(false);
    ServerSocket_->setActive(false);
    m_portMapper->stop();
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
    const QHostAddress outside = m_portMapper->outsideAddress();
    ShowIpConfiguration(this, m_windowsMajorVersion, outside.isNull() ? QString() : outside.toString());
}

void Tcfaboform::About1Click()
{
    if (m_aboutBox)
        m_aboutBox->exec();
}
