// The chat window on its own: layout, command table, keys and the Send button, with no peer.
#include "cfabounit.h"
#include "chatsession.h"
#include "chatsettings.h"
#include "desktopnotifier.h"
#include "protocolchoice.h"
#include "conversationpage.h"
#include "chatwindowfixture.h"
#include "filetransferpanel.h"
#include "linetime.h"
#include "linecipher.h"
#include "menukeys.h"
#include "pagewriter.h"
#include "peerlinewriter.h"
#include "sendpanel.h"
#include "serversocket.h"
#include "silentlistener.h"
#include "clientsocket.h"
#include "typedlines.h"
#include "typingforwarder.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QScrollBar>
#include <QSettings>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>
#include <QFileInfo>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

// A desktop's notification service, as far as the chat window uses it.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments of Notify that the tests compare; the rest of each call is dropped.
    struct Shown
    {
        quint32 replaces;
        QString summary;
        QString body;
    };
    // Calls in the order they arrived, so at(0) is the first notification that reached the service
    // and at(1) the one after it.
    QList<Shown> shown;

public Q_SLOTS:
    // Qt derives the D-Bus signature of this slot from its parameter types and their order, and a
    // caller reaches it only if its arguments match. The parameters without names are therefore
    // part of the contract: removing or reordering one would make the notifier's call fail,
    // although nothing here reads them.
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        shown.append({replaces, summary, body});
        // The id the caller gets for its notification. Any value but 0 would do, since 0 means
        // "replaces nothing" in a later call; desktopNotificationsGoToTheServiceOnlyWhereOneRuns
        // expects this same 41 to come back as replaces.
        return 41;
    }
};

// Each test, and each data row of a test, gets a new window with scripted dialogs from init() and
// loses both in cleanup(), so no state passes from one row to the next. The tests work the window
// through its slots, actions and simulated keys, then read back what a person would see: the
// page's lines and colours, the status text, the caption and the prompts. Where a peer is needed
// it is a plain socket or a second window on the local host. Qt Test finds the tests through the
// private slots, and a slot ending in _data supplies the rows of its namesake.
class ChatWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test gives these three names a meaning: initTestCase() runs once before the first test,
    // init() and cleanup() before and after each row. A failure in either init function keeps the
    // tests that depend on it from running.
    void initTestCase();
    void init();
    void cleanup();

    void startsInItsInitialState();
    void everyNamedControlExists_data();
    void everyNamedControlExists();
    void menusHoldTheirCommandsInOrder_data();
    void menusHoldTheirCommandsInOrder();
    void everyMenuItemHasItsOwnUnderlinedLetter();
    void everyToolBarCommandIsAlsoInAMenu();
    void pastedLinesAreSeparateLines_data();
    void pastedLinesAreSeparateLines();
    void typingKeysGoToTheEntryOthersStay_data();
    void typingKeysGoToTheEntryOthersStay();
    void aNoteNeverCutsAPeersLine_data();
    void aNoteNeverCutsAPeersLine();
    void controlsWithoutTextHaveSpokenNames();
    void ctrlXInTheEntryCutsAndCtrlLClearsThePage();
    void returnSendsTheEntry_data();
    void returnSendsTheEntry();
    void aLineWithNoPeerVanishes();
    void theEntryKeepsItsDraftThroughEachCommand_data();
    void theEntryKeepsItsDraftThroughEachCommand();
    void entryTextIsNotSelectedOnFocus();
    void tabMovesBetweenTheEntryAndThePage();
    void thePageKeepsItsKeysAndPassesTypingOn();
    void sendButtonLooksPressedWhileHeld_data();
    void sendButtonLooksPressedWhileHeld();
    void windowRefusesToShrinkBelowItsMinimum();
    void toolBarIsDrawnInTheButtonFace();
    void pageShowsMarkupLiterally();
    void anEmptyLineOnAnEmptyPageStillCounts();
    void replaceLastLineChangesOnlyTheLastLine();
    void aLongLineIsShownInSlicesAndCopiedWhole();
    void absentPopsBackUpWhileOffline();
    void listeningOnAPortInUseShowsTheErrorBox();
    void portPromptReadsItsText_data();
    void portPromptReadsItsText();
    void portIsRefusedWhileListening();
    void namePromptComesBackUntilANameIsGiven();
    void aNameThePeerCannotReadIsRefused_data();
    void aNameThePeerCannotReadIsRefused();
    void absentFromTheSettingsMenu_data();
    void absentFromTheSettingsMenu();
    void connectWithAShortAddressEndsQuietly();
    void aFailedConnectSaysWhy_data();
    void aFailedConnectSaysWhy();
    void disconnectEndsASilentAttemptAtOnce();
    void disconnectWhileOfflineSaysDisconnected();
    void realPromptCarriesItsCaptionAndLimit();
    void realMessageBoxCarriesTheApplicationTitle();
    void linesArriveWhileARealPromptIsOpen();

    void undoBringsClearedLinesBackAboveNewOnes_data();
    void undoBringsClearedLinesBackAboveNewOnes();
    void aSingleRestoredLineStaysALine();
    void saveEndsTheUndo();
    void aSecondClearReplacesWhatUndoBringsBack();
    void aRepeatedClearOfTheEmptyPageKeepsTheLines();
    void ctrlZAfterTypingInTheEntryIsTheEntrysUndo();
    void peerLineWhileInTheBackgroundAsksForAttention_data();
    void peerLineWhileInTheBackgroundAsksForAttention();
    void peerLineWhileActiveAsksNothing();

    void cancelAbandonsEveryPrompt_data();
    void cancelAbandonsEveryPrompt();
    void changedNameGoesOnlyWhenTheNameChanged_data();
    void changedNameGoesOnlyWhenTheNameChanged();
    void portPromptOffersThePortInUse();
    void closingAsksOnlyWhenSomethingWouldBeLost_data();
    void closingAsksOnlyWhenSomethingWouldBeLost();
    void settingsAreKeptBetweenRuns_data();
    void settingsAreKeptBetweenRuns();
    void connectOffersTheAddressesJoinedNewestFirst();
    void thePageFollowsItsEndUnlessScrolledAway_data();
    void thePageFollowsItsEndUnlessScrolledAway();
    void linesCarryTheirTimeAndShowTimesHidesThem();
    void unreadLinesAreCountedAndNotifiedInTheBackground();
    void offerPanelLettersAreUniqueInTheWindow_data();
    void offerPanelLettersAreUniqueInTheWindow();
    void theEmptyPageSaysHowToStart();
    void closingTheWindowReadsDisconnectedOnThePeersPage_data();
    void closingTheWindowReadsDisconnectedOnThePeersPage();
    void returnInRememberedPeersNeverForgets();
    void desktopNotificationsGoToTheServiceOnlyWhereOneRuns();
    void theWholeStatusShowsAtTheDefaultSize();
    void aPrivateLinesTextIsNotifiedOnlyWhenAllowed_data();
    void aPrivateLinesTextIsNotifiedOnlyWhenAllowed();

private:
    // The accessors look their widget up by object name at each call instead of keeping a pointer,
    // because init() replaces the window for each row. They give null if the name is missing or
    // the type differs, and everyNamedControlExists is the test that would say so plainly.
    ConversationPage *page() const { return m_window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QLineEdit *entry() const { return m_window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    SendPanel *panel() const { return m_window->findChild<SendPanel *>(QStringLiteral("Panel")); }
    // Starts hosting on a port the system has just handed out, and returns it.
    quint16 listenOnAFreePort();
    // Hosts, with a raw peer connected to the window; the peer's socket.
    std::unique_ptr<QTcpSocket> connectARawPeer();
    // The Edit menu's Undo action, which brings back cleared lines. It is separate from the undo
    // history that the entry keeps for its own typing.
    QAction *undo() const { return m_window->findChild<QAction *>(QStringLiteral("Undo1")); }
    // The page's lines with their colours, one "text|#rrggbb" each.
    QStringList pageLines() const;

    // Owns the window under test. The two raw pointers below it only borrow, and hold no longer
    // than this object does.
    std::unique_ptr<ChatWindowSide> m_side;
    Tcfaboform *m_window = nullptr;
    // The scripted answers and the record of what was asked. The window receives its dialogs by
    // unique_ptr, so a test that hands it other dialogs with setDialogs() must not use this
    // pointer afterwards.
    FakeDialogs *m_dialogs = nullptr;
};

// Gives 0 if the probe could not listen, in which case nothing was clicked. The probe leaves the
// port number at its default of 0, which makes the system choose a free one; that number is then
// typed into the window's own port prompt. The name prompt, which Listen shows first, gets no
// answer here, and the session name stays "User".
quint16 ChatWindowTest::listenOnAFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    // The probe must let go of the port before the window tries to listen on it, or the window
    // would meet its own test as the program that has the port in use.
    probe.close();
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
    m_window->Listen1Click();
    return port;
}

// Returns null when the window does not report the connection in time; callers check the pointer
// with QVERIFY. The check cannot stand in here, because QVERIFY leaves with a plain return, which
// does not compile in a function that returns a value.
std::unique_ptr<QTcpSocket> ChatWindowTest::connectARawPeer()
{
    const quint16 port = listenOnAFreePort();
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, port);
    // Waiting for the status text, not for the socket's connected state, matters: the system
    // completes a connection before the window's event loop has accepted it, and a line drawn too
    // early would be missing its "Connected from" note.
    if (!QTest::qWaitFor([this] { return m_window->statusText() == QStringLiteral("Connected from: 127.0.0.1"); }))
        return nullptr;
    return peer;
}

// Builds each entry from the block's text and the colour of each piece of formatted text in it, so
// a line in one colour gives "mine|#008000", while a line in two colours would give two codes and
// fail the comparison. An empty line has no piece and thus no colour: it gives an empty string. An
// empty page gives one empty string and not an empty list, since a text document has at least one
// block.
QStringList ChatWindowTest::pageLines() const
{
    QStringList lines;
    for (QTextBlock block = page()->document()->firstBlock(); block.isValid(); block = block.next()) {
        QString colours;
        // A block iterates over its fragments, the runs of text that share one format. The
        // foreground colour is read from each, not only from the first, so a wrongly coloured end
        // of a line shows up too.
        for (auto piece = block.begin(); !piece.atEnd(); ++piece)
            colours += QLatin1Char('|') + piece.fragment().charFormat().foreground().color().name();
        lines << block.text() + colours;
    }
    return lines;
}

void ChatWindowTest::initTestCase()
{
    // Private conversations make keys; the program does this once at start.
    QVERIFY(sodium_init() >= 0);
}

// Waits until the window is really shown, because focus, geometry and simulated keys depend on a
// window that the platform has mapped. The borrowed pointers are taken anew from the new side.
void ChatWindowTest::init()
{
    m_side = std::make_unique<ChatWindowSide>();
    m_window = m_side->window.get();
    m_dialogs = m_side->dialogs;
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void ChatWindowTest::cleanup()
{
    // Destroys the window together with its sockets, so a port or connection left open by one row
    // is closed before the next row starts.
    m_side.reset();
    m_window = nullptr;
}

// Fixes the state that the other tests start from: the name "User", an empty status, no port
// chosen and a window of 300 by 450. Several later tests compare against these values without
// setting them first.
void ChatWindowTest::startsInItsInitialState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Confabo 121"));
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("User"));
    QCOMPARE(m_window->statusText(), QString());
    // Focus arrives with the window's activation, which the platform reports through the event
    // loop, so this one is polled while the values around it are compared at once.
    QTRY_COMPARE(QApplication::focusWidget(), entry());
    QVERIFY(!m_window->findChild<QToolButton *>(QStringLiteral("ToolButton2"))->isChecked());
    QVERIFY(!m_window->findChild<QAction *>(QStringLiteral("Listen1"))->isChecked());
    QVERIFY(page()->isReadOnly());
    QVERIFY(page()->document()->isEmpty());
    // A port of 0 means that none has been chosen. The prompt still offers 6767 at this point, as
    // portPromptReadsItsText shows, so the offered default and the port held by the socket are two
    // different things.
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), 0);
    QCOMPARE(m_window->size(), QSize(300, 450));
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
}

void ChatWindowTest::everyNamedControlExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // The second name of each pair is checked with inherits(), so it may be a base class of the
    // actual control.
    const QList<std::pair<const char *, const char *>> controls = {
        {"ToolBar", "QToolBar"}, {"Page", "ConversationPage"}, {"Entry", "QLineEdit"},
        {"MainMenu", "QMenuBar"}, {"File1", "QMenu"}, {"Settings1", "QMenu"}, {"Help1", "QMenu"},
        {"PopupMenu", "QMenu"}, {"StatusBar", "QStatusBar"}, {"Panel", "SendPanel"},
        {"ClientSocket", "ClientSocket"}, {"ServerSocket", "ServerSocket"}, {"Soundwave", "WaveSound"},
        {"ToolButton2", "QToolButton"}, {"ToolButton4", "QToolButton"},
        {"ToolButton6", "QToolButton"}, {"ToolButton8", "QToolButton"},
    };
    for (const auto &[name, className] : controls)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className);
    // Actions are listed by object name only, separators such as N1 among them, and share the
    // class name QAction. A command that is renamed in the window must be renamed here and
    // wherever a test looks it up with findChild.
    for (const char *action : {"Savetext1", "Readlogs1", "Cleartext1", "N1", "Exit1", "Name1", "Port1",
                               "Private1", "Verify1", "Peers1",
                               "N2", "Absent1", "Listen1", "Connect1", "Disconnect1", "Forward1", "Confabo1",
                               "Website1",
                               "MyIP1", "N5", "About1", "Copy2", "SelectAll2", "N6", "Savetext2", "Cleartext2",
                               "ToolButton1",
                               "ToolButton3", "ToolButton5", "ToolButton7", "ToolButton9"})
        QTest::newRow(action) << QString::fromLatin1(action) << QStringLiteral("QAction");
}

// The size of exactly 1 covers both ways to go wrong: a missing control gives 0, and two controls
// of one name give 2, which would leave findChild in the other tests to pick one of them. On a
// wrong type the failure message is the real class name.
void ChatWindowTest::everyNamedControlExists()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    const auto found = m_window->findChildren<QObject *>(name);
    QCOMPARE(found.size(), 1);
    QVERIFY2(found.first()->inherits(className.toLatin1()), found.first()->metaObject()->className());
}

