// The chat window on its own: layout, command table, keys and the Send button, with no peer.
#include "cfabounit.h"
#include "conversationpage.h"
#include "chatwindowfixture.h"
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

#include <algorithm>
#include <cstdlib>

class ChatWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
    void ctrlXInTheEntryClearsThePageAndDoesNotCut();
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

private:
    ConversationPage *page() const { return m_window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QLineEdit *entry() const { return m_window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    SendPanel *panel() const { return m_window->findChild<SendPanel *>(QStringLiteral("Panel")); }
    // Starts hosting on a port the system has just handed out, and returns it.
    quint16 listenOnAFreePort();
    QAction *undo() const { return m_window->findChild<QAction *>(QStringLiteral("Undo1")); }
    // The page's lines with their colours, one "text|#rrggbb" each.
    QStringList pageLines() const;

    std::unique_ptr<ChatWindowSide> m_side;
    Tcfaboform *m_window = nullptr;
    FakeDialogs *m_dialogs = nullptr;
};

quint16 ChatWindowTest::listenOnAFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
    m_window->Listen1Click();
    return port;
}

QStringList ChatWindowTest::pageLines() const
{
    QStringList lines;
    for (QTextBlock block = page()->document()->firstBlock(); block.isValid(); block = block.next()) {
        QString colours;
        for (auto piece = block.begin(); !piece.atEnd(); ++piece)
            colours += QLatin1Char('|') + piece.fragment().charFormat().foreground().color().name();
        lines << block.text() + colours;
    }
    return lines;
}

void ChatWindowTest::init()
{
    m_side = std::make_unique<ChatWindowSide>();
    m_window = m_side->window.get();
    m_dialogs = m_side->dialogs;
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void ChatWindowTest::cleanup()
{
    m_side.reset();
    m_window = nullptr;
}

void ChatWindowTest::startsInItsInitialState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Confabo 121"));
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("User"));
    QCOMPARE(m_window->statusText(), QString());
    QTRY_COMPARE(QApplication::focusWidget(), entry());
    QVERIFY(!m_window->findChild<QToolButton *>(QStringLiteral("ToolButton2"))->isChecked());
    QVERIFY(!m_window->findChild<QAction *>(QStringLiteral("Listen1"))->isChecked());
    QVERIFY(page()->isReadOnly());
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), 0);
    QCOMPARE(m_window->size(), QSize(300, 450));
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
}

void ChatWindowTest::everyNamedControlExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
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
    for (const char *action : {"Savetext1", "Readlogs1", "Cleartext1", "N1", "Exit1", "Name1", "Port1",
                               "Private1", "Verify1", "Peers1",
                               "N2", "Absent1", "Listen1", "Connect1", "Disconnect1", "Forward1", "Confabo1",
                               "Website1",
                               "MyIP1", "N5", "About1", "Copy2", "SelectAll2", "N6", "Savetext2", "Cleartext2",
                               "ToolButton1",
                               "ToolButton3", "ToolButton5", "ToolButton7", "ToolButton9"})
        QTest::newRow(action) << QString::fromLatin1(action) << QStringLiteral("QAction");
}

void ChatWindowTest::everyNamedControlExists()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    const auto found = m_window->findChildren<QObject *>(name);
    QCOMPARE(found.size(), 1);
    QVERIFY2(found.first()->inherits(className.toLatin1()), found.first()->metaObject()->className());
}

