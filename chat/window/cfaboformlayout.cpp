// The chat window's controls, menus and the wiring of its session: what a form designer would
// lay out. The handlers they run are in cfabounit.cpp.
#include "cfabounit.h"

#include "chatsession.h"
#include "chatsettings.h"
#include "commandaction.h"
#include "guardedhandler.h"
#include "look.h"
#include "conversationpage.h"
#include "filetransferpanel.h"
#include "peerlinewriter.h"
#include "sendpanel.h"
#include "sessionwords.h"
#include "userdialogs.h"
#include "typingforwarder.h"
#include "wavesound.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <limits>

// ---------------------------------------------------------------------------------------------
// Layout

void Tcfaboform::buildLayout()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setWindowTitle(m_session->userName());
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
    Entry->setFont(Look::pixelFont(14));
    // No length limit: a long paste is sent whole.
    Entry->setMaxLength(std::numeric_limits<int>::max());
    Entry->installEventFilter(this);
    connect(Entry, &QLineEdit::textEdited, this, [this] { m_entryEditedSinceClear = true; });

    Page = new ConversationPage(central);
    Page->setObjectName(QStringLiteral("Page"));
    Page->setAccessibleName(QStringLiteral("Conversation"));
    Page->setReadOnly(true);
    Page->setUndoRedoEnabled(false);
    // Reached by Tab as well as a click, so that the conversation can be read, selected and copied
    // from the keyboard; Tab leaves it again, and what is typed there goes on to the entry.
    Page->setFocusPolicy(Qt::StrongFocus);
    Page->setTabChangesFocus(true);
    Page->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Page->setFrameShape(QFrame::NoFrame);
    Page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pagePalette = Page->palette();
    pagePalette.setColor(QPalette::Base, Look::Cream);
    Page->setPalette(pagePalette);
    const QFont pageFont = Look::font(10);
    Page->setFont(pageFont);
    Page->document()->setDefaultFont(pageFont);
    Page->setContextMenuPolicy(Qt::CustomContextMenu);
    Page->setFollowsNewLines(true);
    Page->setTimesShown(true);
    // What to do first, on the empty page of a new run; it goes with the first line.
    Page->setPlaceholderText(QStringLiteral("To talk, one of you chooses Settings > Listen, the other Settings > Connect."));
    m_peerLines = new PeerLineWriter(Page);

    Panel = new SendPanel(QStringLiteral("Send"), central);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setAccessibleName(QStringLiteral("Send"));
    Panel->setFixedSize(45, 26);
    Panel->setFont(Look::pixelFont(11));
    connect(Panel, &SendPanel::clicked, this, [this] { guarded([this] { PanelClick(); }); });
    connect(Panel, &SendPanel::mouseDown, this, &Tcfaboform::PanelMouseDown);
    connect(Panel, &SendPanel::mouseUp, this, &Tcfaboform::PanelMouseUp);

    grid->addWidget(Page, 0, 0, 1, 2);
    grid->addWidget(Entry, 1, 0);
    grid->addWidget(Panel, 1, 1);
    // Offers and transfers under way, below the entry; shown only while there are some.
    Transfers = new FileTransferPanel(
        m_session, [this]() -> UserDialogs & { return *m_dialogs; },
        [this](const QString &note) { appendNote(note); }, central);
    Transfers->acceptFileDrops({this, Entry});
    Transfers->setKeyboardHome(Entry);
    grid->addWidget(Transfers, 2, 0, 1, 2);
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
    // A long status (an address with a private conversation's code) goes on in a second line
    // rather than losing its end at the default width.
    StatusPanel->setWordWrap(true);
    StatusBar->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar);

    setTabOrder(Entry, Page);
    auto *typing = new TypingForwarder(Entry, this);
    typing->watch(Page);
    typing->watch(ToolBar);
}