// Captions and shortcuts are parallel lists, one entry for each action from top to bottom. A
// separator is an action without text, so it stands as an empty string in both: in the File menu
// the fifth entry is the line above Exit. Adding a command means adding an entry at the same place
// in both lists.
void ChatWindowTest::menusHoldTheirCommandsInOrder_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("shortcuts");
    QTest::newRow("File") << "File1"
                          << QStringList{"Save chat", "Read logs", "Clear chat", "Send file...", "", "Exit"}
                          << QStringList{"Ctrl+S", "Ctrl+R", "Ctrl+L", "", "", ""};
    QTest::newRow("Edit") << "Edit1" << QStringList{"Undo"} << QStringList{"Ctrl+Z"};
    QTest::newRow("Settings") << "Settings1"
                              << QStringList{"User name", "Port", "Private conversation", "Verify the peer",
                                             "Remembered peers", "Reachable through Tor", "", "Absent", "Listen",
                                             "Connect", "Disconnect", "Forward the port on the router", "",
                                             "Show times", "Private lines in notifications"}
                              << QStringList{"", "", "", "Ctrl+K", "", "", "", "", "", "", "", "", "", "", ""};
    QTest::newRow("Help") << "Help1"
                          << QStringList{"Confabo help", "Web site", "My IP address", "My onion address", "",
                                         "About . . ."}
                          << QStringList{"F1", "", "", "", "", ""};
    // The pop-up's Save chat and Clear chat show no shortcut, though the File menu has Ctrl+S and
    // Ctrl+L for the same commands. Qt treats one key sequence on two active actions as ambiguous
    // and triggers neither, so only one of each pair may carry it.
    QTest::newRow("pop-up") << "PopupMenu" << QStringList{"Copy", "Select All", "", "Save chat", "Clear chat"}
                            << QStringList{"Ctrl+C", "Ctrl+A", "", "", ""};
}

void ChatWindowTest::menusHoldTheirCommandsInOrder()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, shortcuts);
    QStringList actualCaptions;
    QStringList actualShortcuts;
    for (const QAction *action : m_window->findChild<QMenu *>(menu)->actions()) {
        // The ampersand that marks the underlined letter is taken out before the comparison;
        // everyMenuItemHasItsOwnUnderlinedLetter looks at those letters.
        actualCaptions << withoutMnemonic(action->text());
        // PortableText spells the keys the same in any language and on any platform, where the
        // native form would follow the machine the test runs on.
        actualShortcuts << action->shortcut().toString(QKeySequence::PortableText);
    }
    QCOMPARE(actualCaptions, captions);
    QCOMPARE(actualShortcuts, shortcuts);
}

// Alt and a letter reach every command: menu titles and items each have their own letter.
void ChatWindowTest::everyMenuItemHasItsOwnUnderlinedLetter()
{
    // The helpers return a list of what they object to, so a comparison with the empty list fails
    // with the offending captions in the message.
    QCOMPARE(menuBarMnemonicProblems(m_window->menuBar()), QStringList());
    QCOMPARE(mnemonicProblems(m_window->findChild<QMenu *>(QStringLiteral("PopupMenu"))->actions()), QStringList());
    QStringList titles;
    for (const QAction *title : m_window->menuBar()->actions())
        titles << title->text();
    // The titles are compared with their ampersands because offerPanelLettersAreUniqueInTheWindow
    // sets the same four letters, F, E, S and H, against the buttons of the file panel.
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Settings", "&Help"}));
}

// Tool buttons take no focus: the keyboard reaches their commands through the menus.
void ChatWindowTest::everyToolBarCommandIsAlsoInAMenu()
{
    const QStringList commands = menuCommandCaptions(m_window->menuBar());
    const auto buttons = m_window->findChild<QToolBar *>(QStringLiteral("ToolBar"))->findChildren<QToolButton *>();
    int named = 0;
    for (const QToolButton *button : buttons) {
        if (button->text().isEmpty())
            continue; // the tool bar's own extension button
        ++named;
        QVERIFY2(commands.contains(button->text()), qPrintable(button->text()));
    }
    // Without this count the loop would also pass if no button were found, or if the buttons had
    // lost their text and were all skipped.
    QCOMPARE(named, 4);
}

// The rows settle what counts as a break and what happens to the lines between breaks. CR LF is
// one break, LF CR is two with an empty line between them, and empty lines are dropped. So
// "\none\n\n\r\ntwo\n" has five breaks and still gives just "one" and "two".
void ChatWindowTest::pastedLinesAreSeparateLines_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << "hello" << QStringList{"hello"};
    QTest::newRow("LF") << "one\ntwo" << QStringList{"one", "two"};
    QTest::newRow("CR") << "one\rtwo" << QStringList{"one", "two"};
    QTest::newRow("CR LF") << "one\r\ntwo\r\nthree" << QStringList{"one", "two", "three"};
    QTest::newRow("LF CR is two breaks") << "one\n\rtwo" << QStringList{"one", "two"};
    QTest::newRow("mixed, five lines") << "1\r\n2\n3\r4\r\n5" << QStringList{"1", "2", "3", "4", "5"};
    QTest::newRow("empty lines send nothing") << "\none\n\n\r\ntwo\n" << QStringList{"one", "two"};
    QTest::newRow("Unicode separators") << QStringLiteral("one\u2028two\u2029three")
                                        << QStringList{"one", "two", "three"};
    // Only a line with no characters at all is dropped. Spaces count as text: the second line here
    // is two spaces and stays a line of its own, and the spaces around "one" are not trimmed.
    QTest::newRow("spaces are kept") << " one \n  " << QStringList{" one ", "  "};
    QTest::newRow("only breaks") << "\r\n\n" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void ChatWindowTest::pastedLinesAreSeparateLines()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, lines);
    QCOMPARE(TypedLines(entry), lines);
}

// Each row is one key press on the page and tells whether it belongs to the entry. Neither the
// key's text nor its modifier decides alone: Tab and Escape carry a control character yet stay,
// keypad digits and AltGr signs carry a modifier yet go, and Ctrl+V goes while Ctrl+C and Ctrl+A
// stay with the page, which has text to copy and select.
void ChatWindowTest::typingKeysGoToTheEntryOthersStay_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("toEntry");
    const Qt::KeyboardModifiers none;
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << true;
    QTest::newRow("capital") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "A" << true;
    QTest::newRow("space") << int(Qt::Key_Space) << none << " " << true;
    QTest::newRow("keypad digit") << int(Qt::Key_5) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "5" << true;
    QTest::newRow("AltGr sign") << int(Qt::Key_At) << Qt::KeyboardModifiers(Qt::GroupSwitchModifier) << "@" << true;
    QTest::newRow("accented") << int(Qt::Key_Eacute) << none << QStringLiteral("\u00e9") << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << none << "\r" << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "\r" << true;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << "\b" << true;
    QTest::newRow("Ctrl+V pastes into the entry") << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                                  << "\x16" << true;
    QTest::newRow("Ctrl+C copies") << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x03" << false;
    QTest::newRow("Ctrl+A selects") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x01" << false;
    QTest::newRow("Ctrl+Insert copies") << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::ControlModifier) << ""
                                        << false;
    // Alt with a letter stays out of the entry although its text is a plain "f", because that
    // combination opens a menu.
    QTest::newRow("Alt+letter") << int(Qt::Key_F) << Qt::KeyboardModifiers(Qt::AltModifier) << "f" << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << none << "" << false;
    QTest::newRow("Shift+Down selects") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::ShiftModifier) << ""
                                        << false;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << "" << false;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier) << "" << false;
    QTest::newRow("Home") << int(Qt::Key_Home) << none << "" << false;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "\t" << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b" << false;
    QTest::newRow("F1") << int(Qt::Key_F1) << none << "" << false;
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "" << false;
    QTest::newRow("menu key") << int(Qt::Key_Menu) << none << "" << false;
}

void ChatWindowTest::typingKeysGoToTheEntryOthersStay()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, toEntry);
    // The event is built by hand and handed to the static function, so these rows need no focus
    // and deliver nothing to a widget. thePageKeepsItsKeysAndPassesTypingOn follows the same rule
    // through real key clicks.
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCOMPARE(TypingForwarder::goesToTheEntry(event), toEntry);
}

// What is drawn between the first piece of the peer's line and the note. After an own line the
// peer's line is no longer the last on the page.
enum class Between { Nothing, OwnLine };

// A note goes above the peer's line only while that line counts as arriving, and the limit is
// exclusive: at ArrivingMs - 1 the note still goes above, at ArrivingMs exactly it goes below. An
// own line drawn in between ends the peer's line at once, whatever the time, so that row expects
// the note below with no delay at all.
void ChatWindowTest::aNoteNeverCutsAPeersLine_data()
{
    QTest::addColumn<QString>("firstPiece");
    QTest::addColumn<qint64>("noteAfterMs");
    QTest::addColumn<Between>("between");
    QTest::addColumn<bool>("above");
    const qint64 arriving = PeerLineWriter::ArrivingMs;
    const QString piece = QStringLiteral("Bob: I think we sh");
    QTest::newRow("at once") << piece << qint64(0) << Between::Nothing << true;
    QTest::newRow("just before the line counts as arrived") << piece << arriving - 1 << Between::Nothing << true;
    QTest::newRow("at it") << piece << arriving << Between::Nothing << false;
    QTest::newRow("just past it") << piece << arriving + 1 << Between::Nothing << false;
    QTest::newRow("far past it") << piece << 100 * arriving << Between::Nothing << false;
    QTest::newRow("an own line came between") << piece << qint64(0) << Between::OwnLine << false;
    // More text than the page holds in one block, so the line is spread over several. The note
    // must go above the first of these slices and not between two of them.
    QTest::newRow("a line in slices") << QStringLiteral("Bob: ") + QString(10000, u'x') << qint64(0)
                                      << Between::Nothing << true;
}

// A note that comes while the peer's line is arriving goes above it, and the line stays whole.
void ChatWindowTest::aNoteNeverCutsAPeersLine()
{
    QFETCH(QString, firstPiece);
    QFETCH(qint64, noteAfterMs);
    QFETCH(Between, between);
    QFETCH(bool, above);
    ConversationPage page;
    // The writer reads this variable through its clock, so time moves only where the test adds to
    // it and the rows one millisecond apart at the limit give the same result on a slow machine.
    qint64 now = 1000;
    PeerLineWriter writer(&page, [] { return false; });
    writer.setClock([&now] { return now; });
    AppendLine(&page, QStringLiteral("earlier"), LineColour::Note);
    writer.show(1, firstPiece);
    if (between == Between::OwnLine)
        AppendLine(&page, QStringLiteral("mine"), LineColour::Own);
    now += noteAfterMs;
    writer.drawNote(QStringLiteral("a note"));
    // The rest of the line, as the session reports it: the line's whole text so far.
    const QString rest = QStringLiteral("ould go");
    // The session reports the same line id again with the whole text so far, not with the new
    // part. The writer therefore has to work out for itself what is new: it rewrites the line if
    // that is still open, and draws only the remainder if the note has already ended it.
    writer.show(1, firstPiece + rest);

    QStringList expected{QStringLiteral("earlier")};
    if (above) {
        expected << QStringLiteral("a note") << firstPiece + rest;
    } else {
        expected << firstPiece;
        if (between == Between::OwnLine)
            expected << QStringLiteral("mine");
        expected << QStringLiteral("a note") << rest;
    }
    // A line held in slices copies as one line.
    page.selectAll();
    page.copy();
    QCOMPARE(QApplication::clipboard()->text(), expected.join(u'\n'));
    // An index in the plain text is also a position in the document here, since a break between
    // blocks takes one character in both. Comparing the whole block's text shows that the note was
    // not joined to part of the peer's line.
    const QTextBlock note = page.document()->findBlock(page.toPlainText().indexOf(QStringLiteral("a note")));
    QCOMPARE(note.text(), QStringLiteral("a note"));
    QCOMPARE(note.begin().fragment().charFormat().foreground().color(), LineColour::Note);
    // In each row the peer's text comes last, whether as the whole line or as its remainder, and
    // it must have kept the peer's colour after a note was drawn next to it.
    QCOMPARE(page.document()->lastBlock().begin().fragment().charFormat().foreground().color(), LineColour::Peer);
}

// These controls have no caption that Qt could read out, so the accessible name is the only thing
// a screen reader can say for them.
void ChatWindowTest::controlsWithoutTextHaveSpokenNames()
{
    QCOMPARE(page()->accessibleName(), QStringLiteral("Conversation"));
    QCOMPARE(entry()->accessibleName(), QStringLiteral("Message"));
    QCOMPARE(panel()->accessibleName(), QStringLiteral("Send"));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("StatusPanel"))->accessibleName(),
             QStringLiteral("Status"));
}

