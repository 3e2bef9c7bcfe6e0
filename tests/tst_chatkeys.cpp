// The chat window from the keyboard alone, with real key events through an X server (xdotool):
// the menus' underlined letters, the commands they reach, and the windows that Escape closes.
#include "aboutunit.h"
#include "cfabounit.h"
#include "chatsession.h"
#include "conversationpage.h"
#include "filetransferpanel.h"
#include "linecipher.h"
#include "fakedialogs.h"
#include "helpunit.h"
#include "pagewriter.h"
#include "xkeys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

class ChatKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and again before each data row, so each row gets a fresh
    // window with a fresh script.
    void init();
    void cleanup();

    void typingGoesToTheEntry();
    void altAndALetterOpensEachMenu_data();
    void altAndALetterOpensEachMenu();
    void altAloneLeadsIntoTheMenus();
    void menuLettersReachTheSettingsCommands_data();
    void menuLettersReachTheSettingsCommands();
    void clearAndUndoFromTheMenus();
    void helpAndMyIpOpenFromTheMenuAndCloseWithEscape_data();
    void helpAndMyIpOpenFromTheMenuAndCloseWithEscape();
    void f10OpensTheFileMenu();
    void tabMovesBetweenTheEntryAndThePage();
    void thePageCopiesAndPassesTypingOn();
    void theMenuKeyOpensThePagesMenu();
    void returnWithNobodyConnectedKeepsTheLine();
    void aWholeConversationWithoutTheMouse();
    void escapeAndCancelLeaveEveryPrompt_data();
    void escapeAndCancelLeaveEveryPrompt();
    void closingAsksOnlyWithUnsavedLines_data();
    void closingAsksOnlyWithUnsavedLines();
    void ctrlXInTheEntryCuts();
    void theOffersLettersReachItsButtonsNotTheMenus();
    void returnInRememberedPeersClosesTheList();

