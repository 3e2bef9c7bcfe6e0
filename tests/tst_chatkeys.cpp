// The chat window from the keyboard alone, with real key events through an X server (xdotool):
// the menus' underlined letters, the commands they reach, and the windows that Escape closes.
#include "aboutunit.h"
#include "cfabounit.h"
#include "conversationpage.h"
#include "fakedialogs.h"
#include "helpunit.h"
#include "pagewriter.h"
#include "xkeys.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

class ChatKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

private:
    QLineEdit *entry() const { return m_window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    ConversationPage *page() const { return m_window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QStringList promptsAsked() const;

    Tcfaboform *m_window = nullptr;
    Thelpform *m_helpForm = nullptr;
    FakeDialogs *m_dialogs = nullptr;
};

QStringList ChatKeysTest::promptsAsked() const
{
    QStringList asked;
    for (const FakeDialogs::Prompt &prompt : std::as_const(m_dialogs->prompts))
        asked << prompt.prompt;
    return asked;
}

void ChatKeysTest::init()
{
    if (const QString why = XKeys::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_window = new Tcfaboform;
    auto dialogs = std::make_unique<FakeDialogs>();
    m_dialogs = dialogs.get();
    m_window->setDialogs(std::move(dialogs));
    m_window->setCompanionWindows(new TAboutBox(m_window), m_helpForm = new Thelpform(m_window));
    // Away from Windows, My IP address shows a window of its own.
    m_window->setWindowsMajorVersion(0);
    QVERIFY(XKeys::activate(m_window));
    QTRY_COMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void ChatKeysTest::typingGoesToTheEntry()
{
    QVERIFY(XKeys::type(QStringLiteral("hello there")));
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
    QCOMPARE(entry()->text(), QString());
    QVERIFY(XKeys::keys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!opened->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), entry());
}

void ChatKeysTest::altAloneLeadsIntoTheMenus()
{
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
    QTRY_COMPARE(promptsAsked(), prompts);
}

void ChatKeysTest::clearAndUndoFromTheMenus()
{
    AppendLine(page(), QStringLiteral("a line to keep"), LineColour::Peer);
    QVERIFY(XKeys::keys({QStringLiteral("alt+f"), QStringLiteral("c")}));
    QTRY_VERIFY(page()->document()->isEmpty());
    QVERIFY(XKeys::keys({QStringLiteral("alt+e"), QStringLiteral("u")}));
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
    QTRY_VERIFY((opened = m_window->findChild<QWidget *>(window)) && opened->isVisible());
    QTRY_VERIFY(opened->isActiveWindow());
    QVERIFY(XKeys::keys({QStringLiteral("Escape")}));
    QTRY_VERIFY(!opened->isVisible());
}

QTEST_MAIN(ChatKeysTest)
#include "tst_chatkeys.moc"
