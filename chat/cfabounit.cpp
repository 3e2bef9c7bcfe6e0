/*
 * Runs a chat between two people from one window, which either listens for a caller or calls a
 * host. Menu items, buttons and socket signals lead to handlers that mostly run inside guarded(),
 * with showError as the way out for error texts. A typed line goes from Entry through PanelClick
 * to the routed Connection and is echoed on Page; received bytes go through receive() to the
 * Connection, whose signals bring lines back to m_peerLines. Some state lives in widgets: the tool
 * bar's title is the session name, the status label is the status, and the check of Listen1 says
 * whether the window is listening. Whatever adds to or takes away the page must flush m_peerLines
 * first, so that the order of lines holds.
 */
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
// Counted in UTF-16 units; askSetting cuts longer answers without telling the user.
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
    // The order matters: buildMenus connects to ToolButton2 and Page, which buildLayout creates,
    // and to the port mapper made above. wireSockets needs both sockets.
    buildLayout();
    buildMenus();
    wireSockets();

    resize(300, 450);
    setMinimumSize(300, 300);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Typing can start at once; the tool buttons take no focus, so a click on one leaves it here.
    Entry->setFocus();
}

Tcfaboform::~Tcfaboform() = default;

// Either pointer may be null: the Help handlers then do nothing.
void Tcfaboform::setCompanionWindows(TAboutBox *aboutBox, Thelpform *helpForm)
{
    m_aboutBox = aboutBox;
    m_helpForm = helpForm;
}

// The dialogs held before are destroyed here, so do not call this while one of their prompts is
// open. Null is not allowed, as the handlers use m_dialogs unchecked.
void Tcfaboform::setDialogs(std::unique_ptr<UserDialogs> dialogs)
{
    m_dialogs = std::move(dialogs);
}

// Read at each save, for the proposed log name. It must not be empty, since calling an empty
// std::function throws.
void Tcfaboform::setToday(std::function<QDate()> today)
{
    m_today = std::move(today);
}

// Changes the function inside the cell that the connections' clocks read, so running connections
// follow it too. An empty function brings back Connection::steadyMilliseconds.
void Tcfaboform::setMonotonicClock(std::function<qint64()> clock)
{
    *m_clock = std::move(clock);
}

void Tcfaboform::setWindowsMajorVersion(int version)
{
    m_windowsMajorVersion = version;
}

// Called without a check whenever a peer line shows while the window is not active, so it must not
// be empty.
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
// Layout

