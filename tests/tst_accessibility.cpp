// What a screen reader gets through the chat window's accessibility interfaces: the names of the
// tool bar and its buttons, the buttons' actions, and the status changes.
#include "cfabounit.h"
#include "chatwindowfixture.h"
#include "linecipher.h"
#include "peerlinewriter.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QToolBar>
#include <QToolButton>

namespace {

// Every accessibility event, as (object, event type), the way a screen reader hears them.
QList<std::pair<QObject *, QAccessible::Event>> heard;
void hear(QAccessibleEvent *event)
{
    heard.append({event->object(), event->type()});
}

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void chatToolBarIsNotNamedAfterTheUser();
    void chatToolButtonsRunTheirCommands_data();
    void chatToolButtonsRunTheirCommands();
    void absentToggleActionDoesWhatAClickDoes_data();
    void absentToggleActionDoesWhatAClickDoes();
    void statusChangesAreAnnounced();
    void aReadOfManyLinesIsOneChangeOfThePage_data();
    void aReadOfManyLinesIsOneChangeOfThePage();
    void whileAssistiveTechnologyListensAFloodChangesThePageTenTimesASecond_data();
    void whileAssistiveTechnologyListensAFloodChangesThePageTenTimesASecond();

private:
    QToolButton *chatButton(const char *name) const
    {
        return m_chat->findChild<QToolButton *>(QLatin1String(name));
    }
    quint16 hostOnAFreePort();

    std::unique_ptr<ChatWindowSide> m_side;
    Tcfaboform *m_chat = nullptr;
    FakeDialogs *m_dialogs = nullptr;
};

void AccessibilityTest::initTestCase()
{
    QAccessible::installUpdateHandler(hear);
    QAccessible::setActive(true);
}

void AccessibilityTest::init()
{
    heard.clear();
    m_side = std::make_unique<ChatWindowSide>();
    m_chat = m_side->window.get();
    m_dialogs = m_side->dialogs;
    QVERIFY(QTest::qWaitForWindowExposed(m_chat));
}

void AccessibilityTest::cleanup()
{
    m_side.reset();
    m_chat = nullptr;
}

quint16 AccessibilityTest::hostOnAFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    m_dialogs->answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
    return port;
}

// The tool bar's title holds the session user name; announced, it would say "User".
void AccessibilityTest::chatToolBarIsNotNamedAfterTheUser()
{
    auto *toolBar = m_chat->findChild<QToolBar *>(QStringLiteral("ToolBar"));
    QAccessibleInterface *bar = accessible(toolBar);
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::ToolBar);
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Tool bar"));

    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Ann"));
    m_chat->Name1Click();
    QCOMPARE(m_chat->sessionUserName(), QStringLiteral("Ann"));
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Tool bar"));
    for (int i = 0; i < bar->childCount(); ++i)
        QVERIFY(!bar->child(i)->text(QAccessible::Name).contains(QLatin1String("Ann")));
}

void AccessibilityTest::chatToolButtonsRunTheirCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("statusAfter");
    QTest::addColumn<QString>("lastPrompt");
    QTest::newRow("Listen") << "ToolButton4" << "Listen" << "Listening . . ."
                            << "Enter the port number for this session";
    QTest::newRow("Connect") << "ToolButton6" << "Connect" << QString() << "Enter the IP address to connect to";
    QTest::newRow("Disconnect") << "ToolButton8" << "Disconnect" << "Disconnected" << QString();
}

void AccessibilityTest::chatToolButtonsRunTheirCommands()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, statusAfter);
    QFETCH(QString, lastPrompt);
    hostOnAFreePort();
    QAccessibleInterface *iface = accessible(m_chat->findChild<QToolButton *>(button));
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    actions->doAction(QAccessibleActionInterface::pressAction());
    if (!lastPrompt.isEmpty()) {
        QTRY_VERIFY(!m_dialogs->prompts.isEmpty());
        QTRY_COMPARE(m_dialogs->prompts.last().prompt, lastPrompt);
    }
    QTRY_COMPARE(m_chat->statusText(), statusAfter);
}

void AccessibilityTest::absentToggleActionDoesWhatAClickDoes_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::addColumn<bool>("byClick");
    QTest::newRow("offline, Toggle action") << false << false;
    QTest::newRow("hosting, Toggle action") << true << false;
    QTest::newRow("hosting, click") << true << true;
}

// Offline the button pops back up; hosting, each change writes its note, once.
void AccessibilityTest::absentToggleActionDoesWhatAClickDoes()
{
    QFETCH(bool, hosting);
    QFETCH(bool, byClick);
    if (hosting) {
        hostOnAFreePort();
        m_chat->Listen1Click();
        QCOMPARE(m_chat->statusText(), QStringLiteral("Listening . . ."));
    }
    QToolButton *absent = chatButton("ToolButton2");
    QAccessibleInterface *iface = accessible(absent);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Absent"));
    QVERIFY(iface->state().checkable);
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    auto press = [&] {
        if (byClick)
            QTest::mouseClick(absent, Qt::LeftButton);
        else
            actions->doAction(QAccessibleActionInterface::toggleAction());
    };
    const QTextDocument *page = m_chat->findChild<QPlainTextEdit *>(QStringLiteral("Page"))->document();

    press();
    if (!hosting) {
        QVERIFY(!absent->isChecked());
        QVERIFY(!iface->state().checked);
        QVERIFY(page->isEmpty());
        return;
    }
    QVERIFY(absent->isChecked());
    QVERIFY(iface->state().checked);
    QCOMPARE(page->toPlainText(), QStringLiteral("User marked absent"));
    press();
    QVERIFY(!absent->isChecked());
    QCOMPARE(page->toPlainText(), QStringLiteral("User marked absent\nUser returned"));
}