void ChatWindowTest::menusHoldTheirCommandsInOrder_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("shortcuts");
    QTest::newRow("File") << "File1"
                          << QStringList{"Save chat", "Read logs", "Clear chat", "Send file...", "", "Exit"}
                          << QStringList{"Ctrl+S", "Ctrl+R", "Ctrl+X", "", "", ""};
    QTest::newRow("Edit") << "Edit1" << QStringList{"Undo"} << QStringList{"Ctrl+Z"};
    QTest::newRow("Settings") << "Settings1"
                              << QStringList{"User name", "Port", "Private conversation", "Verify the peer",
                                             "Remembered peers", "Reachable through Tor", "", "Absent", "Listen",
                                             "Connect", "Disconnect", "Forward the port on the router"}
                              << QStringList{"", "", "", "Ctrl+K", "", "", "", "", "", "", "", ""};
    QTest::newRow("Help") << "Help1"
                          << QStringList{"Confabo help", "Web site", "My IP address", "My onion address", "",
                                         "About . . ."}
                          << QStringList{"F1", "", "", "", "", ""};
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
        actualCaptions << withoutMnemonic(action->text());
        actualShortcuts << action->shortcut().toString(QKeySequence::PortableText);
    }
    QCOMPARE(actualCaptions, captions);
    QCOMPARE(actualShortcuts, shortcuts);
}

// Alt and a letter reach every command: menu titles and items each have their own letter.
void ChatWindowTest::everyMenuItemHasItsOwnUnderlinedLetter()
{
    QCOMPARE(menuBarMnemonicProblems(m_window->menuBar()), QStringList());
    QCOMPARE(mnemonicProblems(m_window->findChild<QMenu *>(QStringLiteral("PopupMenu"))->actions()), QStringList());
    QStringList titles;
    for (const QAction *title : m_window->menuBar()->actions())
        titles << title->text();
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
    QCOMPARE(named, 4);
}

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
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCOMPARE(TypingForwarder::goesToTheEntry(event), toEntry);
}

enum class Between { Nothing, OwnLine };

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
    const QTextBlock note = page.document()->findBlock(page.toPlainText().indexOf(QStringLiteral("a note")));
    QCOMPARE(note.text(), QStringLiteral("a note"));
    QCOMPARE(note.begin().fragment().charFormat().foreground().color(), LineColour::Note);
    QCOMPARE(page.document()->lastBlock().begin().fragment().charFormat().foreground().color(), LineColour::Peer);
}

void ChatWindowTest::controlsWithoutTextHaveSpokenNames()
{
    QCOMPARE(page()->accessibleName(), QStringLiteral("Conversation"));
    QCOMPARE(entry()->accessibleName(), QStringLiteral("Message"));
    QCOMPARE(panel()->accessibleName(), QStringLiteral("Send"));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("StatusPanel"))->accessibleName(),
             QStringLiteral("Status"));
}

// The window's Ctrl+X must win over the entry field's own Cut.
void ChatWindowTest::ctrlXInTheEntryClearsThePageAndDoesNotCut()
{
    AppendLine(page(), QStringLiteral("a line"), LineColour::Peer);
    entry()->setText(QStringLiteral("typed"));
    entry()->selectAll();
    entry()->setFocus();
    QTest::keyClick(entry(), Qt::Key_X, Qt::ControlModifier);
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(entry()->text(), QStringLiteral("typed"));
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
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    entry()->setText(QStringLiteral("hello"));
    QTest::keyClick(entry(), Qt::Key(key), modifiers);
    QCOMPARE(entry()->text(), QStringLiteral("hello"));
    QCOMPARE(pageLines(), QStringList{QStringLiteral("Not connected: nothing was sent.|#808080")});

    QTest::keyClick(entry(), Qt::Key(key), modifiers);
    QCOMPARE(entry()->text(), QStringLiteral("hello"));
    QCOMPARE(pageLines(), QStringList{QStringLiteral("Not connected: nothing was sent.|#808080")});

    // An empty entry sends nothing and says nothing.
    m_window->Cleartext1Click();
    entry()->clear();
    QTest::keyClick(entry(), Qt::Key(key), modifiers);
    QVERIFY(page()->document()->isEmpty());
}