private:
    // Looked up by object name on each call, so nothing has to be cleared when the window is
    // replaced between tests.
    QLineEdit *entry() const { return m_window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    ConversationPage *page() const { return m_window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QStringList promptsAsked() const;

    // Owned by the test: made in init() and deleted in cleanup().
    Tcfaboform *m_window = nullptr;
    Thelpform *m_helpForm = nullptr;
    // Borrowed: init() moves the ownership to the window. Tests that install QtUserDialogs in its
    // place script this one before the exchange and leave it alone afterwards.
    FakeDialogs *m_dialogs = nullptr;
};

namespace {
// Answers the modal dialogs that open next, one chord list each, pressed as real keys from inside
// each dialog's own event loop; how many were answered comes back through `answered`.
void answerModalsWithKeys(const QList<QStringList> &answers, int *answered)
{
    // With no answers no timer is started, so a dialog that opens against expectation stays open
    // for the test to notice. It also keeps takeFirst() below from meeting an empty list.
    if (answers.isEmpty())
        return;
    // The timer belongs to the application and not to this call, which returns before the first
    // dialog opens. It then fires inside the nested event loop of each dialog, where the test
    // function itself cannot go on.
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    // The lambda captures by value, so what it changes between ticks is held through shared
    // pointers. The QPointer turns null when a dialog is destroyed, so a later dialog at the same
    // address is not taken for the one already answered.
    auto last = std::make_shared<QPointer<QWidget>>();
    auto left = std::make_shared<QList<QStringList>>(answers);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, last, left, answered] {
        QWidget *modal = QApplication::activeModalWidget();
        // A tick does nothing until a dialog is open that has not been answered and is the active
        // window. Real key presses go to the active window, so keys sent earlier would land in the
        // chat window.
        if (!modal || modal == last->data() || !modal->isActiveWindow())
            return;
        *last = modal;
        // The dialog has been noted before its keys are pressed, so a tick that arrives in the
        // meantime cannot answer it a second time.
        XKeys::keys(left->takeFirst());
        // Written through the caller's pointer, so the variable has to live until the count
        // reaches the number of answers. The tests wait for exactly that.
        ++*answered;
        if (left->isEmpty()) {
            // After the last answer nobody presses keys any more. A prompt that comes back
            // therefore stays open and shows up as an active modal widget.
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}
} // namespace

QStringList ChatKeysTest::promptsAsked() const
{
    // Just the prompt texts, in the order asked, so that a test can compare the whole sequence at
    // once.
    QStringList asked;
    for (const FakeDialogs::Prompt &prompt : std::as_const(m_dialogs->prompts))
        asked << prompt.prompt;
    return asked;
}

void ChatKeysTest::init()
{
    // Without a way to send real keys these tests prove nothing, so they are skipped with the
    // reason instead of failing.
    if (const QString why = XKeys::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_window = new Tcfaboform;
    auto dialogs = std::make_unique<FakeDialogs>();
    // The plain pointer is taken before the move, which leaves the local unique_ptr empty.
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->setCompanionWindows(new TAboutBox(m_window), m_helpForm = new Thelpform(m_window));
    // Away from Windows, My IP address shows a window of its own.
    m_window->setWindowsMajorVersion(0);
    QVERIFY(XKeys::activate(m_window));
    // Each test relies on starting with the focus in the entry: typed text goes there, and Tab is
    // counted from there.
    QTRY_COMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::cleanup()
{
    // Deleting a null pointer does nothing, so this also holds when init() skipped before it made
    // a window.
    delete m_window;
    m_window = nullptr;
}

void ChatKeysTest::typingGoesToTheEntry()
{
    QVERIFY(XKeys::type(QStringLiteral("hello there")));
    // Key events travel through the X server and arrive some time after the call returns, so their
    // effects are awaited with QTRY macros and not compared at once.
    QTRY_COMPARE(entry()->text(), QStringLiteral("hello there"));
}

void ChatKeysTest::altAndALetterOpensEachMenu_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<QString>("menu");
    QTest::newRow("File") << "alt+f" << "File1";
    QTest::newRow("Edit") << "alt+e" << "Edit1";
    QTest::newRow("Settings") << "alt+s" << "Settings1";
    QTest::newRow("Help") << "alt+h" << "Help1";
}

// Alt+S used to type "s" into the entry: the menu titles had no letters.
void ChatKeysTest::altAndALetterOpensEachMenu()
{
    QFETCH(QString, chord);
    QFETCH(QString, menu);
    QVERIFY(XKeys::keys({chord}));
    auto *opened = m_window->findChild<QMenu *>(menu);
    QTRY_VERIFY(opened->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), opened);
    // The letter of the chord must open the menu and leave no trace in the entry.
    QCOMPARE(entry()->text(), QString());
    // The first Escape closes the menu, the second leaves the menu bar. Only then does the focus
    // return to the entry, which is checked last.
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!opened->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::altAloneLeadsIntoTheMenus()
{
    // Alt alone puts the menu bar in charge with File selected, Right moves on to Edit, and Down
    // opens it.
    QVERIFY(XKeys::keys({QStringLiteral("alt"), QStringLiteral("Right"), QStringLiteral("Down")}));
    auto *edit = m_window->findChild<QMenu *>(QStringLiteral("Edit1"));
    QTRY_VERIFY(edit->isVisible());
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!edit->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::menuLettersReachTheSettingsCommands_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("prompts");
    QTest::newRow("User name") << "u" << QStringList{"Enter a user name for this session"};
    QTest::newRow("Port") << "p" << QStringList{"Enter the port number for this session"};
    // Connect asks for the name and the port first, as neither has been set in a fresh window. The
    // unscripted prompts return their initial text, which lets the command go on to the address.
    QTest::newRow("Connect") << "c"
                             << QStringList{"Enter a user name for this session",
                                            "Enter the port number for this session",
                                            "Enter the IP address to connect to"};
}

void ChatKeysTest::menuLettersReachTheSettingsCommands()
{
    QFETCH(QString, letter);
    QFETCH(QStringList, prompts);
    QVERIFY(XKeys::keys({QStringLiteral("alt+s"), letter}));
    // Comparing the whole list checks the order too, and fails if the letter reached another
    // command with other prompts.
    QTRY_COMPARE(promptsAsked(), prompts);
}

void ChatKeysTest::clearAndUndoFromTheMenus()
{
    // Written straight to the page, so no connection is needed to have something to clear.
    AppendLine(page(), QStringLiteral("a line to keep"), LineColour::Peer);
    QVERIFY(XKeys::keys({QStringLiteral("alt+f"), QStringLiteral("c")}));
    QTRY_VERIFY(page()->document()->isEmpty());
    QVERIFY(XKeys::keys({QStringLiteral("alt+e"), QStringLiteral("u")}));
    // Clearing has to be a step the page can undo, with the text coming back exactly.
    QTRY_COMPARE(page()->toPlainText(), QStringLiteral("a line to keep"));
}

void ChatKeysTest::helpAndMyIpOpenFromTheMenuAndCloseWithEscape_data()
{
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("window");
    QTest::newRow("help by F1") << QStringList{"F1"} << "helpform";
    QTest::newRow("help by its letter") << QStringList{"alt+h", "h"} << "helpform";
    QTest::newRow("My IP address") << QStringList{"alt+h", "m"} << "AddressWindow";
}

void ChatKeysTest::helpAndMyIpOpenFromTheMenuAndCloseWithEscape()
{
    QFETCH(QStringList, open);
    QFETCH(QString, window);
    QVERIFY(XKeys::keys(open));
    QWidget *opened = nullptr;
    // The search is part of the polled condition because the window may not exist until the
    // command has run. It is found as a descendant of the chat window, by its object name.
    QTRY_VERIFY((opened = m_window->findChild<QWidget *>(window)) && opened->isVisible());
    // Being visible is not enough: Escape goes to the active window, and sent too early it would
    // reach the chat window instead.
    QTRY_VERIFY(opened->isActiveWindow());
    QVERIFY(XKeys::keys({QStringLiteral("Escape")}));
    QTRY_VERIFY(!opened->isVisible());
}

void ChatKeysTest::f10OpensTheFileMenu()
{
    QVERIFY(XKeys::keys({QStringLiteral("F10")}));
    auto *file = m_window->findChild<QMenu *>(QStringLiteral("File1"));
    QTRY_VERIFY(file->isVisible());
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!file->isVisible());
}

// Tab never left the entry, and the page could only be reached with the mouse.
void ChatKeysTest::tabMovesBetweenTheEntryAndThePage()
{
    // Entry and page are the two stops of the cycle, so a second Tab comes back to the entry, and
    // Shift+Tab goes round the same way in reverse.
    QVERIFY(XKeys::keys({QStringLiteral("Tab")}));
    QTRY_COMPARE(QApplication::focusWidget(), page());
    QVERIFY(XKeys::keys({QStringLiteral("Tab")}));
    QTRY_COMPARE(QApplication::focusWidget(), entry());
    QVERIFY(XKeys::keys({QStringLiteral("shift+Tab")}));
    QTRY_COMPARE(QApplication::focusWidget(), page());
    QVERIFY(XKeys::keys({QStringLiteral("shift+Tab")}));
    QTRY_COMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::thePageCopiesAndPassesTypingOn()
{
    AppendLine(page(), QStringLiteral("Bob: a line to copy"), LineColour::Peer);
    // The draft is left in the entry on purpose: what is typed later on the page must be added to
    // it and not replace it.
    QVERIFY(XKeys::type(QStringLiteral("draft ")));
    // With the focus on the page, Ctrl+A and Ctrl+C act on the conversation and not on the draft,
    // as the clipboard shows.
    QVERIFY(XKeys::keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}));
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("Bob: a line to copy"));
    QCOMPARE(QApplication::focusWidget(), page());
    QVERIFY(XKeys::type(QStringLiteral("goes on")));
    // "draft " and "goes on" join into one line, so the first letter typed on the page is passed
    // on too, and the entry's text is not selected when it takes the focus.
    QTRY_COMPARE(entry()->text(), QStringLiteral("draft goes on"));
    QCOMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::theMenuKeyOpensThePagesMenu()
{
    auto *popup = m_window->findChild<QMenu *>(QStringLiteral("PopupMenu"));
    AppendLine(page(), QStringLiteral("Bob: hello"), LineColour::Peer);
    QVERIFY(XKeys::keys({QStringLiteral("Tab"), QStringLiteral("Menu")}));
    QTRY_VERIFY(popup->isVisible());
    // Select All, by its letter; then Copy from the menu again.
    QVERIFY(XKeys::keys({QStringLiteral("a")}));
    // The menu must be gone before the Menu key is pressed again, or that key would go to the open
    // popup.
    QTRY_VERIFY(!popup->isVisible());
    QVERIFY(XKeys::keys({QStringLiteral("Menu"), QStringLiteral("c")}));
    // The selection made through the first menu has to survive opening the second, or Copy would
    // have nothing to take.
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("Bob: hello"));
}