// Ctrl+X in the entry cuts, as everywhere; Clear chat has Ctrl+L, in the entry too.
void ChatWindowTest::ctrlXInTheEntryCutsAndCtrlLClearsThePage()
{
    AppendLine(page(), QStringLiteral("a line"), LineColour::Peer);
    entry()->setText(QStringLiteral("typed"));
    // Selects "type" out of "typed", so a cut leaves "d" and puts "type" on the clipboard. A
    // partial selection tells a cut apart from a clearing of the entry.
    entry()->setSelection(0, 4);
    entry()->setFocus();
    QTest::keyClick(entry(), Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(entry()->text(), QStringLiteral("d"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("type"));
    // The line on the page proves that Ctrl+X reached the entry alone and did not clear the
    // conversation.
    QVERIFY(!page()->document()->isEmpty());
    QTest::keyClick(entry(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(entry()->text(), QStringLiteral("d"));
}

void ChatWindowTest::returnSendsTheEntry_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

// With no peer the send operation still runs: the line stays in the entry, and a note says that
// nothing was sent, once, not again for each repeat of a held key.
void ChatWindowTest::returnSendsTheEntry()
{
    // The text of the note is compared with its grey colour and as the only line of the page, so
    // an extra line, such as an echo of the unsent text in the own colour, would fail as well.
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    entry()->setText(QStringLiteral("hello"));
    QTest::keyClick(entry(), Qt::Key(key), modifiers);
    QCOMPARE(entry()->text(), QStringLiteral("hello"));
    QCOMPARE(pageLines(), QStringList{QStringLiteral("Not connected: nothing was sent.|#808080")});

    // The second press finds the same unsent text and must leave the page with the single note
    // from the first press.
    QTest::keyClick(entry(), Qt::Key(key), modifiers);
    QCOMPARE(entry()->text(), QStringLiteral("hello"));
    QCOMPARE(pageLines(), QStringList{QStringLiteral("Not connected: nothing was sent.|#808080")});

    // An empty entry sends nothing and says nothing.
    m_window->Cleartext1Click();
    // The page was cleared just before, so an empty document after the next key press shows that
    // an empty entry draws no note, and not merely that the old one was still there.
    entry()->clear();
    QTest::keyClick(entry(), Qt::Key(key), modifiers);
    QVERIFY(page()->document()->isEmpty());
}

// Typed text used to vanish without a word when nobody was connected.
void ChatWindowTest::aLineWithNoPeerVanishes()
{
    // The same outcome as with Return, reached by the mouse: the text stays in the entry and the
    // grey note appears. Both ways must lead to one send operation.
    entry()->setText(QStringLiteral("nobody hears this"));
    QTest::mouseClick(panel(), Qt::LeftButton);
    QCOMPARE(entry()->text(), QStringLiteral("nobody hears this"));
    QCOMPARE(pageLines(), QStringList{QStringLiteral("Not connected: nothing was sent.|#808080")});
}

// The command column is a small script read by its beginning and its end. "Listen" hosts, "Return"
// presses the key, and "Listen, Return" does the first and then the second; the other words each
// stand for one command. The notes column lists the grey lines the page must show afterwards, with
// %1 in place of a port known only at run time.
void ChatWindowTest::theEntryKeepsItsDraftThroughEachCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("Return, offline") << "Return" << QStringList{"Not connected: nothing was sent."};
    QTest::newRow("Send button, offline") << "Send" << QStringList{"Not connected: nothing was sent."};
    QTest::newRow("User name") << "User name" << QStringList{};
    QTest::newRow("Listen") << "Listen" << QStringList{};
    QTest::newRow("Return, listening with no peer") << "Listen, Return"
                                                    << QStringList{"Not connected: nothing was sent."};
    QTest::newRow("Connect, refused") << "Connect"
                                      << QStringList{"Error connecting to:127.0.0.1",
                                                     "Nobody listens on port %1 at 127.0.0.1: the computer answered, "
                                                     "but refused the call. Is the other side listening, and on this "
                                                     "port?"};
    QTest::newRow("Disconnect") << "Disconnect" << QStringList{};
}

// A half-typed line survives every command; nothing typed is lost without a note.
void ChatWindowTest::theEntryKeepsItsDraftThroughEachCommand()
{
    QFETCH(QString, command);
    QFETCH(QStringList, notes);
    const QString draft = QStringLiteral("a half-typed line");
    entry()->setText(draft);
    // Prepared for each row, since Listen and Connect ask for the name as well as User name
    // itself. Renaming to Ann with no peer connected draws nothing, which is why those rows expect
    // no note for it.
    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Ann"));
    quint16 port = 0;
    if (command.startsWith(QLatin1String("Listen")))
        port = listenOnAFreePort();
    if (command.endsWith(QLatin1String("Return")))
        QTest::keyClick(entry(), Qt::Key_Return);
    else if (command == QLatin1String("Send"))
        QTest::mouseClick(panel(), Qt::LeftButton);
    else if (command == QLatin1String("User name"))
        m_window->Name1Click();
    else if (command == QLatin1String("Disconnect"))
        m_window->Disconnect1Click();
    else if (command == QLatin1String("Connect")) {
        // A port that was free a moment ago and has been closed again: on the local host a call to
        // it is refused at once, so the attempt fails without waiting for a time-out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
        probe.close();
        m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
        m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
        m_window->Connect1Click();
        // The refusal comes back through the event loop. The notes are compared below, so the test
        // must first let the attempt run to its end.
        QTRY_COMPARE(m_window->statusText(), QStringLiteral("Disconnected"));
    }
    QCOMPARE(entry()->text(), draft);
    QStringList expected;
    // QString::arg() prints a warning when the text has no place marker, so the port is filled in
    // only where the note has one.
    for (const QString &note : std::as_const(notes))
        expected << (note.contains(QLatin1String("%1")) ? note.arg(port) : note) + QStringLiteral("|#808080");
    // pageLines() gives one empty string for an empty page, so the empty page is turned into an
    // empty list before it is compared with a row that expects no notes.
    QCOMPARE(page()->document()->isEmpty() ? QStringList() : pageLines(), expected);
}

void ChatWindowTest::entryTextIsNotSelectedOnFocus()
{
    entry()->setText(QStringLiteral("half a thought"));
    page()->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(page()->hasFocus());
    // By default a line edit selects its whole text when it gets the focus by Tab, and the next
    // letter typed would then replace the draft. The reason given here is the one that sets off
    // this selection.
    entry()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(entry()->hasFocus());
    QTRY_VERIFY(!entry()->hasSelectedText());
}

void ChatWindowTest::tabMovesBetweenTheEntryAndThePage()
{
    // A widget receives the keyboard focus only in the active window, so the window is activated
    // before any focus is checked.
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    entry()->setFocus();
    QTRY_VERIFY(entry()->hasFocus());
    QTest::keyClick(entry(), Qt::Key_Tab);
    QTRY_VERIFY(page()->hasFocus());
    QTest::keyClick(page(), Qt::Key_Tab);
    QTRY_VERIFY(entry()->hasFocus());
    // Qt reports Shift with Tab as the key Backtab. With two stops in the chain both directions
    // lead to the other widget, so each is pressed from both ends to show that neither leaves the
    // pair.
    QTest::keyClick(entry(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(page()->hasFocus());
    QTest::keyClick(page(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(entry()->hasFocus());
}

// Clicking into the page to copy a word and then typing on used to send the keys nowhere.
void ChatWindowTest::thePageKeepsItsKeysAndPassesTypingOn()
{
    // Covers both halves of the rule in one run: keys that select and copy act on the page and
    // leave the draft and the focus alone, while typed letters go to the draft and bring the focus
    // with them.
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    AppendLine(page(), QStringLiteral("Bob: first"), LineColour::Peer);
    AppendLine(page(), QStringLiteral("second"), LineColour::Own);
    entry()->setText(QStringLiteral("draft "));
    page()->setFocus();
    QTRY_VERIFY(page()->hasFocus());

    QTest::keyClick(page(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Bob: first\nsecond"));
    QVERIFY(page()->hasFocus());
    QCOMPARE(entry()->text(), QStringLiteral("draft "));

    // Both letters are sent to the page itself, the second one too, although the first may already
    // have moved the focus. They are added at the cursor behind "draft ", which gives "draft hi"
    // with nothing lost or replaced.
    QTest::keyClicks(page(), QStringLiteral("hi"));
    QCOMPARE(entry()->text(), QStringLiteral("draft hi"));
    QTRY_VERIFY(entry()->hasFocus());

    // In the entry, Ctrl+A is the entry's own again; Ctrl+L stays Clear chat everywhere.
    QTest::keyClick(entry(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(entry()->selectedText(), QStringLiteral("draft hi"));
    page()->setFocus();
    QTRY_VERIFY(page()->hasFocus());
    QTest::keyClick(page(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(entry()->text(), QStringLiteral("draft hi"));
}

// The look and the sending are separate: any of these buttons makes the panel look pressed, but
// only a left button released inside the panel sends.
void ChatWindowTest::sendButtonLooksPressedWhileHeld_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("releaseInside");
    QTest::addColumn<bool>("sends");
    QTest::newRow("left click") << Qt::LeftButton << true << true;
    QTest::newRow("left, released outside") << Qt::LeftButton << false << false;
    QTest::newRow("right click") << Qt::RightButton << true << false;
}

void ChatWindowTest::sendButtonLooksPressedWhileHeld()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, releaseInside);
    QFETCH(bool, sends);
    bool lookedPressedWhenClicked = false;
    // Records the look at the moment the click is reported. The signal has to come while the panel
    // still looks pressed, so the look may be taken back only after the sending is done.
    connect(panel(), &SendPanel::clicked, this, [&] { lookedPressedWhenClicked = panel()->hasPressedLook(); });
    entry()->setText(QStringLiteral("x"));

    QTest::mousePress(panel(), button, {}, panel()->rect().center());
    QVERIFY(panel()->hasPressedLook());
    // A point to the left of and above the panel. Moving off before letting go is how a person
    // takes a click back, so the look must end without anything being sent.
    QTest::mouseRelease(panel(), button, {}, releaseInside ? panel()->rect().center() : QPoint(-40, -40));
    QVERIFY(!panel()->hasPressedLook());
    // A click sends: with no peer to receive it, the note says so and the line stays.
    QCOMPARE(!page()->document()->isEmpty(), sends);
    QCOMPARE(entry()->text(), QStringLiteral("x"));
    if (sends)
        QVERIFY(lookedPressedWhenClicked);
}

void ChatWindowTest::windowRefusesToShrinkBelowItsMinimum()
{
    // Both sides are below the minimum, so both are raised to it, and the result is 300 by 300.
    // The height can shrink from its initial 450, while the width already stands at its minimum.
    m_window->resize(100, 100);
    QCOMPARE(m_window->size(), QSize(300, 300));
    m_window->resize(500, 600);
    QTRY_COMPARE(m_window->size(), QSize(500, 600));
    // The page and entry widen with the window; the Send button keeps the lower right corner.
    QTRY_COMPARE(page()->width(), 500);
    // The panel's lower right point in window coordinates. An x of 500 means that the panel
    // touches the right edge of the widened window, and an equal y shows that the entry and the
    // panel still form one row.
    const QPoint panelCorner = panel()->mapTo(m_window, QPoint(panel()->width(), panel()->height()));
    QCOMPARE(panelCorner.x(), 500);
    QCOMPARE(entry()->y(), panel()->y());
}

void ChatWindowTest::pageShowsMarkupLiterally()
{
    // If the text were read as rich text the tags would vanish, "&amp;" would turn into "&" and
    // the word would be bold. The checks on the plain text and on the font weight cover each of
    // these.
    AppendLine(page(), QStringLiteral("<b>bold?</b> &amp;"), LineColour::Peer);
    QCOMPARE(page()->toPlainText(), QStringLiteral("<b>bold?</b> &amp;"));
    const QTextCharFormat format = page()->document()->firstBlock().begin().fragment().charFormat();
    QCOMPARE(format.fontWeight(), int(QFont::Normal));
    QCOMPARE(format.foreground().color(), QColor(0, 0, 255));
}

// An empty blue line is a line: the next one must not take its place.
void ChatWindowTest::anEmptyLineOnAnEmptyPageStillCounts()
{
    // A fresh document already has one empty block, so by its blocks a page with no line looks the
    // same as a page with one empty line. The page has to remember which of the two it is: two
    // blocks after the second line mean that the empty one was counted.
    AppendLine(page(), QString(), LineColour::Peer);
    AppendLine(page(), QStringLiteral("second"), LineColour::Own);
    QCOMPARE(page()->document()->blockCount(), 2);
    QCOMPARE(page()->document()->lastBlock().text(), QStringLiteral("second"));
}

void ChatWindowTest::replaceLastLineChangesOnlyTheLastLine()
{
    // On an empty page there is no line to replace: it becomes the first.
    ReplaceLastLine(page(), QStringLiteral("Bob: hel"), LineColour::Peer);
    QCOMPARE(page()->toPlainText(), QStringLiteral("Bob: hel"));
    AppendLine(page(), QStringLiteral("mine"), LineColour::Own);
    AppendLine(page(), QStringLiteral("Bob: hel"), LineColour::Peer);
    ReplaceLastLine(page(), QStringLiteral("Bob: hello <b>"), LineColour::Peer);
    QCOMPARE(page()->toPlainText(), QStringLiteral("Bob: hel\nmine\nBob: hello <b>"));
    QCOMPARE(page()->document()->lastBlock().begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
    QCOMPARE(page()->document()->firstBlock().next().begin().fragment().charFormat().foreground().color(),
             QColor(0, 128, 0));

    // A line held in slices is replaced whole, and a line replaced by a long one stays one line.
    ReplaceLastLine(page(), QString(10000, u'z'), LineColour::Peer);
    // Two lines stand above, so more than three blocks means that the long line takes at least
    // two. If the next replacement took out only the last block, the rest of the z's would remain
    // between "mine" and "short again".
    QVERIFY(page()->document()->blockCount() > 3);
    ReplaceLastLine(page(), QStringLiteral("short again"), LineColour::Note);
    QCOMPARE(page()->toPlainText(), QStringLiteral("Bob: hel\nmine\nshort again"));
    AppendLine(page(), QStringLiteral("next"), LineColour::Own);
    // Three lines after the replacement and one more make four blocks: the page has gone back to
    // one block for each line.
    QCOMPARE(page()->document()->blockCount(), 4);
}

// The page lays out a paragraph at a time, so a huge line is held in slices; copying it gives the
// line back whole.
void ChatWindowTest::aLongLineIsShownInSlicesAndCopiedWhole()
{
    QString longLine;
    // Numbered words make each part of the text different, so a slice that is lost, doubled or out
    // of order changes the copied text. A line of one repeated letter would not show slices in the
    // wrong order.
    for (int i = 0; longLine.size() < 30000; ++i)
        longLine += QStringLiteral("word%1 ").arg(i);
    AppendLine(page(), QStringLiteral("before"), LineColour::Own);
    AppendLine(page(), longLine, LineColour::Peer);
    AppendLine(page(), QStringLiteral("after"), LineColour::Own);
    // 30000 / 4096 is 7 in whole numbers, so with the two short lines the page must have more than
    // 9 blocks. The check makes sure that the line really was cut, without which the copying below
    // would prove nothing.
    QVERIFY(page()->document()->blockCount() > 2 + 30000 / 4096);
    QCOMPARE(page()->document()->lastBlock().text(), QStringLiteral("after"));

    page()->selectAll();
    page()->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before\n") + longLine + QStringLiteral("\nafter"));
}

void ChatWindowTest::absentPopsBackUpWhileOffline()
{
    auto *absent = m_window->findChild<QToolButton *>(QStringLiteral("ToolButton2"));
    // With neither a peer nor a listening socket there is no conversation to be absent from. The
    // button is let up again and the page stays empty, so no "marked absent" line is drawn either.
    QTest::mouseClick(absent, Qt::LeftButton);
    QVERIFY(!absent->isChecked());
    QVERIFY(page()->document()->isEmpty());
}

void ChatWindowTest::listeningOnAPortInUseShowsTheErrorBox()
{
    QTcpServer occupier;
    // Held on all addresses until the end of the test, so the window's own attempt to listen on
    // this port must fail.
    QVERIFY(occupier.listen(QHostAddress::Any));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"),
                      QString::number(occupier.serverPort()));
    // Goes through the menu action, not the slot, because the action's check mark is part of what
    // is tested: after the failure neither the menu nor the status may show a window that listens.
    m_window->findChild<QAction *>(QStringLiteral("Listen1"))->trigger();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(!m_dialogs->errors.first().isEmpty(), "the box carries the system's text");
    QCOMPARE(m_dialogs->captions.last(), QStringLiteral("Confabo 121"));
    QVERIFY(!m_window->findChild<QAction *>(QStringLiteral("Listen1"))->isChecked());
    QVERIFY(!m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->isActive());
    QCOMPARE(m_window->statusText(), QString());
}

void ChatWindowTest::portPromptReadsItsText_data()
{
    // Each row is the list of answers given one after another, with nullopt for Cancel. The prompt
    // count tells how many of them were used up: each answer that cannot be read brings the prompt
    // back once, and the first that can ends it.
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("port");
    using Answers = QList<std::optional<QString>>;
    // Cancel keeps the port as it was (none chosen yet).
    QTest::newRow("cancel changes nothing") << Answers{std::nullopt} << 1 << 0;
    QTest::newRow("leading spaces") << Answers{QStringLiteral("   6767")} << 1 << 6767;
    // Hexadecimal 1A6F is 1 * 4096 + 10 * 256 + 6 * 16 + 15 = 6767, the same number as in the row
    // above. The port offered before any choice is 6767 too, but the held port starts at 0, so a
    // result of 6767 does show that the text was read.
    QTest::newRow("hex with $") << Answers{QStringLiteral("$1A6F")} << 1 << 6767;
    QTest::newRow("hex with 0x") << Answers{QStringLiteral("0x1A6F")} << 1 << 6767;
    // Spaces are accepted in front of the number but not behind it, so "6767 " brings the prompt
    // back and 7000 is taken from the second answer.
    QTest::newRow("trailing space, then good")
        << Answers{QStringLiteral("6767 "), QStringLiteral("7000")} << 2 << 7000;
    QTest::newRow("empty, letter, then good")
        << Answers{QString(), QStringLiteral("67a7"), QStringLiteral("80")} << 3 << 80;
    // The values next to the range are all refused, 0 and 65536 as well as a negative number, and
    // 65535, the highest port there is, is accepted as the fourth answer.
    QTest::newRow("out of range comes back")
        << Answers{QStringLiteral("0"), QStringLiteral("65536"), QStringLiteral("-1"), QStringLiteral("65535")}
        << 4 << 65535;
}

void ChatWindowTest::portPromptReadsItsText()
{
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(int, prompts);
    QFETCH(int, port);
    const QString prompt = QStringLiteral("Enter the port number for this session");
    m_dialogs->answers[prompt] = answers;
    m_window->Port1Click();
    QCOMPARE(m_dialogs->prompts.size(), prompts);
    // The prompt comes back with the port as it was and not with the text that was refused, and it
    // does so without a message box, as the empty list of messages below shows.
    for (const FakeDialogs::Prompt &shown : std::as_const(m_dialogs->prompts)) {
        QCOMPARE(shown.caption, QStringLiteral("Confabo Settings"));
        QCOMPARE(shown.initialText, QStringLiteral("6767"));
    }
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), port);
    QVERIFY(m_dialogs->messages.isEmpty());
}

void ChatWindowTest::portIsRefusedWhileListening()
{
    const quint16 freePort = listenOnAFreePort();
    QCOMPARE(m_window->statusText(), QStringLiteral("Listening . . ."));

    // No answer is prepared for this click: the refusal has to come before the prompt. The port
    // stays at the one being listened on, so the number told to a peer remains valid.
    m_window->Port1Click();
    QCOMPARE(m_dialogs->messages, QStringList{QStringLiteral("Please disconnect before changing ports.")});
    QCOMPARE(m_dialogs->captions.last(), QStringLiteral("Confabo 121"));
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), int(freePort));
}

void ChatWindowTest::namePromptComesBackUntilANameIsGiven()
{
    const QString prompt = QStringLiteral("Enter a user name for this session");
    // Two empty answers and then a name: three prompts in all. An empty answer is not a Cancel,
    // which would be nullopt and would end the asking at once, as cancelAbandonsEveryPrompt shows.
    m_dialogs->answers[prompt] = {QString(), QString(), QStringLiteral("Ann")};
    entry()->setText(QStringLiteral("half-typed"));
    m_window->Name1Click();
    QCOMPARE(m_dialogs->prompts.size(), 3);
    QCOMPARE(m_dialogs->prompts.first().initialText, QStringLiteral("User"));
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("Ann"));
    // The announcement leaves what was typed alone; with no peer nothing is shown.
    QCOMPARE(entry()->text(), QStringLiteral("half-typed"));
    QVERIFY(page()->document()->isEmpty());
}

void ChatWindowTest::aNameThePeerCannotReadIsRefused_data()
{
    // A name is refused when nothing readable in it would cross. Spaces do not help, alone or
    // beside characters that cannot be carried, whereas one letter that can be carried is enough,
    // even next to an emoji.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    // Lines would read ": hello", with a note after every one.
    QTest::newRow("emoji only") << QStringLiteral("😀") << true;
    QTest::newRow("CJK only") << QStringLiteral("中文") << true;
    QTest::newRow("invisible characters only") << QStringLiteral("\u200B\u00AD") << true;
    QTest::newRow("spaces only") << QStringLiteral("   ") << true;
    QTest::newRow("uncarried characters and a space") << QStringLiteral("😀 中") << true;
    QTest::newRow("one carried letter") << QStringLiteral("😀A") << false;
    // One character that is not carried itself but has a near equivalent that is. It counts as
    // readable, and the name is kept in the form it was typed.
    QTest::newRow("a letter with a near form") << QStringLiteral("ĳ") << false;
    QTest::newRow("one character") << QStringLiteral("x") << false;
}

void ChatWindowTest::aNameThePeerCannotReadIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    const QString prompt = QStringLiteral("Enter a user name for this session");
    // The second answer is used only in the rows that are refused. In the others one prompt is
    // expected, so "Ann" is left over and the name must be the row's own.
    m_dialogs->answers[prompt] = {name, QStringLiteral("Ann")};

    m_window->Name1Click();

    if (!refused) {
        QCOMPARE(m_dialogs->prompts.size(), 1);
        QCOMPARE(m_dialogs->messages, QStringList());
        QCOMPARE(m_window->sessionUserName(), name);
        return;
    }
    // The box quotes the refused name, so the whole text is compared with that name filled in.
    // Exactly one message for one refused answer is expected.
    QCOMPARE(m_dialogs->messages,
             QStringList{QStringLiteral("Your peer would read no name: \"%1\" has no letter, digit or sign that the "
                                        "connection carries. Please give another name.")
                             .arg(name)});
    QCOMPARE(m_dialogs->captions, QStringList{QStringLiteral("Confabo 121")});
    // Asked again, with the old name; the next name that can be read is taken.
    QCOMPARE(m_dialogs->prompts.size(), 2);
    QCOMPARE(m_dialogs->prompts.last().initialText, QStringLiteral("User"));
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("Ann"));
}

void ChatWindowTest::absentFromTheSettingsMenu_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::newRow("offline") << false;
    QTest::newRow("hosting") << true;
}

// The tool buttons take no focus: Absent is reached from the keyboard through the Settings menu,
// and the menu item and the button always show the same state.
void ChatWindowTest::absentFromTheSettingsMenu()
{
    // Offline, one trigger must leave both controls up and the page empty. While hosting, the menu
    // item and the tool button are used in turn, so that each has to pick up a state that the
    // other one set.
    QFETCH(bool, hosting);
    if (hosting)
        QVERIFY(listenOnAFreePort() != 0);
    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("ToolButton2"));
    auto *item = m_window->findChild<QAction *>(QStringLiteral("Absent1"));
    // The item has to be enabled offline too: choosing it there is allowed and simply has no
    // lasting effect.
    QVERIFY(item && item->isCheckable() && item->isEnabled());
    QVERIFY(m_window->findChild<QMenu *>(QStringLiteral("Settings1"))->actions().contains(item));
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);

    item->trigger();
    QCOMPARE(button->isChecked(), hosting);
    QCOMPARE(item->isChecked(), hosting);
    if (!hosting) {
        // Offline the button pops back up, and the item shows it up.
        QVERIFY(page()->document()->isEmpty());
        return;
    }
    QCOMPARE(page()->toPlainText(), QStringLiteral("User marked absent"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isChecked());
    QVERIFY(!item->isChecked());
    item->trigger();
    QVERIFY(button->isChecked());
    item->trigger();
    QVERIFY(!button->isChecked());
    QVERIFY(!item->isChecked());
    // Four switches, by item, button, item and item, give four lines that alternate between
    // "marked absent" and "returned". A control that was out of step with the other would repeat a
    // line or leave one out.
    QCOMPARE(page()->toPlainText(),
             QStringLiteral("User marked absent\nUser returned\nUser marked absent\nUser returned"));
}

void ChatWindowTest::connectWithAShortAddressEndsQuietly()
{
    // The three prompts of Connect are all answered, so only the address can stop the attempt. The
    // name and the port come before it and have been accepted by then, which is why the port is
    // 7000 at the end although no connection was tried.
    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Bob"));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QStringLiteral("7000"));
    m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("x"));
    m_window->Connect1Click();
    QCOMPARE(m_dialogs->prompts.last().prompt, QStringLiteral("Enter the IP address to connect to"));
    QCOMPARE(m_dialogs->prompts.last().initialText, QString());
    // The status does not pass through "Connecting to" or "Disconnected", since the address is
    // turned down before a socket is involved.
    QCOMPARE(m_window->statusText(), QString());
    // Nothing is tried, but the text is not met with silence either.
    QCOMPARE(pageLines(), (QStringList{"Error connecting to:x|#808080",
                                       "\"x\" is not an address: type one such as 203.0.113.5, or a name such as "
                                       "host.example.org. The port (now 7000) is set with Settings > Port.|#808080"}));
    // The port was taken all the same.
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), 7000);
}