// Typed text used to vanish without a word when nobody was connected.
void ChatWindowTest::aLineWithNoPeerVanishes()
{
    entry()->setText(QStringLiteral("nobody hears this"));
    QTest::mouseClick(panel(), Qt::LeftButton);
    QCOMPARE(entry()->text(), QStringLiteral("nobody hears this"));
    QCOMPARE(pageLines(), QStringList{QStringLiteral("Not connected: nothing was sent.|#808080")});
}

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
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
        probe.close();
        m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
        m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
        m_window->Connect1Click();
        QTRY_COMPARE(m_window->statusText(), QStringLiteral("Disconnected"));
    }
    QCOMPARE(entry()->text(), draft);
    QStringList expected;
    for (const QString &note : std::as_const(notes))
        expected << (note.contains(QLatin1String("%1")) ? note.arg(port) : note) + QStringLiteral("|#808080");
    QCOMPARE(page()->document()->isEmpty() ? QStringList() : pageLines(), expected);
}

void ChatWindowTest::entryTextIsNotSelectedOnFocus()
{
    entry()->setText(QStringLiteral("half a thought"));
    page()->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(page()->hasFocus());
    entry()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(entry()->hasFocus());
    QTRY_VERIFY(!entry()->hasSelectedText());
}

void ChatWindowTest::tabMovesBetweenTheEntryAndThePage()
{
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    entry()->setFocus();
    QTRY_VERIFY(entry()->hasFocus());
    QTest::keyClick(entry(), Qt::Key_Tab);
    QTRY_VERIFY(page()->hasFocus());
    QTest::keyClick(page(), Qt::Key_Tab);
    QTRY_VERIFY(entry()->hasFocus());
    QTest::keyClick(entry(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(page()->hasFocus());
    QTest::keyClick(page(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(entry()->hasFocus());
}

// Clicking into the page to copy a word and then typing on used to send the keys nowhere.
void ChatWindowTest::thePageKeepsItsKeysAndPassesTypingOn()
{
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

    QTest::keyClicks(page(), QStringLiteral("hi"));
    QCOMPARE(entry()->text(), QStringLiteral("draft hi"));
    QTRY_VERIFY(entry()->hasFocus());

    // In the entry, Ctrl+A is the entry's own again; Ctrl+X stays Clear chat everywhere.
    QTest::keyClick(entry(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(entry()->selectedText(), QStringLiteral("draft hi"));
    page()->setFocus();
    QTRY_VERIFY(page()->hasFocus());
    QTest::keyClick(page(), Qt::Key_X, Qt::ControlModifier);
    QVERIFY(page()->document()->isEmpty());
    QCOMPARE(entry()->text(), QStringLiteral("draft hi"));
}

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
    connect(panel(), &SendPanel::clicked, this, [&] { lookedPressedWhenClicked = panel()->hasPressedLook(); });
    entry()->setText(QStringLiteral("x"));

    QTest::mousePress(panel(), button, {}, panel()->rect().center());
    QVERIFY(panel()->hasPressedLook());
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
    m_window->resize(100, 100);
    QCOMPARE(m_window->size(), QSize(300, 300));
    m_window->resize(500, 600);
    QTRY_COMPARE(m_window->size(), QSize(500, 600));
    // The page and entry widen with the window; the Send button keeps the lower right corner.
    QTRY_COMPARE(page()->width(), 500);
    const QPoint panelCorner = panel()->mapTo(m_window, QPoint(panel()->width(), panel()->height()));
    QCOMPARE(panelCorner.x(), 500);
    QCOMPARE(entry()->y(), panel()->y());
}

void ChatWindowTest::pageShowsMarkupLiterally()
{
    AppendLine(page(), QStringLiteral("<b>bold?</b> &amp;"), LineColour::Peer);
    QCOMPARE(page()->toPlainText(), QStringLiteral("<b>bold?</b> &amp;"));
    const QTextCharFormat format = page()->document()->firstBlock().begin().fragment().charFormat();
    QCOMPARE(format.fontWeight(), int(QFont::Normal));
    QCOMPARE(format.foreground().color(), QColor(0, 0, 255));
}

// An empty blue line is a line: the next one must not take its place.
void ChatWindowTest::anEmptyLineOnAnEmptyPageStillCounts()
{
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
    QVERIFY(page()->document()->blockCount() > 3);
    ReplaceLastLine(page(), QStringLiteral("short again"), LineColour::Note);
    QCOMPARE(page()->toPlainText(), QStringLiteral("Bob: hel\nmine\nshort again"));
    AppendLine(page(), QStringLiteral("next"), LineColour::Own);
    QCOMPARE(page()->document()->blockCount(), 4);
}

// The page lays out a paragraph at a time, so a huge line is held in slices; copying it gives the
// line back whole.
void ChatWindowTest::aLongLineIsShownInSlicesAndCopiedWhole()
{
    QString longLine;
    for (int i = 0; longLine.size() < 30000; ++i)
        longLine += QStringLiteral("word%1 ").arg(i);
    AppendLine(page(), QStringLiteral("before"), LineColour::Own);
    AppendLine(page(), longLine, LineColour::Peer);
    AppendLine(page(), QStringLiteral("after"), LineColour::Own);
    QVERIFY(page()->document()->blockCount() > 2 + 30000 / 4096);
    QCOMPARE(page()->document()->lastBlock().text(), QStringLiteral("after"));

    page()->selectAll();
    page()->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before\n") + longLine + QStringLiteral("\nafter"));
}

void ChatWindowTest::absentPopsBackUpWhileOffline()
{
    auto *absent = m_window->findChild<QToolButton *>(QStringLiteral("ToolButton2"));
    QTest::mouseClick(absent, Qt::LeftButton);
    QVERIFY(!absent->isChecked());
    QVERIFY(page()->document()->isEmpty());
}

void ChatWindowTest::listeningOnAPortInUseShowsTheErrorBox()
{
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::Any));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"),
                      QString::number(occupier.serverPort()));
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
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("port");
    using Answers = QList<std::optional<QString>>;
    QTest::newRow("cancel gives 6767") << Answers{std::nullopt} << 1 << 6767;
    QTest::newRow("leading spaces") << Answers{QStringLiteral("   6767")} << 1 << 6767;
    QTest::newRow("hex with $") << Answers{QStringLiteral("$1A6F")} << 1 << 6767;
    QTest::newRow("hex with 0x") << Answers{QStringLiteral("0x1A6F")} << 1 << 6767;
    QTest::newRow("trailing space, then good")
        << Answers{QStringLiteral("6767 "), QStringLiteral("7000")} << 2 << 7000;
    QTest::newRow("empty, letter, then good")
        << Answers{QString(), QStringLiteral("67a7"), QStringLiteral("80")} << 3 << 80;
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

    m_window->Port1Click();
    QCOMPARE(m_dialogs->messages, QStringList{QStringLiteral("Please disconnect before changing ports.")});
    QCOMPARE(m_dialogs->captions.last(), QStringLiteral("Confabo 121"));
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), int(freePort));
}