void ChatKeysTest::returnWithNobodyConnectedKeepsTheLine()
{
    QVERIFY(XKeys::type(QStringLiteral("nobody hears this")));
    QVERIFY(XKeys::keys({QStringLiteral("Return")}));
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Not connected: nothing was sent."));
    // The line stays in the entry, so it can be sent again once somebody is connected.
    QCOMPARE(entry()->text(), QStringLiteral("nobody hears this"));
}

// Host, join, talk both ways, save and leave, with keys alone.
void ChatKeysTest::aWholeConversationWithoutTheMouse()
{
    // Listening without a port number makes the system pick a free one. The probe is closed before
    // the window listens, because two listeners cannot share the port.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Ann"));
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), port);
    QVERIFY(XKeys::keys({QStringLiteral("alt+s"), QStringLiteral("l")}));
    QTRY_COMPARE(m_window->statusText(), QStringLiteral("Listening . . ."));

    // The second window lives in the same process and is served by the same event loop, so waiting
    // on one side also lets the other side work.
    Tcfaboform guest;
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs *guestDialogs = dialogs.get();
    guest.setDialogs(std::move(dialogs));
    guestDialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Bob"));
    guestDialogs->answer(QStringLiteral("Enter the port number for this session"), port);
    // The address prompt is scripted by its text like the others, since chooseAddress() in
    // FakeDialogs hands the question on to inputQuery().
    guestDialogs->answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
    // Keys go to whichever window is active, so the test has to activate the right one each time
    // it changes sides.
    QVERIFY(XKeys::activate(&guest));
    QVERIFY(XKeys::keys({QStringLiteral("alt+s"), QStringLiteral("c")}));
    QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));
    QTRY_COMPARE(guest.statusText(), QStringLiteral("Connected to: 127.0.0.1"));

    QVERIFY(XKeys::type(QStringLiteral("hello Ann")));
    QVERIFY(XKeys::keys({QStringLiteral("Return")}));
    // Read from the other side's page: the line has been through the connection and carries the
    // sender's name.
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: hello Ann"));

    QVERIFY(XKeys::activate(m_window));
    QVERIFY(XKeys::type(QStringLiteral("hi Bob")));
    QVERIFY(XKeys::keys({QStringLiteral("Return")}));
    auto *guestPage = guest.findChild<ConversationPage *>(QStringLiteral("Page"));
    QTRY_COMPARE(guestPage->document()->lastBlock().text(), QStringLiteral("Ann: hi Bob"));

    const QString log = folder.filePath(QStringLiteral("talk.cfl"));
    // Set before Ctrl+S, because the fake save dialog returns its answer as soon as it is asked.
    m_dialogs->saveAnswer = log;
    QVERIFY(XKeys::keys({QStringLiteral("ctrl+s")}));
    QTRY_VERIFY(QFileInfo::exists(log));

    QVERIFY(XKeys::activate(&guest));
    QVERIFY(XKeys::keys({QStringLiteral("alt+s"), QStringLiteral("d")}));
    QTRY_COMPARE(guest.statusText(), QStringLiteral("Disconnected"));
    // The two sides end with different notes: the one left behind names who disconnected, the one
    // that left says so of itself.
    QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("127.0.0.1 disconnected."));
    QCOMPARE(guestPage->document()->lastBlock().text(), QStringLiteral("You disconnected from 127.0.0.1."));
}