// What waits at the chosen port: nothing at all, so that the call is refused, or a listener that
// gives no answer, so that the time-out has to end the attempt.
enum class Target { ClosedPort, SilentPort };

// Each reason is the second note, and %1 in it stands for the port that was tried. The rows with a
// port in the address and with a single digit are turned down by the look of the text, before any
// call, yet they name the port that would have been used.
void ChatWindowTest::aFailedConnectSaysWhy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused on 127.0.0.1")
        << "127.0.0.1" << Target::ClosedPort
        << "Nobody listens on port %1 at 127.0.0.1: the computer answered, but refused the call. Is the other side "
           "listening, and on this port?";
    // Names under .invalid are reserved for never being assigned, so this one cannot begin to
    // resolve some day.
    QTest::newRow("a name that is not known")
        << "nosuch.invalid" << Target::ClosedPort
        << "The name nosuch.invalid is not known, so port %1 was not tried. Check its spelling, or ask for the "
           "address in digits.";
    QTest::newRow("no answer within the time-out")
        << "127.0.0.1" << Target::SilentPort
        << "No answer from 127.0.0.1 on port %1 within 20 seconds: the computer may be off or offline, or a "
           "firewall drops the call.";
    QTest::newRow("a port typed into the address")
        << "127.0.0.1:80" << Target::ClosedPort
        << "\"127.0.0.1:80\" is not an address: the port is set with Settings > Port (now %1), not typed after the "
           "address. Type 127.0.0.1 alone.";
    QTest::newRow("one digit") << "1" << Target::ClosedPort
                               << "\"1\" is not an address: type one such as 203.0.113.5, or a name such as "
                                  "host.example.org. The port (now %1) is set with Settings > Port.";
}

// Every failure used to end in the same "Error connecting to:X"; now a second note says why.
void ChatWindowTest::aFailedConnectSaysWhy()
{
    // Takes the expected text from the row, arranges the kind of port the row asks for and goes
    // through the same three prompts as a person. Both notes are then compared in full, in their
    // order and in grey.
    QFETCH(QString, host);
    QFETCH(Target, target);
    QFETCH(QString, reason);
    SilentListener silent;
    quint16 port = 0;
    // The silent listener is waited for before its port is used. In the other branch the probe is
    // destroyed at the closing brace, which frees the port again so that calls to it are refused.
    if (target == Target::SilentPort) {
        QTRY_VERIFY(silent.silent());
        port = silent.port();
    } else {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // The time-out itself is tested at its edges with the socket; here it only has to pass.
    m_window->findChild<ClientSocket *>(QStringLiteral("ClientSocket"))->setConnectTimeout(std::chrono::milliseconds(700));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
    m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), host);
    m_window->Connect1Click();
    // Failures are reported later through the event loop, and looking up an unknown name can take
    // the system many seconds, hence the long limit. It is only reached when something is wrong.
    QTRY_COMPARE_WITH_TIMEOUT(pageLines().size(), 2, 30000);
    // Where no name service answers, the failure of the lookup cannot be told from other trouble
    // and the second note begins with "Port ". That depends on the machine and not on the window,
    // so the row is skipped there.
    if (host.endsWith(QLatin1String(".invalid")) && pageLines().last().startsWith(QLatin1String("Port ")))
        QSKIP("the name service cannot be asked here");
    QCOMPARE(pageLines(), (QStringList{"Error connecting to:" + host + "|#808080", reason.arg(port) + "|#808080"}));
    // After a failure the status must have moved on; a window still claiming to connect would
    // contradict the two notes on its page.
    QVERIFY(m_window->statusText() != QLatin1String("Connecting to: ") + host);
}