void ChatWindowTest::namePromptComesBackUntilANameIsGiven()
{
    const QString prompt = QStringLiteral("Enter a user name for this session");
    m_dialogs->answers[prompt] = {std::nullopt, QString(), QStringLiteral("Ann")};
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
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    // Lines would read ": hello", with a note after every one.
    QTest::newRow("emoji only") << QStringLiteral("😀") << true;
    QTest::newRow("CJK only") << QStringLiteral("中文") << true;
    QTest::newRow("invisible characters only") << QStringLiteral("\u200B\u00AD") << true;
    QTest::newRow("spaces only") << QStringLiteral("   ") << true;
    QTest::newRow("uncarried characters and a space") << QStringLiteral("😀 中") << true;
    QTest::newRow("one carried letter") << QStringLiteral("😀A") << false;
    QTest::newRow("a letter with a near form") << QStringLiteral("ĳ") << false;
    QTest::newRow("one character") << QStringLiteral("x") << false;
}

void ChatWindowTest::aNameThePeerCannotReadIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    const QString prompt = QStringLiteral("Enter a user name for this session");
    m_dialogs->answers[prompt] = {name, QStringLiteral("Ann")};

    m_window->Name1Click();

    if (!refused) {
        QCOMPARE(m_dialogs->prompts.size(), 1);
        QCOMPARE(m_dialogs->messages, QStringList());
        QCOMPARE(m_window->sessionUserName(), name);
        return;
    }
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
    QFETCH(bool, hosting);
    if (hosting)
        QVERIFY(listenOnAFreePort() != 0);
    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("ToolButton2"));
    auto *item = m_window->findChild<QAction *>(QStringLiteral("Absent1"));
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
    QCOMPARE(page()->toPlainText(),
             QStringLiteral("User marked absent\nUser returned\nUser marked absent\nUser returned"));
}