void ChatKeysTest::escapeAndCancelLeaveEveryPrompt_data()
{
    QTest::addColumn<QStringList>("command");
    // One inner list for each dialog, in the order they open, holding the chords pressed in that
    // dialog.
    QTest::addColumn<QList<QStringList>>("answers");
    const QStringList escape{QStringLiteral("Escape")};
    // From the text field: Tab to OK, Tab to Cancel, Space presses it.
    const QStringList cancel{QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")};
    const QStringList ok{QStringLiteral("Return")};
    const QStringList name{QStringLiteral("alt+s"), QStringLiteral("u")};
    const QStringList port{QStringLiteral("alt+s"), QStringLiteral("p")};
    const QStringList listen{QStringLiteral("alt+s"), QStringLiteral("l")};
    const QStringList connect{QStringLiteral("alt+s"), QStringLiteral("c")};
    QTest::newRow("User name, Escape") << name << QList<QStringList>{escape};
    QTest::newRow("User name, Cancel") << name << QList<QStringList>{cancel};
    QTest::newRow("Port, Escape") << port << QList<QStringList>{escape};
    QTest::newRow("Listen, Escape at the name") << listen << QList<QStringList>{escape};
    // Listen asks for the name and then the port: Return accepts the name as offered and Escape
    // leaves at the port, so two dialogs are answered.
    QTest::newRow("Listen, Escape at the port") << listen << QList<QStringList>{ok, escape};
    QTest::newRow("Listen, Cancel at the port") << listen << QList<QStringList>{ok, cancel};
    QTest::newRow("Connect, Escape at the port") << connect << QList<QStringList>{ok, escape};
    // The address comes third, after name and port, so two accepted prompts go before the Escape.
    QTest::newRow("Connect, Escape at the address") << connect << QList<QStringList>{ok, ok, escape};
}

// The prompts used to come back after Escape, or Listen went on at 6767; now nothing happens.
void ChatKeysTest::escapeAndCancelLeaveEveryPrompt()
{
    QFETCH(QStringList, command);
    QFETCH(QList<QStringList>, answers);
    // The real dialogs replace the scripted ones, because the keys need actual modal windows to
    // act on.
    m_window->setDialogs(std::make_unique<QtUserDialogs>());
    int answered = 0;
    // Started before the command, so that the timer is already running when the first dialog opens
    // its own event loop.
    answerModalsWithKeys(answers, &answered);
    QVERIFY(XKeys::keys(command));
    QTRY_COMPARE(answered, int(answers.size()));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    // No prompt comes back.
    QTest::qWait(300);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // The name stays at its default in the rows that accept its prompt too, since Return there
    // confirms the text already offered.
    QCOMPARE(m_window->sessionUserName(), QStringLiteral("User"));
    // A port of 0 means none was taken over, also where the prompt for it was the last one shown.
    QCOMPARE(m_window->session()->port(), 0);
    QVERIFY(!m_window->session()->isActive());
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(page()->document()->isEmpty());
}

void ChatKeysTest::closingAsksOnlyWithUnsavedLines_data()
{
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<QList<QStringList>>("answers");
    QTest::addColumn<bool>("closes");
    // No answers means no timer, so a question that came up here would stay open, the window would
    // stay visible, and the row would fail.
    QTest::newRow("nothing to lose") << false << QList<QStringList>() << true;
    QTest::newRow("unsaved, Escape") << true << QList<QStringList>{{QStringLiteral("Escape")}} << false;
    QTest::newRow("unsaved, Discard") << true << QList<QStringList>{{QStringLiteral("alt+d")}} << true;
}

void ChatKeysTest::closingAsksOnlyWithUnsavedLines()
{
    QFETCH(bool, unsaved);
    QFETCH(QList<QStringList>, answers);
    QFETCH(bool, closes);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    // Just the port is scripted. The name prompt keeps its initial text, which is enough to
    // listen.
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), port);
    m_window->Listen1Click();
    // A bare socket plays the peer. It sends nothing by itself, so the first row has a connection
    // but no line to lose, and must close without a question.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port.toUShort());
    QTRY_COMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));
    if (unsaved) {
        peer.write(EncipherText("Bob: do not lose me"));
        QTRY_COMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: do not lose me"));
    }
    // Exchanged after the connection is made: Listen1Click() above needed the scripted port.
    m_window->setDialogs(std::make_unique<QtUserDialogs>());
    int answered = 0;
    answerModalsWithKeys(answers, &answered);
    QVERIFY(XKeys::keys({QStringLiteral("alt+f"), QStringLiteral("x")}));
    QTRY_COMPARE(answered, int(answers.size()));
    if (closes) {
        // The window is still read after it has closed, so closing may hide it but must not delete
        // it. cleanup() does that.
        QTRY_VERIFY(!m_window->isVisible());
    } else {
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        // Gives a close that comes late the time to happen, before the window is checked to be
        // still there.
        QTest::qWait(200);
        QVERIFY(m_window->isVisible());
        QCOMPARE(page()->document()->lastBlock().text(), QStringLiteral("Bob: do not lose me"));
        // Escape must leave the connection untouched as well as the page.
        QCOMPARE(m_window->statusText(), QStringLiteral("Connected from: 127.0.0.1"));
    }
}