void Tcfaboform::buildLayout()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    // This is also the first session name: sessionUserName() reads it back, and the first name
    // prompt offers it.
    ToolBar->setWindowTitle(QStringLiteral("User"));
    ToolBar->setAccessibleName(QStringLiteral("Tool bar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->toggleViewAction()->setVisible(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Drawn in the button face colour, not the window's grey; the style draws a tool bar in its
    // window colour.
    QPalette toolBarPalette = ToolBar->palette();
    toolBarPalette.setColor(QPalette::Window, toolBarPalette.color(QPalette::Button));
    ToolBar->setPalette(toolBarPalette);
    ToolBar->setAutoFillBackground(true);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    auto addSeparator = [this](const char *name) {
        QAction *separator = ToolBar->addSeparator();
        separator->setObjectName(QLatin1String(name));
    };
    QFont buttonFont = font();
    buttonFont.setPixelSize(11);
    auto addButton = [this, buttonFont](const char *name, const QString &caption, bool checkable) {
        auto *button = new QToolButton(ToolBar);
        button->setFont(buttonFont);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setCheckable(checkable);
        button->setAutoRaise(true);
        button->setMinimumWidth(61);
        // Without this a click would take the focus from the message being typed.
        button->setFocusPolicy(Qt::NoFocus);
        ToolBar->addWidget(button);
        return button;
    };
    addSeparator("ToolButton1");
    ToolButton2 = addButton("ToolButton2", QStringLiteral("Absent"), true);
    addSeparator("ToolButton3");
    ToolButton4 = addButton("ToolButton4", QStringLiteral("Listen"), false);
    addSeparator("ToolButton5");
    ToolButton6 = addButton("ToolButton6", QStringLiteral("Connect"), false);
    addSeparator("ToolButton7");
    ToolButton8 = addButton("ToolButton8", QStringLiteral("Disconnect"), false);
    addSeparator("ToolButton9");

    // Absent runs on every change of its state that is not its own handler's: a click, and the
    // Toggle action of the accessibility interface, which changes the state without a click.
    connect(ToolButton2, &QToolButton::toggled, this, [this] { guarded([this] { ToolButton2Click(); }); });
    connect(ToolButton4, &QToolButton::clicked, this, [this] { guarded([this] { ToolButton4Click(); }); });
    connect(ToolButton6, &QToolButton::clicked, this, [this] { guarded([this] { ToolButton6Click(); }); });
    connect(ToolButton8, &QToolButton::clicked, this, [this] { guarded([this] { ToolButton8Click(); }); });

    auto *central = new QWidget(this);
    auto *grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    Entry = new QLineEdit(central);
    Entry->setObjectName(QStringLiteral("Entry"));
    Entry->setAccessibleName(QStringLiteral("Message"));
    Entry->setFixedHeight(26);
    Entry->setFrame(false);
    QFont entryFont(QStringLiteral("MS Sans Serif"));
    entryFont.setPixelSize(14);
    Entry->setFont(entryFont);
    // No length limit: a long paste is sent whole.
    Entry->setMaxLength(std::numeric_limits<int>::max());
    Entry->installEventFilter(this);
    // textEdited comes only from the user's own editing, not from setText() or clear(). A sent
    // line or a name announcement therefore does not claim Ctrl+Z for the entry.
    connect(Entry, &QLineEdit::textEdited, this, [this] { m_entryEditedSinceClear = true; });

    Page = new ConversationPage(central);
    Page->setObjectName(QStringLiteral("Page"));
    Page->setAccessibleName(QStringLiteral("Conversation"));
    Page->setReadOnly(true);
    // The page keeps no editing history; Undo1 brings back a whole document instead.
    Page->setUndoRedoEnabled(false);
    Page->setFocusPolicy(Qt::ClickFocus);
    Page->setFrameShape(QFrame::NoFrame);
    Page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pagePalette = Page->palette();
    pagePalette.setColor(QPalette::Base, QColor(255, 251, 240));
    Page->setPalette(pagePalette);
    const QFont pageFont(QStringLiteral("MS Sans Serif"), 10);
    Page->setFont(pageFont);
    Page->document()->setDefaultFont(pageFont);
    Page->setContextMenuPolicy(Qt::CustomContextMenu);
    // Needs Page, so it comes after it. It may hold lines back until flush(), which is why the
    // other writers to the page call that first.
    m_peerLines = new PeerLineWriter(Page);

    Panel = new SendPanel(QStringLiteral("Send"), central);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setAccessibleName(QStringLiteral("Send"));
    Panel->setFixedSize(45, 26);
    QFont panelFont(QStringLiteral("MS Sans Serif"));
    panelFont.setPixelSize(11);
    Panel->setFont(panelFont);
    connect(Panel, &SendPanel::clicked, this, [this] { guarded([this] { PanelClick(); }); });
    connect(Panel, &SendPanel::mouseDown, this, &Tcfaboform::PanelMouseDown);
    connect(Panel, &SendPanel::mouseUp, this, &Tcfaboform::PanelMouseUp);

    // The page spans both columns and takes all spare height; below it the entry takes all spare
    // width beside the fixed Send panel.
    grid->addWidget(Page, 0, 0, 1, 2);
    grid->addWidget(Entry, 1, 0);
    grid->addWidget(Panel, 1, 1);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    setCentralWidget(central);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setAccessibleName(QStringLiteral("Status"));
    // The status names hosts as the user typed them: never read as markup.
    StatusPanel->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar);

    setTabOrder(Entry, Page);
}