void ChatWindowTest::disconnectEndsASilentAttemptAtOnce()
{
    // The attempt has to be pending when Disconnect is clicked, so it needs a port that neither
    // accepts nor refuses. Waiting for "Connecting to" makes sure that it is under way.
    SilentListener silent;
    QTRY_VERIFY(silent.silent());
    m_window->findChild<ClientSocket *>(QStringLiteral("ClientSocket"))->setConnectTimeout(std::chrono::milliseconds(500));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(silent.port()));
    m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
    m_window->Connect1Click();
    QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connecting to: 127.0.0.1"));
    m_window->Disconnect1Click();
    QCOMPARE(m_window->statusText(), QStringLiteral("Disconnected"));
    // Past the time-out: the given-up attempt says nothing more.
    QTimer later;
    // The timer lasts 1000 ms, twice the time-out of 500 ms set above. If the time-out of the
    // given-up attempt were still running, it would fire within this wait and write its notes on
    // the page.
    later.setSingleShot(true);
    QSignalSpy passed(&later, &QTimer::timeout);
    later.start(1000);
    // Polling the spy keeps the event loop running, so a late report from the socket would be
    // delivered. A blocking sleep would hold it back and let the test pass without proof.
    QTRY_COMPARE(passed.size(), 1);
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(m_window->statusText(), QStringLiteral("Disconnected"));
}

void ChatWindowTest::disconnectWhileOfflineSaysDisconnected()
{
    m_window->findChild<QToolButton *>(QStringLiteral("ToolButton8"))->click();
    QCOMPARE(m_window->statusText(), QStringLiteral("Disconnected"));
}

namespace {
// Runs once the next modal dialog is up, from inside its own event loop.
void whenModalOpens(std::function<void(QWidget *)> act)
{
    QTimer::singleShot(0, qApp, [act] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        act(QApplication::activeModalWidget());
    });
}
} // namespace

void ChatWindowTest::realPromptCarriesItsCaptionAndLimit()
{
    // Replaces the scripted dialogs with the real ones, so this test checks what the others take
    // for granted: that caption, offered text and length limit reach the actual input dialog.
    m_window->setDialogs(std::make_unique<QtUserDialogs>());
    QString caption;
    QString initial;
    int maxLength = 0;
    whenModalOpens([&](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        initial = dialog->textValue();
        auto *field = dialog->findChild<QLineEdit *>();
        maxLength = field->maxLength();
        field->setText(QStringLiteral("  0x1F90"));
        dialog->accept();
    });
    m_window->Port1Click();
    QCOMPARE(caption, QStringLiteral("Confabo Settings"));
    QCOMPARE(initial, QStringLiteral("6767"));
    QCOMPARE(maxLength, 255);
    // The typed "  0x1F90" is 1 * 4096 + 15 * 256 + 9 * 16 = 8080 and passes through the same
    // reading of spaces and hexadecimal as the scripted answers do.
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), 0x1F90);
}

void ChatWindowTest::realMessageBoxCarriesTheApplicationTitle()
{
    // The helper answers its prompt through the scripted dialogs, so it has to run before they are
    // replaced by the real ones.
    listenOnAFreePort();
    QCOMPARE(m_window->statusText(), QStringLiteral("Listening . . ."));

    m_window->setDialogs(std::make_unique<QtUserDialogs>());
    QString caption;
    QString text;
    whenModalOpens([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        caption = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    m_window->Port1Click();
    QCOMPARE(caption, QStringLiteral("Confabo 121"));
    QCOMPARE(text, QStringLiteral("Please disconnect before changing ports."));
}

// A prompt runs its own event loop: a peer's line must still reach the page while it is open.
void ChatWindowTest::linesArriveWhileARealPromptIsOpen()
{
    const quint16 port = listenOnAFreePort();
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));

    m_window->setDialogs(std::make_unique<QtUserDialogs>());
    QString shownWhileOpen;
    whenModalOpens([&](QWidget *modal) {
        // Written from inside the dialog's event loop, and without a line end: the page shows the
        // text as it arrives. If the sockets waited for the prompt to close, the line could not
        // appear before accept() and the check below it would time out.
        peer.write(EncipherText("Bob: are you there?"));
        QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: are you there?"));
        shownWhileOpen = page()->toPlainText();
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        dialog->setTextValue(QStringLiteral("Ann"));
        dialog->accept();
    });
    m_window->Name1Click();
    // The page as it was while the prompt was still open, which is why it was copied inside the
    // callback. The connection's own note comes first, then the peer's line.
    QCOMPARE(shownWhileOpen, QStringLiteral("Connected from 127.0.0.1.\nBob: are you there?"));
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("Ann"));
}

void ChatWindowTest::undoBringsClearedLinesBackAboveNewOnes_data()
{
    // The rows vary where Ctrl+Z is pressed, whether the menu is used instead, what the peer sent
    // after the clear, and whether the entry has an undo history of its own. In all of them the
    // clear is the latest thing that can be undone.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QStringList>("arrivedSince");
    QTest::addColumn<bool>("typedBefore");
    QTest::newRow("Ctrl+Z in the entry, nothing new") << "Entry" << false << QStringList() << false;
    QTest::newRow("Ctrl+Z in the entry, two new lines")
        << "Entry" << false << QStringList{QStringLiteral("new one"), QStringLiteral("new two")} << false;
    // Typing older than the clear: Ctrl+Z undoes the latest thing done, the clear.
    QTest::newRow("Ctrl+Z in the entry, a line typed and sent before")
        << "Entry" << false << QStringList{QStringLiteral("new one")} << true;
    QTest::newRow("Ctrl+Z on the page, one new line")
        << "Page" << false << QStringList{QStringLiteral("new one")} << false;
    QTest::newRow("Edit menu, one new line") << "Entry" << true << QStringList{QStringLiteral("new one")} << false;
}

// The cleared lines come back first, each in its own colour, and the page goes on line by line.
void ChatWindowTest::undoBringsClearedLinesBackAboveNewOnes()
{
    QFETCH(QString, focus);
    QFETCH(bool, menu);
    QFETCH(QStringList, arrivedSince);
    QFETCH(bool, typedBefore);
    if (typedBefore) {
        QTest::keyClicks(entry(), QStringLiteral("sent to nobody"));
        QTest::keyClick(entry(), Qt::Key_Return);
        // Makes sure that the entry really has typing to undo. Otherwise the row would not show
        // that Ctrl+Z prefers the newer clear over the older typing. Its unsent line also puts a
        // note on the page, which is then cleared and restored with the rest.
        QVERIFY(entry()->isUndoAvailable());
    }
    AppendLine(page(), QStringLiteral("mine"), LineColour::Own);
    AppendLine(page(), QString(), LineColour::Peer);
    AppendLine(page(), QStringLiteral("Bob: yours"), LineColour::Peer);
    AppendLine(page(), QStringLiteral("a note"), LineColour::Note);
    // Taken with its colours just before the clear. An empty peer's line is among them on purpose,
    // as it has no formatted text and could easily be dropped when the lines are put back.
    const QStringList cleared = pageLines();
    QVERIFY(!undo()->isEnabled());

    entry()->setFocus();
    QTest::keyClick(entry(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(page()->document()->isEmpty());
    QVERIFY(undo()->isEnabled());
    QStringList expected = cleared;
    for (const QString &line : std::as_const(arrivedSince)) {
        AppendLine(page(), line, LineColour::Peer);
        // Lines that came after the clear stay below the restored ones, in the order in which they
        // came. With "new one" and "new two" the page ends up as the cleared lines followed by
        // these two in blue.
        expected << line + QStringLiteral("|#0000ff");
    }

    QWidget *focused = m_window->findChild<QWidget *>(focus);
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    if (menu)
        undo()->trigger();
    else
        QTest::keyClick(focused, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pageLines(), expected);
    QVERIFY(!undo()->isEnabled());
    // Ctrl+Z undid the clear, not the typing; a line sent to nobody stays in the entry.
    QCOMPARE(entry()->text(), typedBefore ? QStringLiteral("sent to nobody") : QString());

    AppendLine(page(), QStringLiteral("after"), LineColour::Own);
    // The operator appends to expected itself, so the last comparison of the test includes "after"
    // as well.
    QCOMPARE(pageLines(), expected << QStringLiteral("after|#008000"));
    // Only once: a second Ctrl+Z brings nothing back.
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pageLines(), expected);
}

// One line brought back to an empty page is still a line: the next one goes below it.
void ChatWindowTest::aSingleRestoredLineStaysALine()
{
    // The restored page has a single empty block, the same as a page with no lines. If the undo
    // did not put back the knowledge that this is a line, "next" would take its place and only one
    // line would be left.
    AppendLine(page(), QString(), LineColour::Peer);
    m_window->Cleartext1Click();
    m_window->Undo1Click();
    AppendLine(page(), QStringLiteral("next"), LineColour::Own);
    QCOMPARE(pageLines(), (QStringList{QString(), QStringLiteral("next|#008000")}));
}

void ChatWindowTest::saveEndsTheUndo()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // One line is cleared and another one is saved, so the page differs depending on whether the
    // undo still works: "saved" alone, or "cleared" above it.
    AppendLine(page(), QStringLiteral("cleared"), LineColour::Peer);
    m_window->Cleartext1Click();
    AppendLine(page(), QStringLiteral("saved"), LineColour::Peer);
    m_dialogs->saveAnswer = folder.filePath(QStringLiteral("log.cfl"));
    m_window->Savetext1Click();
    QVERIFY(QFileInfo::exists(*m_dialogs->saveAnswer));

    QVERIFY(!undo()->isEnabled());
    // The key is pressed as well as the action checked, since Ctrl+Z in the entry takes its own
    // way to the window's undo.
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(page()->toPlainText(), QStringLiteral("saved"));
}

void ChatWindowTest::aSecondClearReplacesWhatUndoBringsBack()
{
    AppendLine(page(), QStringLiteral("first"), LineColour::Peer);
    m_window->Cleartext1Click();
    AppendLine(page(), QStringLiteral("second"), LineColour::Own);
    // The second clear comes from the pop-up menu's command and the first from the File menu's;
    // both share one undo. Only the lines of the latest clear are held, so "first" is gone and
    // "second" alone comes back.
    m_window->Cleartext2Click();
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pageLines(), QStringList{QStringLiteral("second|#008000")});
}

// A held Ctrl+L repeats: the clears of the empty page must not lose what the first one took.
void ChatWindowTest::aRepeatedClearOfTheEmptyPageKeepsTheLines()
{
    AppendLine(page(), QStringLiteral("keep me"), LineColour::Note);
    // The first pass takes the line and the next two find an empty page. If an empty clear counted
    // as a clear, it would replace the held line with nothing.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(entry(), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pageLines(), QStringList{QStringLiteral("keep me|#808080")});
}

void ChatWindowTest::ctrlZAfterTypingInTheEntryIsTheEntrysUndo()
{
    AppendLine(page(), QStringLiteral("cleared"), LineColour::Peer);
    m_window->Cleartext1Click();
    entry()->setFocus();
    QTest::keyClicks(entry(), QStringLiteral("typed"));
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    // Only says that something was undone, because how much typing one undo takes back is up to
    // the line edit. The page staying empty shows that this first Ctrl+Z went to the entry, whose
    // typing is newer than the clear.
    QVERIFY(entry()->text() != QStringLiteral("typed"));
    QVERIFY(page()->document()->isEmpty());
    // The entry's history used up, the next Ctrl+Z is the window's again.
    while (entry()->isUndoAvailable())
        QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(undo()->isEnabled());
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(page()->toPlainText(), QStringLiteral("cleared"));
}

void ChatWindowTest::peerLineWhileInTheBackgroundAsksForAttention_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::newRow("host side") << true;
    QTest::newRow("joining side") << false;
}

void ChatWindowTest::peerLineWhileInTheBackgroundAsksForAttention()
{
    QFETCH(bool, hosting);
    QList<QWidget *> asked;
    // Takes the place of the real request to the desktop and records the window it was made for,
    // so the test can count the requests and see that they name this window.
    m_window->setAttentionRequest([&asked](QWidget *window) { asked << window; });

    QTcpServer host;
    QTcpSocket peer;
    // The socket whose writes arrive in the window: the test's own client when the window hosts,
    // or the server's end of the connection when the window joins. In the second case the server
    // object owns the socket, so it must not be deleted here.
    QTcpSocket *toWindow = &peer;
    if (hosting) {
        const quint16 port = listenOnAFreePort();
        peer.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));
    } else {
        QVERIFY(host.listen(QHostAddress::LocalHost));
        m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(host.serverPort()));
        m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
        m_window->Connect1Click();
        QTRY_VERIFY(host.hasPendingConnections());
        toWindow = host.nextPendingConnection();
        QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connected to: 127.0.0.1"));
    }

    // A second window in this program is activated to push the chat window into the background.
    // Both checks that follow are needed, as the line must arrive when the chat window is
    // certainly not the active one.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!m_window->isActiveWindow());

    toWindow->write(EncipherText("Bob: still there?"));
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: still there?"));
    // One entry, not merely some: a single line makes a single request.
    QCOMPARE(asked, QList<QWidget *>{m_window});
    // Asking is all: the other window keeps the focus; the caption names the peer and counts the line.
    QVERIFY(other.isActiveWindow());
    QVERIFY(!m_window->isActiveWindow());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("(1) 127.0.0.1 \u2014 Confabo 121"));
}

void ChatWindowTest::peerLineWhileActiveAsksNothing()
{
    int asked = 0;
    m_window->setAttentionRequest([&asked](QWidget *) { ++asked; });
    // The opposite case. The window is active before the line arrives, and the line is seen on the
    // page before the counter is read, so a request made on its arrival would already have been
    // counted.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    const quint16 port = listenOnAFreePort();
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));
    peer.write(EncipherText("Bob: hello"));
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: hello"));
    QCOMPARE(asked, 0);
}

void ChatWindowTest::toolBarIsDrawnInTheButtonFace()
{
    // It was drawn in the window's grey. The free space right of the last button shows its colour.
    auto *toolBar = m_window->findChild<QToolBar *>(QStringLiteral("ToolBar"));
    const QImage drawn = toolBar->grab().toImage();
    const QColor buttonFace = toolBar->palette().color(QPalette::Button);
    // If the two colours were equal the test could not tell in which of them the bar was drawn.
    QVERIFY(buttonFace != m_window->palette().color(QPalette::Window));
    const QPoint freeSpace(drawn.width() - 3, drawn.height() / 2);
    const QColor shown = drawn.pixelColor(freeSpace * drawn.devicePixelRatio());
    // The style may shade it a little.
    const int off = std::max({std::abs(shown.red() - buttonFace.red()), std::abs(shown.green() - buttonFace.green()),
                              std::abs(shown.blue() - buttonFace.blue())});
    QVERIFY2(off <= 8, qPrintable(shown.name() + QStringLiteral(" is not ") + buttonFace.name()));
}