// Ctrl+X used to clear the whole page.
void ChatKeysTest::ctrlXInTheEntryCuts()
{
    // The line on the page is there to show that cutting in the entry does not reach it.
    AppendLine(page(), QStringLiteral("Bob: stays"), LineColour::Peer);
    QVERIFY(XKeys::type(QStringLiteral("cut me")));
    QTRY_COMPARE(entry()->text(), QStringLiteral("cut me"));
    QVERIFY(XKeys::keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+x")}));
    QTRY_COMPARE(entry()->text(), QString());
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("cut me"));
    QCOMPARE(page()->toPlainText(), QStringLiteral("Bob: stays"));
    // Clearing the page has a chord of its own, Ctrl+L, checked here from the entry.
    QVERIFY(XKeys::keys({QStringLiteral("ctrl+l")}));
    QTRY_VERIFY(page()->document()->isEmpty());
}

// Alt+S on an offer opened the Settings menu; the offer's Save... now has its own letter.
void ChatKeysTest::theOffersLettersReachItsButtonsNotTheMenus()
{
    FileEvent offer;
    offer.kind = FileEvent::Kind::Offered;
    offer.direction = FileEvent::Direction::Incoming;
    offer.id = 1;
    offer.name = QStringLiteral("notes.txt");
    offer.size = 10;
    offer.note = QStringLiteral("The peer offers notes.txt (10 bytes).");
    // The offer is announced by emitting the session's signal directly, so no peer, connection or
    // file is needed for the panel to appear.
    Q_EMIT m_window->session()->fileEvent(offer);
    auto *panel = m_window->findChild<FileTransferPanel *>();
    QTRY_VERIFY(panel->isVisible());
    auto *save = panel->findChild<QPushButton *>(QStringLiteral("SaveFile"));
    auto *decline = panel->findChild<QPushButton *>(QStringLiteral("DeclineFile"));
    // The spies count clicks on the buttons themselves, whatever the window then does with an
    // offer whose id belongs to no transfer.
    QSignalSpy saved(save, &QPushButton::clicked);
    QSignalSpy declined(decline, &QPushButton::clicked);
    QVERIFY(XKeys::keys({QStringLiteral("alt+v")}));
    QTRY_COMPARE(saved.size(), 1);
    // This presses the second button of the same offer, so the panel must still take keys after
    // Save was pressed. No place for the file is scripted, and FakeDialogs answers such a question
    // with Cancel.
    QVERIFY(XKeys::keys({QStringLiteral("alt+d")}));
    QTRY_COMPARE(declined.size(), 1);
    auto *settings = m_window->findChild<QMenu *>(QStringLiteral("Settings1"));
    // With the offer still in use as the last thing shown, Alt+S must lead to the Settings menu.
    // The final count of one click proves that it did not press Save as well.
    QVERIFY(XKeys::keys({QStringLiteral("alt+s")}));
    QTRY_VERIFY(settings->isVisible());
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!settings->isVisible());
    QCOMPARE(saved.size(), 1);
}

// Return in the list of remembered peers forgot the chosen one at once; now it closes the list.
void ChatKeysTest::returnInRememberedPeersClosesTheList()
{
    QVERIFY(XKeys::keys({QStringLiteral("alt+s"), QStringLiteral("r")}));
    QDialog *peers = nullptr;
    // The dialog is searched for again at each poll, and has to be the active window before Return
    // is pressed, or the key would go to the chat window.
    QTRY_VERIFY((peers = m_window->findChild<QDialog *>(QStringLiteral("RememberedPeers"))) && peers->isActiveWindow());
    QVERIFY(XKeys::keys({QStringLiteral("Return")}));
    QTRY_VERIFY(!peers->isVisible());
    // FakeDialogs records the text of each question put through confirm(), so an empty list shows
    // that Return did not lead to one.
    QVERIFY(m_dialogs->confirmations.isEmpty());
}

// These tests need a full QApplication with widgets and a platform window system, since focus,
// menus and active windows are what they check.
QTEST_MAIN(ChatKeysTest)
#include "tst_chatkeys.moc"