QAction *Tcfaboform::addCommand(QMenu *menu, const char *name, const QString &caption,
                                void (Tcfaboform::*handler)(), const QKeySequence &shortcut)
{
    // The member pointer is called through guarded(), so a command added here gets the common
    // error handling. The action is returned for callers that must enable it or make it checkable.
    return addCommandAction(menu, name, caption, shortcut,
                            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void Tcfaboform::buildMenus()
{
    QMenuBar *MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));

    File1 = MainMenu->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->menuAction()->setObjectName(QStringLiteral("File1Action"));
    addCommand(File1, "Savetext1", QStringLiteral("Save chat"), &Tcfaboform::Savetext1Click,
               QKeySequence(Qt::CTRL | Qt::Key_S));
    addCommand(File1, "Readlogs1", QStringLiteral("Read logs"), &Tcfaboform::Readlogs1Click,
               QKeySequence(Qt::CTRL | Qt::Key_R));
    addCommand(File1, "Cleartext1", QStringLiteral("Clear chat"), &Tcfaboform::Cleartext1Click,
               QKeySequence(Qt::CTRL | Qt::Key_X));
    File1->addSeparator()->setObjectName(QStringLiteral("N1"));
    addCommand(File1, "Exit1", QStringLiteral("Exit"), &Tcfaboform::Exit1Click);

    Edit1 = MainMenu->addMenu(QStringLiteral("Edit"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Undo1 = addCommand(Edit1, "Undo1", QStringLiteral("Undo"), &Tcfaboform::Undo1Click,
                       QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Enabled by Cleartext1Click once lines are kept, and disabled again by a save or an undo.
    // While it is disabled, eventFilter leaves Ctrl+Z to the entry field.
    Undo1->setEnabled(false);

    Settings1 = MainMenu->addMenu(QStringLiteral("Settings"));
    Settings1->setObjectName(QStringLiteral("Settings1"));
    addCommand(Settings1, "Name1", QStringLiteral("User name"), &Tcfaboform::Name1Click);
    addCommand(Settings1, "Port1", QStringLiteral("Port"), &Tcfaboform::Port1Click);
    Private1 = addCommand(Settings1, "Private1", QStringLiteral("Private conversation"), &Tcfaboform::Private1Click);
    Private1->setCheckable(true); // off at start, as every setting
    Settings1->addSeparator()->setObjectName(QStringLiteral("N2"));
    // Absent from the keyboard: the menu item moves the tool button, whose handler decides, and
    // shows the button's state as its check mark, also where the handler puts the button back.
    QAction *Absent1 = Settings1->addAction(QStringLiteral("Absent"));
    Absent1->setObjectName(QStringLiteral("Absent1"));
    Absent1->setCheckable(true);
    // Example when not hosting: the click has checked Absent1; the first line unchecks it to match
    // the button, and toggle() turns the button on. ToolButton2Click turns it off again with its
    // signals blocked, and the last line reads that final state.
    connect(Absent1, &QAction::triggered, this, [this, Absent1] {
        Absent1->setChecked(ToolButton2->isChecked());
        ToolButton2->toggle();
        Absent1->setChecked(ToolButton2->isChecked());
    });
    // Connected after the handler in buildLayout, and slots run in the order of connection, so the
    // button is read once the handler has decided. The signal's own argument could be out of date
    // by then.
    connect(ToolButton2, &QToolButton::toggled, Absent1,
            [this, Absent1] { Absent1->setChecked(ToolButton2->isChecked()); });
    Listen1 = Settings1->addAction(QStringLiteral("Listen"));
    Listen1->setObjectName(QStringLiteral("Listen1"));
    Listen1->setCheckable(true);
    // The check mark is the listening mark, and only the handlers set it: undo the toggle that
    // triggering a checkable action makes on its own.
    connect(Listen1, &QAction::triggered, this, [this] {
        // Listen1Click therefore sees the mark as it was before the click: unchecked means start,
        // checked means stop. The Listen tool button calls it without any toggle and finds the
        // same state.
        Listen1->setChecked(!Listen1->isChecked());
        guarded([this] { Listen1Click(); });
    });
    addCommand(Settings1, "Connect1", QStringLiteral("Connect"), &Tcfaboform::Connect1Click);
    addCommand(Settings1, "Disconnect1", QStringLiteral("Disconnect"), &Tcfaboform::Disconnect1Click);
    // While hosting, the router is asked to forward the listening port; turning it off removes it.
    Forward1 = Settings1->addAction(QStringLiteral("Forward the port on the router"));
    Forward1->setObjectName(QStringLiteral("Forward1"));
    Forward1->setCheckable(true);
    // Set before the signal is connected, so this first change does not reach the port mapper.
    Forward1->setChecked(true);
    // Turned on while not hosting, it changes nothing yet: Listen1Click reads the check when
    // listening starts.
    connect(Forward1, &QAction::toggled, this, [this](bool on) {
        if (!on)
            m_portMapper->stop();
        else if (ServerSocket_->isActive())
            m_portMapper->forward(ServerSocket_->listeningPort());
    });
    connect(m_portMapper, &PortMapper::noted, this, &Tcfaboform::appendNote);

    Help1 = MainMenu->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    addCommand(Help1, "Confabo1", QStringLiteral("Confabo help"), &Tcfaboform::Confabo1Click,
               QKeySequence(Qt::Key_F1));
    addCommand(Help1, "Website1", QStringLiteral("Web site"), &Tcfaboform::Website1Click);
    addCommand(Help1, "MyIP1", QStringLiteral("My IP address"), &Tcfaboform::MyIP1Click);
    Help1->addSeparator()->setObjectName(QStringLiteral("N5"));
    addCommand(Help1, "About1", QStringLiteral("About . . ."), &Tcfaboform::About1Click);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // The popup's commands carry no shortcuts: the same key on two actions of one window would be
    // ambiguous to Qt, and neither would run.
    addCommand(PopupMenu, "Savetext2", QStringLiteral("Save chat"), &Tcfaboform::Savetext2Click);
    addCommand(PopupMenu, "Cleartext2", QStringLiteral("Clear chat"), &Tcfaboform::Cleartext2Click);
    // A scroll area reports the position in its viewport's coordinates, so the viewport does the
    // mapping to the screen.
    connect(Page, &ConversationPage::customContextMenuRequested, this,
            [this](const QPoint &position) { PopupMenu->popup(Page->viewport()->mapToGlobal(position)); });
}

void Tcfaboform::wireSockets()
{
    connect(ClientSocket_, &ClientSocket::connecting, this,
            [this] { guarded([this] { ClientSocketConnecting(); }); });
    connect(ClientSocket_, &ClientSocket::connected, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ClientSocketConnect(socket); }); });
    connect(ClientSocket_, &ClientSocket::disconnected, this,
            [this] { guarded([this] { ClientSocketDisconnect(); }); });
    // The error code is a reference into the emitter, which reads back what the handler leaves
    // there. The connection must stay direct, as must the capture by reference.
    connect(ClientSocket_, &ClientSocket::errorOccurred, this,
            [this](ClientSocket *, ClientSocket::ErrorEvent, int &errorCode, const QString &) {
                guarded([this, &errorCode] { ClientSocketError(errorCode); });
            });
    connect(ClientSocket_, &ClientSocket::unhandledError, this, &Tcfaboform::showError);
    connect(ClientSocket_, &ClientSocket::read, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ClientSocketRead(socket); }); });

    connect(ServerSocket_, &ServerSocket::clientConnect, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketClientConnect(socket); }); });
    connect(ServerSocket_, &ServerSocket::accepted, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketAccept(socket); }); });
    connect(ServerSocket_, &ServerSocket::clientDisconnect, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketClientDisconnect(socket); }); });
    connect(ServerSocket_, &ServerSocket::clientRead, this,
            [this](CustomWinSocket *socket) { guarded([this, socket] { ServerSocketClientRead(socket); }); });
    connect(ServerSocket_, &ServerSocket::clientError, this,
            [this](CustomWinSocket *socket, const QString &reason) {
                guarded([this, socket, &reason] { ServerSocketClientError(socket, reason); });
            });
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