// The classes with Q_OBJECT are declared in this source file, so their generated code has to be
// included here, after the declarations. The test bodies may follow it, because the class
// declaration above already names them.
QTEST_MAIN(ChatWindowTest)
#include "tst_chatwindow.moc"

// ---------------------------------------------------------------------------------------------
// Cancel cancels

void ChatWindowTest::cancelAbandonsEveryPrompt_data()
{
    // Listen asks for the name and then the port; Connect asks for these two and then the address.
    // The expected number of prompts is therefore the place of the cancelled one in that order:
    // nothing more may be asked after a Cancel.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("cancelledPrompt");
    QTest::addColumn<int>("promptsShown");
    const QString name = QStringLiteral("Enter a user name for this session");
    const QString port = QStringLiteral("Enter the port number for this session");
    const QString address = QStringLiteral("Enter the IP address to connect to");
    QTest::newRow("User name") << "Name1" << name << 1;
    QTest::newRow("Port") << "Port1" << port << 1;
    QTest::newRow("Listen, at the name") << "Listen1" << name << 1;
    QTest::newRow("Listen, at the port") << "Listen1" << port << 2;
    QTest::newRow("Connect, at the name") << "Connect1" << name << 1;
    QTest::newRow("Connect, at the port") << "Connect1" << port << 2;
    QTest::newRow("Connect, at the address") << "Connect1" << address << 3;
}

// Every prompt's Cancel (and Escape, which rejects the same way) leaves everything as it was: it
// used to come back again and again, or to go on with the default.
void ChatWindowTest::cancelAbandonsEveryPrompt()
{
    QFETCH(QString, command);
    QFETCH(QString, cancelledPrompt);
    QFETCH(int, promptsShown);
    // Good answers are prepared for all three prompts, and then the list of the one to be
    // cancelled is replaced. A prompt that came back after its Cancel, or a command that went on
    // without an answer, would raise the prompt count.
    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Ann"));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QStringLiteral("7001"));
    m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
    m_dialogs->answers[cancelledPrompt] = {std::nullopt};
    m_window->findChild<QAction *>(command)->trigger();
    QCOMPARE(m_dialogs->prompts.size(), promptsShown);
    QCOMPARE(m_dialogs->prompts.last().prompt, cancelledPrompt);
    // The answers given before the Cancel are dropped too. When Connect is cancelled at the
    // address, "Ann" and 7001 have already been entered, and yet the name is still "User" and the
    // port still 0.
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("User"));
    QCOMPARE(m_window->session()->port(), 0);
    QVERIFY(!m_window->session()->isActive());
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(page()->document()->isEmpty());
    QVERIFY(m_dialogs->messages.isEmpty());
}

void ChatWindowTest::changedNameGoesOnlyWhenTheNameChanged_data()
{
    // Three ways for the prompt to end, with nullopt for Cancel. Confirming the old name counts as
    // no change, the same as Cancel.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ownLines");
    QTest::newRow("new name") << std::optional<QString>(QStringLiteral("Ann")) << "Ann"
                              << QStringList{QStringLiteral("Changed name to Ann")};
    QTest::newRow("same name") << std::optional<QString>(QStringLiteral("User")) << "User" << QStringList();
    QTest::newRow("cancelled") << std::optional<QString>() << "User" << QStringList();
}

void ChatWindowTest::changedNameGoesOnlyWhenTheNameChanged()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, name);
    QFETCH(QStringList, ownLines);
    const std::unique_ptr<QTcpSocket> peer = connectARawPeer();
    QVERIFY(peer);
    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), answer);
    m_window->Name1Click();
    QCOMPARE(m_window->sessionUserName(), name);
    // Picks out the lines drawn in the window's own colour. The grey "Connected from" note is on
    // the page in each row and has to be left out of the comparison.
    QStringList shown;
    for (QTextBlock block = page()->document()->firstBlock(); block.isValid(); block = block.next())
        if (block.begin() != block.end() && block.begin().fragment().charFormat().foreground().color() == LineColour::Own)
            shown << block.text();
    QCOMPARE(shown, ownLines);
    // What crossed is what the page shows: nothing at all when the name stayed.
    QByteArray wire;
    if (ownLines.isEmpty()) {
        // That nothing is sent cannot be waited for, so the test gives stray bytes a short time to
        // arrive. The comparison with an empty wire also means that the window sends nothing of
        // its own when it accepts a connection.
        QTest::qWait(50);
        wire = peer->readAll();
    } else {
        QTRY_VERIFY(peer->bytesAvailable() > 0);
        wire = peer->readAll();
        QVERIFY2(DecipherText(wire).contains("Changed name to Ann"), DecipherText(wire).constData());
    }
    QCOMPARE(ownLines.isEmpty(), wire.isEmpty());
}

void ChatWindowTest::portPromptOffersThePortInUse()
{
    const QString prompt = QStringLiteral("Enter the port number for this session");
    // The first prompt offers 6767 because no port has been chosen, the second offers the 7001
    // that was just set. Cancelling the second leaves 7001 in place and does not go back to the
    // default.
    m_dialogs->answer(prompt, QStringLiteral("7001"));
    m_window->Port1Click();
    m_dialogs->answer(prompt, std::nullopt);
    m_window->Port1Click();
    QCOMPARE(m_dialogs->prompts.size(), 2);
    QCOMPARE(m_dialogs->prompts.at(0).initialText, QStringLiteral("6767"));
    QCOMPARE(m_dialogs->prompts.at(1).initialText, QStringLiteral("7001"));
    QCOMPARE(m_window->session()->port(), 7001);
}

// ---------------------------------------------------------------------------------------------
// Closing

void ChatWindowTest::closingAsksOnlyWhenSomethingWouldBeLost_data()
{
    using Answer = UserDialogs::CloseAnswer;
    // The before column names the state that is set up: "note" has only the connection's note,
    // "line" a line from the peer, "draft" unsent text in the entry, and "saved", "cleared" and
    // "undone" say what happened to the peer's line since. The flags after the answers tell
    // whether the save dialog is confirmed, whether the question is asked, whether the window
    // closes and whether the log is written.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<bool>("saveChosen");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("logWritten");
    QTest::newRow("empty page") << "" << QList<Answer>() << true << false << true << false;
    QTest::newRow("notes only") << "note" << QList<Answer>() << true << false << true << false;
    QTest::newRow("a line, Cancel") << "line" << QList<Answer>{Answer::Cancel} << true << true << false << false;
    QTest::newRow("a line, Discard") << "line" << QList<Answer>{Answer::Discard} << true << true << true << false;
    QTest::newRow("a line, Save") << "line" << QList<Answer>{Answer::Save} << true << true << true << true;
    // Choosing Save and then cancelling the save dialog keeps the window open, since closing it
    // would lose what the person had just asked to keep.
    QTest::newRow("a line, Save, save dialog cancelled")
        << "line" << QList<Answer>{Answer::Save} << false << true << false << false;
    QTest::newRow("a draft, Save") << "draft" << QList<Answer>{Answer::Save} << true << true << true << true;
    QTest::newRow("a draft, Cancel") << "draft" << QList<Answer>{Answer::Cancel} << true << true << false << false;
    QTest::newRow("saved since") << "saved" << QList<Answer>() << true << false << true << false;
    // A clear counts as letting the lines go, so nothing is asked although Undo could still bring
    // them back. In the next row Undo has done so, and the question returns.
    QTest::newRow("cleared since") << "cleared" << QList<Answer>() << true << false << true << false;
    QTest::newRow("cleared, then Undo") << "undone" << QList<Answer>{Answer::Cancel} << true << true << false << false;
}

void ChatWindowTest::closingAsksOnlyWhenSomethingWouldBeLost()
{
    QFETCH(QString, before);
    QFETCH(QList<UserDialogs::CloseAnswer>, answers);
    QFETCH(bool, saveChosen);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(bool, logWritten);
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("kept.cfl"));
    std::unique_ptr<QTcpSocket> peer;
    // The states that involve the conversation need a peer. The empty page and the draft are
    // tested without one, so that no note or line from a connection gets in their way.
    if (before != QLatin1String("") && before != QLatin1String("draft")) {
        peer = connectARawPeer();
        QVERIFY(peer);
    }
    if (before == QLatin1String("line") || before == QLatin1String("saved") || before == QLatin1String("cleared")
        || before == QLatin1String("undone")) {
        peer->write(EncipherText("Bob: keep this"));
        QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: keep this"));
    }
    if (before == QLatin1String("saved")) {
        m_dialogs->saveAnswer = folder.filePath(QStringLiteral("earlier.cfl"));
        m_window->Savetext1Click();
    }
    if (before == QLatin1String("cleared") || before == QLatin1String("undone"))
        m_window->Cleartext1Click();
    if (before == QLatin1String("undone"))
        m_window->Undo1Click();
    if (before == QLatin1String("draft"))
        entry()->setText(QStringLiteral("half a thought"));
    // Taken after the preparations, so that it already includes the effect of a save, a clear or
    // an undo.
    const QString pageBefore = page()->toPlainText();

    m_dialogs->closeAnswers = answers;
    // Set again here because the "saved" state has used the answer for its earlier log. The log
    // that is checked below has a name of its own, so the earlier file cannot be taken for it.
    m_dialogs->saveAnswer = saveChosen ? std::optional<QString>(log) : std::nullopt;
    const bool wentAway = m_window->close();
    QCOMPARE(m_dialogs->closeQuestions.size(), asked ? 1 : 0);
    QCOMPARE(wentAway, closed);
    // Closing hides the window but the fixture still owns it, so it can be asked about its state
    // afterwards.
    QCOMPARE(m_window->isVisible(), !closed);
    QCOMPARE(QFileInfo::exists(log), logWritten);
    if (!closed) {
        // Cancel keeps everything: the page, the draft, the conversation.
        QCOMPARE(page()->toPlainText(), pageBefore);
        QCOMPARE(entry()->text(), before == QLatin1String("draft") ? QStringLiteral("half a thought") : QString());
        // A cancelled close must not have ended the conversation on the way: the question has to
        // come before anything is disconnected.
        if (peer)
            QCOMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));
    }
    if (logWritten) {
        QFile saved(log);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray rtf = saved.readAll();
        // The draft goes into the log too, although it was never sent. The search is for the bare
        // words because the file holds formatting around them.
        QVERIFY(rtf.contains(before == QLatin1String("draft") ? QByteArray("half a thought") : QByteArray("keep this")));
    }
}

// ---------------------------------------------------------------------------------------------
// Settings kept between runs

void ChatWindowTest::settingsAreKeptBetweenRuns_data()
{
    QTest::addColumn<QString>("setting");
    for (const char *setting : {"user name", "port", "private conversation", "forwarding", "show times",
                                "private lines in notifications", "window size and position", "addresses joined",
                                "absent is not kept", "damaged file", "values out of range"})
        QTest::newRow(setting) << QString::fromLatin1(setting);
}