void ChatWindowTest::connectWithAShortAddressEndsQuietly()
{
    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Bob"));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QStringLiteral("7000"));
    m_dialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("x"));
    m_window->Connect1Click();
    QCOMPARE(m_dialogs->prompts.last().prompt, QStringLiteral("Enter the IP address to connect to"));
    QCOMPARE(m_dialogs->prompts.last().initialText, QString());
    QCOMPARE(m_window->statusText(), QString());
    // Nothing is tried, but the text is not met with silence either.
    QCOMPARE(pageLines(), (QStringList{"Error connecting to:x|#808080",
                                       "\"x\" is not an address: type one such as 203.0.113.5, or a name such as "
                                       "host.example.org. The port (now 7000) is set with Settings > Port.|#808080"}));
    // The port was taken all the same.
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), 7000);
}

enum class Target { ClosedPort, SilentPort };

void ChatWindowTest::aFailedConnectSaysWhy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused on 127.0.0.1")
        << "127.0.0.1" << Target::ClosedPort
        << "Nobody listens on port %1 at 127.0.0.1: the computer answered, but refused the call. Is the other side "
           "listening, and on this port?";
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
    QFETCH(QString, host);
    QFETCH(Target, target);
    QFETCH(QString, reason);
    SilentListener silent;
    quint16 port = 0;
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
    QTRY_COMPARE_WITH_TIMEOUT(pageLines().size(), 2, 30000);
    if (host.endsWith(QLatin1String(".invalid")) && pageLines().last().startsWith(QLatin1String("Port ")))
        QSKIP("the name service cannot be asked here");
    QCOMPARE(pageLines(), (QStringList{"Error connecting to:" + host + "|#808080", reason.arg(port) + "|#808080"}));
    QVERIFY(m_window->statusText() != QLatin1String("Connecting to: ") + host);
}

void ChatWindowTest::disconnectEndsASilentAttemptAtOnce()
{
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
    later.setSingleShot(true);
    QSignalSpy passed(&later, &QTimer::timeout);
    later.start(1000);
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
    QCOMPARE(m_window->findChild<ServerSocket *>(QStringLiteral("ServerSocket"))->port(), 0x1F90);
}

void ChatWindowTest::realMessageBoxCarriesTheApplicationTitle()
{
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
        peer.write(EncipherText("Bob: are you there?"));
        QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: are you there?"));
        shownWhileOpen = page()->toPlainText();
        qobject_cast<QInputDialog *>(modal)->reject();
        whenModalOpens([](QWidget *again) {
            auto *dialog = qobject_cast<QInputDialog *>(again);
            dialog->setTextValue(QStringLiteral("Ann"));
            dialog->accept();
        });
    });
    m_window->Name1Click();
    QCOMPARE(shownWhileOpen, QStringLiteral("Connected from 127.0.0.1.\nBob: are you there?"));
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("Ann"));
}