// The flush puts waiting peer lines on the page first, so a note stands after what had arrived
// before it.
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

// An empty result means the prompt was cancelled, and each caller settles what that means: the
// name prompt comes back, the port becomes 6767, and the address prompt ends the command.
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
        // Cancel becomes an empty name and so asks again; callers can rely on a readable name once
        // this returns.
        name = askSetting(QStringLiteral("Enter a user name for this session"), sessionUserName())
                   .value_or(QString());
        if (name.isEmpty())
            continue;
        // The test is made on the text as the connection would carry it, not as typed: a name made
        // up of characters that cannot cross may look full here and arrive blank.
        if (!CarriedText::of(name).text.trimmed().isEmpty())
            break;
        m_dialogs->message(this, ApplicationTitle, UnreadableNameMessage.arg(name));
    }
    // The announcement goes out under the old name; the new one applies from the next line.
    Entry->setText(QStringLiteral("Changed name to ") + name);
    // Going from "User" to "Anna", the peer reads "Changed name to Anna" as a line from User. With
    // no connection PanelClick only clears the entry, so a name given before the first call
    // announces nothing. The announcement replaces whatever was in the entry.
    PanelClick();
    setSessionUserName(name);
}

void Tcfaboform::Port1Click()
{
    // When Listen1Click or Connect1Click calls this with a socket active, the user gets the
    // message, the port in force stays, and the caller goes on.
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
        // Unreadable text and numbers out of range both ask again: 1 and 65535 are accepted, 0 and
        // 65536 are not.
        if (port && *port >= 1 && *port <= 65535) {
            // Both sockets get the port, since the window may listen and later call with the same
            // setting.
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
        // The check must keep matching the running conversation: ServerSocketClientConnect also
        // reads it, to word the Busy notice for further callers.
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
        // An outgoing conversation ends before the window becomes a host.
        ClientSocket_->setActive(false);
        ServerSocket_->setActive(true); // a port that cannot be bound ends the command here
        // Mark, status and forwarding come only after the port is bound, so a failure above leaves
        // them as they were.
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
        // Written last, so it replaces any status a disconnect handler sets while the sockets
        // close.
        setStatusText(QStringLiteral("Offline"));
    }
}