// A run changes a setting through the window, closes; the next run, on the same file, has it.
void ChatWindowTest::settingsAreKeptBetweenRuns()
{
    QFETCH(QString, setting);
    QTemporaryDir config;
    const QString file = config.filePath(QStringLiteral("confabo121/confabo.conf"));
    // A guard for the person running the tests: the file must not be the one where their own
    // settings live.
    QVERIFY(!file.startsWith(QDir::homePath() + QStringLiteral("/.config")));

    // One run of the program on the given file. It hands out the scripted dialogs through the
    // reference because the window takes ownership of them; the pointer is good only while that
    // window exists, and the second run replaces it. The settings come last, when the window is
    // otherwise ready.
    auto run = [&file](FakeDialogs *&dialogs) {
        auto window = std::make_unique<Tcfaboform>();
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window->setDialogs(std::move(fake));
        window->useSettings(std::make_unique<ChatSettings>(file));
        return window;
    };
    FakeDialogs *dialogs = nullptr;
    if (setting == QLatin1String("damaged file") || setting == QLatin1String("values out of range")) {
        QDir().mkpath(QFileInfo(file).path());
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The first text breaks the form of the file itself. The second is well formed, but each
        // of its values is unusable: an empty name, a port above 65535, a word that is neither
        // true nor false, and geometry that is no geometry. Each of them has to fall back on its
        // own default.
        damaged.write(setting == QLatin1String("damaged file")
                          ? QByteArray("[General\n\x01\x02\xff name=broken")
                          : QByteArray("[General]\nuserName=\nport=99999\nprivateConversation=perhaps\n"
                                       "windowGeometry=@ByteArray(junk)\naddressesJoined=\n"));
        damaged.close();
        auto window = run(dialogs);
        window->show();
        QCOMPARE(window->sessionUserName(), QStringLiteral("User"));
        // With a settings file in use the session starts out with the default port 6767, unlike
        // the window of the fixture, which has none and starts at 0.
        QCOMPARE(window->session()->port(), 6767);
        QVERIFY(!window->session()->isPrivate());
        QVERIFY(window->findChild<QAction *>(QStringLiteral("Forward1"))->isChecked());
        if (setting == QLatin1String("damaged file")) {
            // Named on the page, kept aside, and replaced by defaults that the next run reads.
            const QString said = window->findChild<ConversationPage *>(QStringLiteral("Page"))->toPlainText();
            QVERIFY2(said.contains(file) && said.contains(QStringLiteral("default settings")), qPrintable(said));
            QVERIFY(QFileInfo::exists(file + QStringLiteral(".damaged")));
        }
        return;
    }

    {
        // The first run lives in a block of its own, so its window is closed and destroyed before
        // the second run opens the same file.
        auto first = run(dialogs);
        first->show();
        QVERIFY(QTest::qWaitForWindowExposed(first.get()));
        if (setting == QLatin1String("user name")) {
            dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Ann"));
            first->Name1Click();
        } else if (setting == QLatin1String("port")) {
            dialogs->answer(QStringLiteral("Enter the port number for this session"), QStringLiteral("7001"));
            first->Port1Click();
        } else if (setting == QLatin1String("private conversation")) {
            // The triggers below flip a setting away from its default, since a value equal to the
            // default would prove nothing about the file. Private conversation and private lines
            // in notifications start switched off, forwarding and the times start switched on.
            first->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
        } else if (setting == QLatin1String("forwarding")) {
            first->findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
        } else if (setting == QLatin1String("show times")) {
            first->findChild<QAction *>(QStringLiteral("ShowTimes1"))->trigger();
        } else if (setting == QLatin1String("private lines in notifications")) {
            first->findChild<QAction *>(QStringLiteral("PrivateText1"))->trigger();
        } else if (setting == QLatin1String("window size and position")) {
            first->setGeometry(QRect(QPoint(40, 60), QSize(420, 520)));
            QTRY_COMPARE(first->size(), QSize(420, 520));
        } else if (setting == QLatin1String("addresses joined")) {
            // Joins two addresses more than are kept. Each attempt is given up at once with
            // Disconnect, so an address is remembered when it is tried and not only when somebody
            // answers there.
            for (int i = 0; i < ChatSettings::MaxAddresses + 2; ++i) {
                dialogs->answer(QStringLiteral("Enter the IP address to connect to"),
                                QStringLiteral("host-%1.invalid").arg(i));
                first->Connect1Click();
                first->Disconnect1Click();
            }
        } else if (setting == QLatin1String("absent is not kept")) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            dialogs->answers[QStringLiteral("Enter the port number for this session")] = {QString::number(port)};
            first->Listen1Click();
            // Absent can only stay switched on while hosting, which is why this case listens
            // first. It is then checked on the session, so that the second run is compared with a
            // state that really was there.
            first->findChild<QAction *>(QStringLiteral("Absent1"))->trigger();
            QVERIFY(first->session()->isAbsent());
        }
        QVERIFY(first->close());
    }

    auto second = run(dialogs);
    second->show();
    QVERIFY(QTest::qWaitForWindowExposed(second.get()));
    if (setting == QLatin1String("user name")) {
        QCOMPARE(second->sessionUserName(), QStringLiteral("Ann"));
    } else if (setting == QLatin1String("port")) {
        QCOMPARE(second->session()->port(), 7001);
        second->Port1Click();
        QCOMPARE(dialogs->prompts.last().initialText, QStringLiteral("7001"));
    } else if (setting == QLatin1String("private conversation")) {
        QVERIFY(second->session()->isPrivate());
        QVERIFY(second->findChild<QAction *>(QStringLiteral("Private1"))->isChecked());
    } else if (setting == QLatin1String("forwarding")) {
        QVERIFY(!second->findChild<QAction *>(QStringLiteral("Forward1"))->isChecked());
    } else if (setting == QLatin1String("show times")) {
        QVERIFY(!second->findChild<QAction *>(QStringLiteral("ShowTimes1"))->isChecked());
        QVERIFY(!second->findChild<ConversationPage *>(QStringLiteral("Page"))->timesShown());
    } else if (setting == QLatin1String("private lines in notifications")) {
        QVERIFY(second->findChild<QAction *>(QStringLiteral("PrivateText1"))->isChecked());
    } else if (setting == QLatin1String("window size and position")) {
        QCOMPARE(second->size(), QSize(420, 520));
        QCOMPARE(second->geometry().topLeft(), QPoint(40, 60));
    } else if (setting == QLatin1String("addresses joined")) {
        second->Connect1Click();
        const QStringList offered = dialogs->addressChoices.last();
        QCOMPARE(offered.size(), ChatSettings::MaxAddresses);
        // The addresses were host-0 up to host-(MaxAddresses + 1), and the newest stands first.
        // The two oldest, host-0 and host-1, have dropped out, which leaves host-2 at the end.
        QCOMPARE(offered.first(), QStringLiteral("host-%1.invalid").arg(ChatSettings::MaxAddresses + 1));
        QCOMPARE(offered.last(), QStringLiteral("host-2.invalid"));
        second->Disconnect1Click();
    } else if (setting == QLatin1String("absent is not kept")) {
        QVERIFY(!second->session()->isAbsent());
        QVERIFY(!second->findChild<QToolButton *>(QStringLiteral("ToolButton2"))->isChecked());
    }
}

void ChatWindowTest::connectOffersTheAddressesJoinedNewestFirst()
{
    QTemporaryDir config;
    m_window->useSettings(std::make_unique<ChatSettings>(config.filePath(QStringLiteral("c.conf"))));
    const QString prompt = QStringLiteral("Enter the IP address to connect to");
    // The first address is joined again at the end. It moves to the front and is not listed twice,
    // so three attempts leave two entries.
    for (const char *address : {"first.invalid", "second.invalid", "first.invalid"}) {
        m_dialogs->answer(prompt, QString::fromLatin1(address));
        m_window->Connect1Click();
        m_window->Disconnect1Click();
    }
    m_dialogs->answer(prompt, std::nullopt);
    m_window->Connect1Click();
    // Each once, the newest first; the prompt offers the newest, and Cancel tried nothing.
    QCOMPARE(m_dialogs->addressChoices.last(), (QStringList{"first.invalid", "second.invalid"}));
    QCOMPARE(m_dialogs->prompts.last().initialText, QStringLiteral("first.invalid"));
    QCOMPARE(m_window->statusText(), QStringLiteral("Disconnected"));
}

// ---------------------------------------------------------------------------------------------
// The page and its end

void ChatWindowTest::thePageFollowsItsEndUnlessScrolledAway_data()
{
    // Both positions are combined with each change, which gives twelve rows. The changes either
    // alter the height of the page, by the panel or the window, or add lines to it.
    QTest::addColumn<bool>("scrolledUp");
    QTest::addColumn<QString>("change");
    for (const bool up : {false, true}) {
        const QString where = up ? QStringLiteral("scrolled up, ") : QStringLiteral("at the end, ");
        for (const char *change : {"offer panel appears", "offer panel goes", "window shrinks", "window grows",
                                   "a note", "lines"})
            QTest::newRow(qPrintable(where + QLatin1String(change))) << up << QString::fromLatin1(change);
    }
}

// A panel below the page takes height from it: a page at its end must still show its newest line
// (it used to stop following), and one scrolled up keeps the line it showed.
void ChatWindowTest::thePageFollowsItsEndUnlessScrolledAway()
{
    QFETCH(bool, scrolledUp);
    QFETCH(QString, change);
    QScrollBar *scroll = page()->verticalScrollBar();
    // Far more lines than fit into the window, so that there is a range to scroll in and the end
    // is a real position.
    for (int i = 0; i < 200; ++i)
        AppendLine(page(), QStringLiteral("line %1").arg(i), LineColour::Peer);
    // Sends a file event out of the session as if a peer had made it, so no transfer is needed to
    // bring up the panel. The fixed id ties the later Ended to the earlier Offered and makes the
    // panel go away.
    auto offer = [this](FileEvent::Kind kind) {
        FileEvent event;
        event.kind = kind;
        event.direction = FileEvent::Direction::Incoming;
        event.id = 7;
        event.name = QStringLiteral("photo.jpg");
        event.size = 1000;
        event.note = kind == FileEvent::Kind::Offered ? QStringLiteral("The peer offers photo.jpg (1000 bytes).")
                                                      : QStringLiteral("You declined photo.jpg.");
        Q_EMIT m_window->session()->fileEvent(event);
    };
    auto *panel = m_window->findChild<FileTransferPanel *>();
    QVERIFY(panel);
    // For this change the panel has to be there before the scroll position is recorded, because
    // its disappearance is what is being tested.
    if (change == QLatin1String("offer panel goes")) {
        offer(FileEvent::Kind::Offered);
        QTRY_VERIFY(panel->isVisible());
    }
    QTRY_COMPARE(scroll->value(), scroll->maximum());
    if (scrolledUp)
        scroll->setValue(scroll->maximum() / 2);
    const int keptValue = scroll->value();
    // The text at the top of the view, read a few pixels inside the page. An unchanged scroll
    // value alone would not show that the same line is still there if the lines had been laid out
    // anew.
    const QString keptTop = page()->cursorForPosition(QPoint(4, 4)).block().text();

    if (change == QLatin1String("offer panel appears")) {
        offer(FileEvent::Kind::Offered);
        QTRY_VERIFY(panel->isVisible());
    } else if (change == QLatin1String("offer panel goes")) {
        offer(FileEvent::Kind::Ended);
        QTRY_VERIFY(!panel->isVisible());
    } else if (change == QLatin1String("window shrinks")) {
        m_window->resize(m_window->width(), 320);
    } else if (change == QLatin1String("window grows")) {
        m_window->resize(m_window->width(), 700);
    } else if (change == QLatin1String("a note")) {
        AppendLine(page(), QStringLiteral("a note"), LineColour::Note);
    } else {
        for (int i = 0; i < 5; ++i)
            AppendLine(page(), QStringLiteral("more %1").arg(i), LineColour::Peer);
    }
    // Lines after the change go on as before.
    AppendLine(page(), QStringLiteral("newest"), LineColour::Peer);
    // Lets pending layout and resize events run before the scrolled-up page is checked. That check
    // expects no movement, so polling would succeed at once and could miss a jump still to come.
    QApplication::processEvents();
    if (scrolledUp) {
        // Adding lines at the end raises only the maximum of the scroll bar, so a page that does
        // not follow keeps both its value and its top line.
        QCOMPARE(scroll->value(), keptValue);
        QCOMPARE(page()->cursorForPosition(QPoint(4, 4)).block().text(), keptTop);
        QVERIFY(!page()->followsEnd());
    } else {
        QTRY_COMPARE(scroll->value(), scroll->maximum());
        QVERIFY(page()->followsEnd());
        QTextCursor end(page()->document());
        end.movePosition(QTextCursor::End);
        // The scroll bar being at its maximum is not enough if the maximum itself is out of date,
        // so the place of the last character is also looked up in the visible area.
        QVERIFY2(page()->viewport()->rect().contains(page()->cursorRect(end).bottomLeft()), "the newest line is in view");
    }
}

void ChatWindowTest::linesCarryTheirTimeAndShowTimesHidesThem()
{
    // The page asks this clock when a line is added, so each line gets a known time: 14:02:30 is
    // shown as "14:02" without its seconds, and 9:05 as "09:05" with a leading zero. The replaced
    // line must still carry a time.
    page()->setClock([] { return QTime(14, 2, 30); });
    AppendLine(page(), QStringLiteral("Bob: hello"), LineColour::Peer);
    page()->setClock([] { return QTime(9, 5); });
    AppendLine(page(), QStringLiteral("a note"), LineColour::Note);
    ReplaceLastLine(page(), QStringLiteral("a note, rewritten"), LineColour::Note);
    QCOMPARE(LineTime::of(page()->document()->firstBlock()), QStringLiteral("14:02"));
    QCOMPARE(LineTime::of(page()->document()->lastBlock()), QStringLiteral("09:05"));
    // The time is beside the text, not in it: copying and finding see the lines as they were.
    QCOMPARE(page()->toPlainText(), QStringLiteral("Bob: hello\na note, rewritten"));

    QAction *showTimes = m_window->findChild<QAction *>(QStringLiteral("ShowTimes1"));
    QVERIFY(showTimes->isChecked());
    const int withTimes = page()->viewport()->geometry().left();
    // The times stand in a margin to the left of the text, and the viewport starts behind it. The
    // margin has to be wider than five digits and signs in the page's font; hiding the times gives
    // that room back, and showing them again restores it exactly.
    QVERIFY(withTimes > page()->fontMetrics().horizontalAdvance(QStringLiteral("00:00")));
    showTimes->trigger();
    QVERIFY(!page()->timesShown());
    QVERIFY(page()->viewport()->geometry().left() < withTimes);
    showTimes->trigger();
    QCOMPARE(page()->viewport()->geometry().left(), withTimes);
}

void ChatWindowTest::unreadLinesAreCountedAndNotifiedInTheBackground()
{
    QStringList notified;
    // Stands in for the desktop's notifications and joins summary and body into one string, so
    // each call is one entry in the list.
    m_window->setNotifier([&notified](const QString &summary, const QString &body) {
        notified << summary + QStringLiteral(" | ") + body;
    });
    const std::unique_ptr<QTcpSocket> peer = connectARawPeer();
    QVERIFY(peer);
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("127.0.0.1 \u2014 Confabo 121"));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    // The count in the caption goes up by one with each line that arrives while another window is
    // active, so the two lines give (1) and then (2). The peer's address is in the caption because
    // the connection is open.
    peer->write(EncipherText("Bob: one\r\n"));
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("(1) 127.0.0.1 \u2014 Confabo 121"));
    peer->write(EncipherText("Bob: two\r\n"));
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("(2) 127.0.0.1 \u2014 Confabo 121"));
    // A classic conversation's line is shown with the peer's address.
    QCOMPARE(notified.size(), 2);
    QCOMPARE(notified.last(), QStringLiteral("127.0.0.1 | Bob: two"));

    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // Activating the window counts as reading: the number disappears and starts again from
    // nothing. The third line arrives while the window is active, and neither the count nor the
    // list of notifications may change.
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("127.0.0.1 \u2014 Confabo 121"));
    peer->write(EncipherText("Bob: three\r\n"));
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: three"));
    QCOMPARE(notified.size(), 2);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("127.0.0.1 \u2014 Confabo 121"));

    peer->disconnectFromHost();
    // With the connection gone the address leaves the caption, and it reads as it did at the
    // start.
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("Confabo 121"));
}

// ---------------------------------------------------------------------------------------------
// Letters, hints, questions

void ChatWindowTest::offerPanelLettersAreUniqueInTheWindow_data()
{
    QTest::addColumn<QList<int>>("offers");   // incoming offers, by id
    QTest::addColumn<QList<int>>("sending");  // outgoing offers waiting for the peer
    QTest::addColumn<QList<int>>("receiving"); // incoming transfers under way
    QTest::newRow("no panel") << QList<int>() << QList<int>() << QList<int>();
    QTest::newRow("one offer") << QList<int>{1} << QList<int>() << QList<int>();
    QTest::newRow("two offers") << QList<int>{1, 2} << QList<int>() << QList<int>();
    QTest::newRow("one sending") << QList<int>() << QList<int>{1} << QList<int>();
    QTest::newRow("offer and sending") << QList<int>{1} << QList<int>{2} << QList<int>();
    QTest::newRow("receiving") << QList<int>() << QList<int>() << QList<int>{3};
    QTest::newRow("everything twice") << QList<int>{1, 2} << QList<int>{4, 5} << QList<int>{3, 6};
}