void ChatWindowTest::undoBringsClearedLinesBackAboveNewOnes_data()
{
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
        QVERIFY(entry()->isUndoAvailable());
    }
    AppendLine(page(), QStringLiteral("mine"), LineColour::Own);
    AppendLine(page(), QString(), LineColour::Peer);
    AppendLine(page(), QStringLiteral("Bob: yours"), LineColour::Peer);
    AppendLine(page(), QStringLiteral("a note"), LineColour::Note);
    const QStringList cleared = pageLines();
    QVERIFY(!undo()->isEnabled());

    entry()->setFocus();
    QTest::keyClick(entry(), Qt::Key_X, Qt::ControlModifier);
    QVERIFY(page()->document()->isEmpty());
    QVERIFY(undo()->isEnabled());
    QStringList expected = cleared;
    for (const QString &line : std::as_const(arrivedSince)) {
        AppendLine(page(), line, LineColour::Peer);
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
    QCOMPARE(pageLines(), expected << QStringLiteral("after|#008000"));
    // Only once: a second Ctrl+Z brings nothing back.
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pageLines(), expected);
}

// One line brought back to an empty page is still a line: the next one goes below it.
void ChatWindowTest::aSingleRestoredLineStaysALine()
{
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
    AppendLine(page(), QStringLiteral("cleared"), LineColour::Peer);
    m_window->Cleartext1Click();
    AppendLine(page(), QStringLiteral("saved"), LineColour::Peer);
    m_dialogs->saveAnswer = folder.filePath(QStringLiteral("log.cfl"));
    m_window->Savetext1Click();
    QVERIFY(QFileInfo::exists(*m_dialogs->saveAnswer));

    QVERIFY(!undo()->isEnabled());
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(page()->toPlainText(), QStringLiteral("saved"));
}

void ChatWindowTest::aSecondClearReplacesWhatUndoBringsBack()
{
    AppendLine(page(), QStringLiteral("first"), LineColour::Peer);
    m_window->Cleartext1Click();
    AppendLine(page(), QStringLiteral("second"), LineColour::Own);
    m_window->Cleartext2Click();
    QTest::keyClick(entry(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pageLines(), QStringList{QStringLiteral("second|#008000")});
}

// A held Ctrl+X repeats: the clears of the empty page must not lose what the first one took.
void ChatWindowTest::aRepeatedClearOfTheEmptyPageKeepsTheLines()
{
    AppendLine(page(), QStringLiteral("keep me"), LineColour::Note);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(entry(), Qt::Key_X, Qt::ControlModifier);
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
    m_window->setAttentionRequest([&asked](QWidget *window) { asked << window; });

    QTcpServer host;
    QTcpSocket peer;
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

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!m_window->isActiveWindow());

    toWindow->write(EncipherText("Bob: still there?"));
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: still there?"));
    QCOMPARE(asked, QList<QWidget *>{m_window});
    // Asking is all: the other window keeps the focus, the caption stays.
    QVERIFY(other.isActiveWindow());
    QVERIFY(!m_window->isActiveWindow());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Confabo 121"));
}

void ChatWindowTest::peerLineWhileActiveAsksNothing()
{
    int asked = 0;
    m_window->setAttentionRequest([&asked](QWidget *) { ++asked; });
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
    QVERIFY(buttonFace != m_window->palette().color(QPalette::Window));
    const QPoint freeSpace(drawn.width() - 3, drawn.height() / 2);
    const QColor shown = drawn.pixelColor(freeSpace * drawn.devicePixelRatio());
    // The style may shade it a little.
    const int off = std::max({std::abs(shown.red() - buttonFace.red()), std::abs(shown.green() - buttonFace.green()),
                              std::abs(shown.blue() - buttonFace.blue())});
    QVERIFY2(off <= 8, qPrintable(shown.name() + QStringLiteral(" is not ") + buttonFace.name()));
}

QTEST_MAIN(ChatWindowTest)
#include "tst_chatwindow.moc"