void Tcfaboform::Connect1Click()
{
    // Only an outgoing connection stops the command; a hosting window may go on and change sides.
    if (ClientSocket_->isActive()) {
        m_dialogs->message(this, ApplicationTitle, QStringLiteral("Please disconnect before changing address."));
        return;
    }
    Name1Click();
    Port1Click();
    const std::optional<QString> host = askSetting(QStringLiteral("Enter the IP address to connect to"), QString());
    // A cancelled prompt or an answer shorter than two characters ends the command before either
    // socket is touched, so hosting goes on as before.
    if (!host || host->size() < 2)
        return;
    ClientSocket_->setHost(*host);
    // The call starts before hosting ends: an error raised here leaves the server, its forwarded
    // port and the listening mark in place.
    ClientSocket_->setActive(true);
    ServerSocket_->setActive(false);
    m_portMapper->stop();
    Listen1->setChecked(false);
}

// Works from any state: it ends hosting and calling alike, and withdraws the forwarded port.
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
        // Without the blocker, setChecked(false) would raise toggled and run this handler inside
        // itself.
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
    // The status must be set before startConnection: once the connection is secured, " (private)"
    // is added to whatever text stands there.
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
    // The zero goes back to the socket through the reference, so it has to be set before this
    // handler returns.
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
    // Connection 0 is the peer and is left alone here; the loops start at 1. A count of 1 is the
    // first caller, whom ServerSocketAccept takes on.
    const int held = ServerSocket_->activeConnections();
    if (held <= 1)
        return;
    // With two held, only connection 1 gets the notice and is closed; with three, connections 1
    // and 2. From four on they are closed without a notice, under a single note, so a burst of
    // callers does not fill the page.
    if (held <= 3) {
        for (int i = 1; i < held; ++i) {
            appendNote(QStringLiteral("Discarded connection attempt from") + socket->remoteAddress());
            CustomWinSocket *caller = ServerSocket_->connection(i);
            // Sent straight on the socket: a caller turned away never gets a Connection, but the
            // notice still has to be in the protocol the host is set to.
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
    // Any count other than one means a conversation is already held, and its status and connection
    // must not be replaced.
    if (ServerSocket_->activeConnections() != 1)
        return;
    setStatusText(QStringLiteral("Connected from: ") + socket->remoteAddress());
    Soundwave->play();
    // The Connection must exist and be open before the Absent notice, which goes out through it.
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
    // The connection is looked up afresh for each line, so nothing here holds on to one that has
    // gone.
    Connection *connection = Connection::routed(*ServerSocket_, *ClientSocket_);
    // Without a connection the typed text is cleared and nothing goes on the page.
    if (entryText.isEmpty() || !connection) {
        Entry->clear();
        return;
    }
    // The echo shows exactly what the peer will read; what cannot cross is named in a note.
    const Connection::SentLine sent = connection->sendLine(sessionUserName(), entryText);
    switch (sent.outcome) {
    // Failed and Refused return before the entry is cleared, so the text stays there to be sent
    // again.
    case Connection::SendOutcome::Failed:
        appendNote(SendFailedNote);
        return;
    case Connection::SendOutcome::Refused:
        appendNote(sent.refusal);
        return;
    case Connection::SendOutcome::Sent:
        // Peer lines that arrived earlier must stand above this echo.
        m_peerLines->flush();
        AppendLine(Page, sent.shown, LineColour::Own);
        break;
    // No echo, but the note below still names the characters that were dropped, and the entry is
    // cleared.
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
    // The second argument tells whether this text continues the line already on the page and takes
    // its place, or starts a new one.
    connect(connection, &Connection::peerLine, this,
            [this](Connection *, const QString &text, bool replacesLastLine) { m_peerLines->show(text, replacesLastLine); });
    connect(connection, &Connection::note, this,
            [this](Connection *, const QString &text) { appendNote(text); });
    // A connection can ask for a read itself; it takes the same path as data arriving on the
    // socket, error handling included.
    connect(connection, &Connection::readDue, this,
            [this](Connection *due) { guarded([this, due] { receive(due->socket()); }); });
    // Opened only once the signals are connected, so nothing it raises while opening is lost.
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
    // The connection must know whether its unfinished line is still the last on the page: after a
    // note or an own line has come below it, it can no longer be replaced in place. The result
    // says whether anything was shown.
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
            // Key and modifiers together, so that they can be compared directly with an action's
            // shortcut.
            const QKeySequence pressed(keyEvent->keyCombination());
            // Undo is the entry's own while it holds typing newer than the last clear.
            if (pressed == Undo1->shortcut() && Entry->isUndoAvailable() && m_entryEditedSinceClear)
                return QMainWindow::eventFilter(watched, event);
            // Ctrl+R finds "Read logs" and is kept from the entry; Ctrl+C matches no action here,
            // so the entry copies as usual. Actions without a shortcut are skipped, and disabled
            // ones leave the key to the entry.
            const auto actions = findChildren<QAction *>();
            for (const QAction *action : actions) {
                if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()) {
                    // Qt asks with this event whether the field wants the key for itself. Ignoring
                    // it and returning true keeps the line edit from claiming it, and the shortcut
                    // then runs.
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
            // The filter does not consume the key; it still goes on to the line edit afterwards.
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
    // Added only if it is not already the last line, so two saves in a row do not repeat it.
    if (const QString note = m_protocols.logNote(); !note.isEmpty() && Page->document()->lastBlock().text() != note)
        appendNote(note);
    // Comes before forget(), so an error raised by the save leaves the cleared lines available to
    // Undo.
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
    // Otherwise lines held back before the clear would turn up on the fresh page.
    m_peerLines->flush();
    // The page gets a fresh document; the old one, kept for Undo, is not copied.
    m_clearedLines->keep(Page->takeDocument());
    // Ctrl+Z now belongs to Undo1, even if the entry holds older typing, until the user edits the
    // entry again.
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
    // The reader is looked for beside this program and is also started with that folder as its
    // working directory.
    const QString folder = programFolder();
    ShellStarter::startProgram(QDir(folder).filePath(reader), {}, folder);
}

void Tcfaboform::Undo1Click()
{
    // restore() also gets the present document, which may hold lines written since the clear. A
    // null result leaves the page as it is.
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
    // The sockets and the forwarded port are given up before the window goes; closing is not
    // refused, and unsaved lines bring no question.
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
    // The help window is not modal and may already be open behind others: show() alone would not
    // bring it forward.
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
    // A null address means the port mapper knows none; the empty string passes that on.
    const QHostAddress outside = m_portMapper->outsideAddress();
    ShowIpConfiguration(this, m_windowsMajorVersion, outside.isNull() ? QString() : outside.toString());
}

void Tcfaboform::About1Click()
{
    // exec() runs its own event loop, so the conversation goes on arriving while the box is open.
    if (m_aboutBox)
        m_aboutBox->exec();
}