// Alt and a letter leads to one control only: the offer's Save... used to share S with Settings.
void ChatWindowTest::offerPanelLettersAreUniqueInTheWindow()
{
    QFETCH(QList<int>, offers);
    QFETCH(QList<int>, sending);
    QFETCH(QList<int>, receiving);
    using Kind = FileEvent::Kind;
    using Direction = FileEvent::Direction;
    // Puts an event straight into the session's signal, so the panel can be filled with any mix of
    // offers and transfers without a peer. Name and note carry the id, which keeps the rows of the
    // panel apart.
    auto send = [this](Kind kind, Direction direction, int id) {
        FileEvent event;
        event.kind = kind;
        event.direction = direction;
        event.id = quint32(id);
        event.name = QStringLiteral("f%1.txt").arg(id);
        event.size = 10;
        event.note = QStringLiteral("file %1").arg(id);
        Q_EMIT m_window->session()->fileEvent(event);
    };
    for (int id : offers)
        send(Kind::Offered, Direction::Incoming, id);
    for (int id : sending)
        send(Kind::Offered, Direction::Outgoing, id);
    // A transfer under way begins as an offer and is then started under the same id, so both
    // events are sent in that order.
    for (int id : receiving) {
        send(Kind::Offered, Direction::Incoming, id);
        send(Kind::Started, Direction::Incoming, id);
    }
    // Collects the captions that claim each letter, menu titles first and then the panel's
    // buttons. Letters are compared in lower case because Alt with a letter makes no such
    // difference, and the captions that share a letter make up the failure message.
    QMap<QChar, QStringList> owners;
    for (const QAction *title : m_window->menuBar()->actions())
        owners[mnemonicOf(title->text()).toLower()] << title->text();
    const auto buttons = m_window->findChild<FileTransferPanel *>()->findChildren<QPushButton *>();
    int lettered = 0;
    for (const QPushButton *button : buttons) {
        // Hidden buttons and those without a marked letter are passed over, as neither can be
        // reached with Alt.
        if (!button->isVisibleTo(m_window) || mnemonicOf(button->text()).isNull())
            continue;
        ++lettered;
        owners[mnemonicOf(button->text()).toLower()] << button->text();
    }
    for (auto owner = owners.cbegin(); owner != owners.cend(); ++owner)
        QVERIFY2(owner.value().size() == 1, qPrintable(owner.value().join(QStringLiteral(", "))));
    // Every kind of command in the panel has its letter.
    const int kinds = (offers.isEmpty() ? 0 : 2) + (sending.isEmpty() && receiving.isEmpty() ? 0 : 1);
    QCOMPARE(lettered, kinds);
}

void ChatWindowTest::theEmptyPageSaysHowToStart()
{
    // The hint is the placeholder of the page, which Qt paints only while the document is empty
    // and keeps out of the text, so it goes away with the first line by itself.
    QCOMPARE(page()->placeholderText(),
             QStringLiteral("To talk, one of you chooses Settings > Listen, the other Settings > Connect."));
    // It is no line: nothing to save, nothing to lose.
    QVERIFY(page()->document()->isEmpty());
}

void ChatWindowTest::returnInRememberedPeersNeverForgets()
{
    // The test goes on right after this click, so the dialog has to be opened without blocking; it
    // is then found as a child of the window.
    m_window->Peers1Click();
    auto *dialog = m_window->findChild<QDialog *>(QStringLiteral("RememberedPeers"));
    QVERIFY(dialog);
    auto *forget = dialog->findChild<QPushButton *>(QStringLiteral("ForgetPeer"));
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("PeersClose"));
    QVERIFY(!forget->isDefault());
    // A push button in a dialog is autoDefault unless told otherwise, and becomes the default as
    // soon as it has the focus. Return would then press it, so it is not enough that Forget is not
    // the default when the dialog opens.
    QVERIFY(!forget->autoDefault());
    QVERIFY(close->isDefault());
}

void ChatWindowTest::closingTheWindowReadsDisconnectedOnThePeersPage_data()
{
    // Twelve rows: classic and private, the window under test as host or as the joined side, ended
    // by closing or by Disconnect. The rows that exchange a line first exist only for closing.
    QTest::addColumn<bool>("closingSideHosts");
    QTest::addColumn<bool>("withLines");
    QTest::addColumn<bool>("privately");
    QTest::addColumn<bool>("byClosing");
    for (const bool privately : {false, true}) {
        const QString kind = privately ? QStringLiteral("private: ") : QStringLiteral("classic: ");
        QTest::newRow(qPrintable(kind + "the host closes")) << true << false << privately << true;
        QTest::newRow(qPrintable(kind + "the joined side closes")) << false << false << privately << true;
        QTest::newRow(qPrintable(kind + "the host closes after lines")) << true << true << privately << true;
        QTest::newRow(qPrintable(kind + "the joined side closes after lines")) << false << true << privately << true;
        QTest::newRow(qPrintable(kind + "the host disconnects")) << true << false << privately << false;
        QTest::newRow(qPrintable(kind + "the joined side disconnects")) << false << false << privately << false;
    }
}

// Closing the window ends the conversation as Disconnect does: the peer reads that this side
// disconnected, not that the connection was lost (a private peer used to, on its goodbye).
void ChatWindowTest::closingTheWindowReadsDisconnectedOnThePeersPage()
{
    QFETCH(bool, closingSideHosts);
    QFETCH(bool, withLines);
    QFETCH(bool, privately);
    QFETCH(bool, byClosing);
    Tcfaboform other;
    auto otherDialogs = std::make_unique<FakeDialogs>();
    FakeDialogs *peerDialogs = otherDialogs.get();
    other.setDialogs(std::move(otherDialogs));
    other.show();
    // The window under test is the side that ends the conversation in each row; only its role
    // changes. The four pointers assign the roles once, so that the steps below can be written for
    // a host and a joiner without asking which is which.
    Tcfaboform *host = closingSideHosts ? m_window : &other;
    Tcfaboform *joiner = closingSideHosts ? &other : m_window;
    FakeDialogs *hostDialogs = closingSideHosts ? m_dialogs : peerDialogs;
    FakeDialogs *joinerDialogs = closingSideHosts ? peerDialogs : m_dialogs;
    QTemporaryDir hostData;
    QTemporaryDir joinerData;
    if (privately) {
        // Each side gets a data folder of its own before the private mode is switched on, so both
        // act as separate people and leave no keys behind in the folders of whoever runs the
        // tests.
        host->session()->protocolChoice().setDataFolder(hostData.path());
        joiner->session()->protocolChoice().setDataFolder(joinerData.path());
        host->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
        joiner->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
    }

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    hostDialogs->answer(QStringLiteral("Enter the port number for this session"), port);
    host->Listen1Click();
    joinerDialogs->answer(QStringLiteral("Enter the port number for this session"), port);
    joinerDialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
    joiner->Connect1Click();
    QTRY_VERIFY(host->statusText().startsWith(QStringLiteral("Connected from: 127.0.0.1")));
    QTRY_VERIFY(joiner->statusText().startsWith(QStringLiteral("Connected to: 127.0.0.1")));
    // Being connected comes before being secured in a private conversation, since the keys are
    // agreed over the open connection. Ending it earlier would test a broken-off start and not a
    // goodbye.
    if (privately)
        QTRY_VERIFY(host->session()->privatePeer().isSecured() && joiner->session()->privatePeer().isSecured());
    if (withLines) {
        m_window->findChild<QLineEdit *>(QStringLiteral("Entry"))->setText(QStringLiteral("bye then"));
        m_window->PanelClick();
        auto *otherPage = other.findChild<ConversationPage *>(QStringLiteral("Page"));
        // The line has to be seen on the other page before the conversation ends, so that the
        // goodbye follows a line that was delivered and is not mixed up with one still on its way.
        QTRY_VERIFY(otherPage->toPlainText().contains(QStringLiteral("bye then")));
    }

    if (byClosing)
        QVERIFY(m_window->close());
    else
        m_window->Disconnect1Click();
    auto *otherPage = other.findChild<ConversationPage *>(QStringLiteral("Page"));
    // Looks only for the word in the last line, because the wording around it differs with role
    // and kind. The check below goes through the whole page, so a note about a lost connection
    // above the last line would be found too.
    QTRY_VERIFY2(otherPage->document()->lastBlock().text().contains(QStringLiteral("disconnected")),
                 qPrintable(otherPage->toPlainText()));
    QVERIFY2(!otherPage->toPlainText().contains(QStringLiteral("lost")), qPrintable(otherPage->toPlainText()));
}

// A notification reaches the desktop's service over D-Bus; where none runs, nothing happens and
// nothing waits. The test's own bus: never the desktop of whoever runs the tests.
void ChatWindowTest::desktopNotificationsGoToTheServiceOnlyWhereOneRuns()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    QProcess bus;
    // The daemon stays in the foreground so that the process object can stop it, and prints the
    // address of its bus to file descriptor 1, the standard output that is read below.
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted());
    QTRY_VERIFY(bus.canReadLine());
    // The address is read with the line end that follows it, which would not belong to a valid
    // address.
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    // Runs on each way out of the test, including a failed check that returns early, so no daemon
    // is left running.
    const auto stop = qScopeGuard([&bus] {
        bus.terminate();
        bus.waitForFinished();
    });
    {
        // Two named connections to the private bus play the program and the desktop. They live in
        // this inner block together with the notifier and the service, so their users are gone
        // before the connections are closed by name at the end.
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        QVERIFY(client.isConnected());
        DesktopNotifier notifier(nullptr, client);
        // No service: the call is dropped.
        notifier.notify(QStringLiteral("127.0.0.1"), QStringLiteral("Bob: hello"));

        QDBusConnection desktop = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
        FakeNotificationService service;
        // The object is registered before the service name. Once the name is on the bus a caller
        // may use it, and the object has to be there to answer by then.
        QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(DesktopNotifier::Service));
        notifier.notify(QStringLiteral("127.0.0.1"), QStringLiteral("Bob: <b>bold</b> & more"));
        // Exactly one call, although notify() has been called twice: the first was made before the
        // service existed and must not be kept back and delivered later.
        QTRY_COMPARE(service.shown.size(), 1);
        QCOMPARE(service.shown.at(0).summary, QStringLiteral("127.0.0.1"));
        // The peer's text is never markup to the service.
        QCOMPARE(service.shown.at(0).body, QStringLiteral("Bob: &lt;b&gt;bold&lt;/b&gt; &amp; more"));
        // 0 asks for a new notification, as the notifier has no earlier one to replace.
        QCOMPARE(service.shown.at(0).replaces, 0u);
        // The id 41 comes back in the service's reply, which the notifier has to receive before it
        // can name it in the next call. The service has the call on record before the reply is
        // delivered, so seeing it there is not enough.
        QTest::qWait(50);
        notifier.notify(QStringLiteral("127.0.0.1"), QStringLiteral("Bob: again"));
        QTRY_COMPARE(service.shown.size(), 2);
        // The second replaces the first: a flood of lines leaves one notification.
        QCOMPARE(service.shown.at(1).replaces, 41u);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
}

// The host's status bar cut the code: "(private, code 9538 89".
void ChatWindowTest::theWholeStatusShowsAtTheDefaultSize()
{
    QCOMPARE(m_window->size(), QSize(300, 450));
    // About the longest text the status can have: a full IPv6 address, the warning about a changed
    // identity and the code. It is put into the label directly, so no connection is needed.
    const QString status =
        QStringLiteral("Connected from: 2001:db8:ffff:1234:5678:9abc:def0:1 (private, WARNING: not the identity "
                       "verified here as Ann; code 9538 8912)");
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("StatusPanel"));
    label->setText(status);
    // The label gets its width from the window and needs the height that the wrapped text takes at
    // that width. The layout follows the new text through the event loop, hence the polling.
    QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(label->geometry().right() < m_window->width());
    QVERIFY(m_window->findChild<QStatusBar *>(QStringLiteral("StatusBar"))->geometry().bottom() < m_window->height());
    // The page keeps most of the window.
    QVERIFY(page()->height() > m_window->height() / 2);
}

void ChatWindowTest::aPrivateLinesTextIsNotifiedOnlyWhenAllowed_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("by default") << false;
    QTest::newRow("Settings > Private lines in notifications") << true;
}

// A private line is not put on the screen where the person did not look, unless they chose so.
void ChatWindowTest::aPrivateLinesTextIsNotifiedOnlyWhenAllowed()
{
    QFETCH(bool, allowed);
    Tcfaboform guest;
    auto guestDialogs = std::make_unique<FakeDialogs>();
    FakeDialogs *said = guestDialogs.get();
    guest.setDialogs(std::move(guestDialogs));
    guest.show();
    QTemporaryDir hostData;
    QTemporaryDir guestData;
    m_window->session()->protocolChoice().setDataFolder(hostData.path());
    guest.session()->protocolChoice().setDataFolder(guestData.path());
    m_window->findChild<QAction *>(QStringLiteral("Private1"))->trigger();
    guest.findChild<QAction *>(QStringLiteral("Private1"))->trigger();
    // The setting is switched off at the start, so a single trigger allows the text and the other
    // row leaves the default alone.
    if (allowed)
        m_window->findChild<QAction *>(QStringLiteral("PrivateText1"))->trigger();
    QStringList notified;
    m_window->setNotifier([&notified](const QString &summary, const QString &body) {
        notified << summary + QStringLiteral(" | ") + body;
    });

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), port);
    m_window->Listen1Click();
    said->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Bob"));
    said->answer(QStringLiteral("Enter the port number for this session"), port);
    said->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
    guest.Connect1Click();
    // Only after both sides are secured is a line private. Sent before that, it would not test
    // what the setting is there for.
    QTRY_VERIFY(m_window->session()->privatePeer().isSecured() && guest.session()->privatePeer().isSecured());
    // Activating the guest puts the window under test into the background, which is what makes an
    // arriving line a matter for a notification at all.
    guest.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&guest));

    guest.findChild<QLineEdit *>(QStringLiteral("Entry"))->setText(QStringLiteral("the secret is 42"));
    guest.PanelClick();
    // Both rows get one notification with the peer's address as its summary; only the body
    // differs. Without permission it says that a line has come and nothing of what is in it.
    QTRY_COMPARE(notified.size(), 1);
    QCOMPARE(notified.first(), allowed ? QStringLiteral("127.0.0.1 | Bob: the secret is 42")
                                       : QStringLiteral("127.0.0.1 | New line in a private conversation"));
    // The caption counts the line in both rows, as the number gives away nothing of the text.
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("(1) 127.0.0.1 \u2014 Confabo 121"));
}