QAction *Tcfaboform::addCommand(QMenu *menu, const char *name, const QString &caption,
                                void (Tcfaboform::*handler)(), const QKeySequence &shortcut)
{
    return addCommandAction(menu, name, caption, shortcut,
                            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void Tcfaboform::buildMenus()
{
    QMenuBar *MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));

    File1 = MainMenu->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->menuAction()->setObjectName(QStringLiteral("File1Action"));
    addCommand(File1, "Savetext1", QStringLiteral("&Save chat"), &Tcfaboform::Savetext1Click,
               QKeySequence(Qt::CTRL | Qt::Key_S));
    addCommand(File1, "Readlogs1", QStringLiteral("&Read logs"), &Tcfaboform::Readlogs1Click,
               QKeySequence(Qt::CTRL | Qt::Key_R));
    // Ctrl+X is the entry's Cut, as everywhere.
    addCommand(File1, "Cleartext1", QStringLiteral("&Clear chat"), &Tcfaboform::Cleartext1Click,
               QKeySequence(Qt::CTRL | Qt::Key_L));
    addCommand(File1, "SendFile1", QStringLiteral("Send &file..."), &Tcfaboform::SendFile1Click);
    File1->addSeparator()->setObjectName(QStringLiteral("N1"));
    addCommand(File1, "Exit1", QStringLiteral("E&xit"), &Tcfaboform::Exit1Click);

    Edit1 = MainMenu->addMenu(QStringLiteral("&Edit"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Undo1 = addCommand(Edit1, "Undo1", QStringLiteral("&Undo"), &Tcfaboform::Undo1Click,
                       QKeySequence(Qt::CTRL | Qt::Key_Z));
    Undo1->setEnabled(false);

    Settings1 = MainMenu->addMenu(QStringLiteral("&Settings"));
    Settings1->setObjectName(QStringLiteral("Settings1"));
    addCommand(Settings1, "Name1", QStringLiteral("&User name"), &Tcfaboform::Name1Click);
    addCommand(Settings1, "Port1", QStringLiteral("&Port"), &Tcfaboform::Port1Click);
    Private1 = addCommand(Settings1, "Private1", QStringLiteral("Pri&vate conversation"), &Tcfaboform::Private1Click);
    Private1->setCheckable(true); // off at the first start; later runs keep the person's choice
    addCommand(Settings1, "Verify1", QStringLiteral("Verify &the peer"), &Tcfaboform::Verify1Click,
               QKeySequence(Qt::CTRL | Qt::Key_K));
    addCommand(Settings1, "Peers1", QStringLiteral("&Remembered peers"), &Tcfaboform::Peers1Click);
    Tor1 = addCommand(Settings1, "Tor1", QStringLiteral("Reachable through T&or"), &Tcfaboform::Tor1Click);
    Tor1->setCheckable(true); // off unless the settings keep it on
    Settings1->addSeparator()->setObjectName(QStringLiteral("N2"));
    // Absent from the keyboard: the menu item moves the tool button, whose handler decides, and
    // shows the button's state as its check mark, also where the handler puts the button back.
    QAction *Absent1 = Settings1->addAction(QStringLiteral("&Absent"));
    Absent1->setObjectName(QStringLiteral("Absent1"));
    Absent1->setCheckable(true);
    connect(Absent1, &QAction::triggered, this, [this, Absent1] {
        Absent1->setChecked(ToolButton2->isChecked());
        ToolButton2->toggle();
        Absent1->setChecked(ToolButton2->isChecked());
    });
    connect(ToolButton2, &QToolButton::toggled, Absent1,
            [this, Absent1] { Absent1->setChecked(ToolButton2->isChecked()); });
    Listen1 = Settings1->addAction(QStringLiteral("&Listen"));
    Listen1->setObjectName(QStringLiteral("Listen1"));
    Listen1->setCheckable(true);
    // The check mark is the listening mark, and only the handlers set it: undo the toggle that
    // triggering a checkable action makes on its own.
    connect(Listen1, &QAction::triggered, this, [this] {
        Listen1->setChecked(!Listen1->isChecked());
        guarded([this] { Listen1Click(); });
    });
    addCommand(Settings1, "Connect1", QStringLiteral("&Connect"), &Tcfaboform::Connect1Click);
    addCommand(Settings1, "Disconnect1", QStringLiteral("&Disconnect"), &Tcfaboform::Disconnect1Click);
    // While hosting, the router is asked to forward the listening port; turning it off removes it.
    Forward1 = Settings1->addAction(QStringLiteral("&Forward the port on the router"));
    Forward1->setObjectName(QStringLiteral("Forward1"));
    Forward1->setCheckable(true);
    Forward1->setChecked(true);
    connect(Forward1, &QAction::toggled, m_session, &ChatSession::setForwarding);
    connect(Forward1, &QAction::toggled, this, [this](bool forwarding) {
        if (m_settings)
            m_settings->setForwarding(forwarding);
    });
    Settings1->addSeparator()->setObjectName(QStringLiteral("N3"));
    ShowTimes1 = addCommand(Settings1, "ShowTimes1", QStringLiteral("Show t&imes"), &Tcfaboform::ShowTimes1Click);
    ShowTimes1->setCheckable(true);
    ShowTimes1->setChecked(true);
    PrivateText1 = addCommand(Settings1, "PrivateText1", QStringLiteral("Private lines in &notifications"),
                              &Tcfaboform::PrivateText1Click);
    PrivateText1->setCheckable(true);

    Help1 = MainMenu->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    addCommand(Help1, "Confabo1", QStringLiteral("Confabo &help"), &Tcfaboform::Confabo1Click,
               QKeySequence(Qt::Key_F1));
    addCommand(Help1, "Website1", QStringLiteral("&Web site"), &Tcfaboform::Website1Click);
    addCommand(Help1, "MyIP1", QStringLiteral("&My IP address"), &Tcfaboform::MyIP1Click);
    addCommand(Help1, "MyOnion1", QStringLiteral("My &onion address"), &Tcfaboform::MyOnion1Click);
    Help1->addSeparator()->setObjectName(QStringLiteral("N5"));
    addCommand(Help1, "About1", QStringLiteral("&About . . ."), &Tcfaboform::About1Click);
    addMenuBarKey(MainMenu);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // The page's own keys, shown in the menu; they act in the page only, never in the entry.
    const auto addPageCommand = [this](const char *name, const QString &caption, QKeySequence::StandardKey key,
                                       void (ConversationPage::*command)()) {
        QAction *action = PopupMenu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, Page, command);
    };
    addPageCommand("Copy2", QStringLiteral("&Copy"), QKeySequence::Copy, &ConversationPage::copy);
    addPageCommand("SelectAll2", QStringLiteral("Select &All"), QKeySequence::SelectAll, &ConversationPage::selectAll);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N6"));
    addCommand(PopupMenu, "Savetext2", QStringLiteral("&Save chat"), &Tcfaboform::Savetext2Click);
    addCommand(PopupMenu, "Cleartext2", QStringLiteral("C&lear chat"), &Tcfaboform::Cleartext2Click);
    connect(Page, &ConversationPage::customContextMenuRequested, this,
            [this](const QPoint &position) { PopupMenu->popup(Page->viewport()->mapToGlobal(position)); });
}

void Tcfaboform::wireSession()
{
    connect(m_session, &ChatSession::statusChanged, this, [this] {
        guarded([this] { showStatus(true); });
        // The status changes before the session takes on (or lets go of) the peer's connection:
        // the title asks once this event is over.
        QMetaObject::invokeMethod(this, [this] { updateTitle(); }, Qt::QueuedConnection);
    });
    // The private conversation's part of the status follows what is known of the peer.
    connect(&m_session->privatePeer(), &PrivatePeer::changed, this, [this] {
        guarded([this] {
            showStatus(false);
            updateTitle();
        });
    });
    // The tool bar's title shows the session user name.
    connect(m_session, &ChatSession::userNameChanged, ToolBar, &QToolBar::setWindowTitle);
    connect(m_session, &ChatSession::happened, this, [this](const SessionEvent &event) {
        guarded([this, &event] {
            for (const QString &note : SessionWords::notes(event))
                appendNote(note);
        });
    });
    connect(m_session, &ChatSession::readBegins, m_peerLines, &PeerLineWriter::beginRead);
    // Within a read a line is only gathered; it is drawn when the read ends, under the guard below.
    connect(m_session, &ChatSession::peerLine, m_peerLines, &PeerLineWriter::show);
    // The same line counts as unread while the window is in the background, and as unsaved.
    connect(m_session, &ChatSession::peerLine, this, [this](qint64 line, const QString &text) { peerLineShown(line, text); });
    // Only a read that shows a line asks for attention, not one that brought nothing.
    connect(m_session, &ChatSession::readEnds, this, [this](bool lineShown) {
        guarded([this, lineShown] {
            m_peerLines->endRead();
            if (lineShown) {
                askForAttention();
                notifyOfPeerLine();
            }
        });
    });
    connect(m_session, &ChatSession::peerArrived, Soundwave, &WaveSound::play);
    connect(m_session, &ChatSession::listeningChanged, Listen1, &QAction::setChecked);
    connect(m_session, &ChatSession::failed, this, &Tcfaboform::showError);
    connect(m_session, &ChatSession::ended, m_peerLines, &PeerLineWriter::endLine);
}