// The status panel is named "Status" and describes the connection state; each change is sent as
// a description change. Without an assistive technology on the bus Qt delivers no events, so the
// events are checked only where accessibility is active.
void AccessibilityTest::statusChangesAreAnnounced()
{
    auto *status = m_chat->findChild<QLabel *>(QStringLiteral("StatusPanel"));
    QAccessibleInterface *iface = accessible(status);
    QVERIFY(iface);
    heard.clear();
    m_chat->Disconnect1Click();
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Status"));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Disconnected"));
    if (QAccessible::isActive()) {
        QVERIFY(std::any_of(heard.cbegin(), heard.cend(), [status](const auto &event) {
            return event.first == status && event.second == QAccessible::DescriptionChanged;
        }));
    }
}

void AccessibilityTest::aReadOfManyLinesIsOneChangeOfThePage_data()
{
    QTest::addColumn<int>("lines");
    QTest::newRow("one line") << 1;
    QTest::newRow("ten lines") << 10;
    QTest::newRow("two hundred lines") << 200;
}

// A screen reader handles every event of the page before it answers a status read: a peer that
// floods must not turn each of its lines into events of their own. Each change of the page's text
// is one text event for assistive technology, each move of its scroll bar one value event (counted
// here from the page's own signals, which hold also where no assistive technology listens).
void AccessibilityTest::aReadOfManyLinesIsOneChangeOfThePage()
{
    QFETCH(int, lines);
    m_dialogs->answer(QStringLiteral("Enter a user name for this session"), QStringLiteral("Ann"));
    const quint16 port = hostOnAFreePort();
    m_chat->Listen1Click();
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QTRY_VERIFY(m_chat->statusText().startsWith(QLatin1String("Connected from")));

    auto *page = m_chat->findChild<QPlainTextEdit *>(QStringLiteral("Page"));
    QByteArray wire;
    for (int i = 0; i < lines; ++i)
        wire += EncipherText("Bob: line " + QByteArray::number(i) + " in one read");
    QSignalSpy textChanges(page->document(), &QTextDocument::contentsChange);
    QSignalSpy scrollMoves(page->verticalScrollBar(), &QScrollBar::valueChanged);
    peer.write(wire); // 6 KiB at most: one segment on the loopback, one read
    QTRY_COMPARE(page->document()->lastBlock().text(), QStringLiteral("Bob: line %1 in one read").arg(lines - 1));
    // The lines, below the note that the conversation began.
    QCOMPARE(page->document()->blockCount(), lines + 1);
    QCOMPARE(textChanges.size(), 1);
    QVERIFY2(scrollMoves.size() <= 1, qPrintable(QString::number(scrollMoves.size())));
    if (QAccessible::isActive()) {
        QVERIFY(std::count_if(heard.cbegin(), heard.cend(), [page](const auto &event) {
                    return event.first == page && event.second == QAccessible::TextInserted;
                }) <= 1);
    }
}

void AccessibilityTest::whileAssistiveTechnologyListensAFloodChangesThePageTenTimesASecond_data()
{
    QTest::addColumn<bool>("listens");
    QTest::newRow("assistive technology listens") << true;
    QTest::newRow("no one listens") << false;
}

// Reads that follow each other within the interval are drawn together; the first line after a
// quiet time, and everything when no one listens, is drawn at once. Whatever waits is drawn
// before anything else, and never more than the limit waits.
void AccessibilityTest::whileAssistiveTechnologyListensAFloodChangesThePageTenTimesASecond()
{
    QFETCH(bool, listens);
    QPlainTextEdit page;
    PeerLineWriter lines(&page, [listens] { return listens; });
    QSignalSpy changes(page.document(), &QTextDocument::contentsChange);
    const auto read = [&lines](qint64 line, const QString &text) {
        lines.beginRead();
        lines.show(line, text);
        lines.endRead();
    };
    read(0, QStringLiteral("Bob: first"));
    QCOMPARE(page.document()->lastBlock().text(), QStringLiteral("Bob: first"));
    QCOMPARE(changes.size(), 1);

    read(1, QStringLiteral("Bob: sec"));
    read(1, QStringLiteral("Bob: second"));
    read(2, QStringLiteral("Bob: third"));
    if (listens) {
        QCOMPARE(page.document()->blockCount(), 1);
        QTRY_COMPARE(page.document()->blockCount(), 3);
        QCOMPARE(changes.size(), 2);
    } else {
        QCOMPARE(page.document()->blockCount(), 3);
        QCOMPARE(changes.size(), 4);
    }
    QCOMPARE(page.document()->toPlainText(), QStringLiteral("Bob: first\nBob: second\nBob: third"));

    // At the limit, what waits is drawn at once; a flush draws it before anything else.
    read(3, QStringLiteral("Bob: ") + QString(PeerLineWriter::GatherLimitChars - 5, QLatin1Char('x')));
    QVERIFY(page.document()->blockCount() > 3); // a long line is held in slices
    QVERIFY(page.document()->lastBlock().text().endsWith(QLatin1Char('x')));
    read(4, QStringLiteral("Bob: last"));
    lines.flush();
    QCOMPARE(page.document()->lastBlock().text(), QStringLiteral("Bob: last"));
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
