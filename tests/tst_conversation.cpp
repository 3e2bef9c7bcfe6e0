// Two chat windows in one process, and raw TCP peers, talking over 127.0.0.1.
#include "cfabounit.h"
#include "clientsocket.h"
#include "conversationpage.h"
#include "fakedialogs.h"
#include "linecipher.h"
#include "notices.h"
#include "serversocket.h"
#include "wavesound.h"
#include "windows1252.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <memory>

#include <sys/socket.h>

namespace {

const QString NamePrompt = QStringLiteral("Enter a user name for this session");
const QString PortPrompt = QStringLiteral("Enter the port number for this session");
const QString AddressPrompt = QStringLiteral("Enter the IP address to connect to");
const QColor Green(0, 128, 0);
const QColor Blue(0, 0, 255);
const QColor Grey(128, 128, 128);

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any))
        return 0;
    return probe.serverPort();
}

QString plainOf(const QByteArray &wire)
{
    return Windows1252::toUnicode(DecipherText(wire));
}

// One chat program: its window and the scripted answers to its prompts.
struct Side
{
    std::unique_ptr<Tcfaboform> window;
    FakeDialogs *dialogs = nullptr;

    Side()
        : window(std::make_unique<Tcfaboform>())
    {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window->setDialogs(std::move(fake));
        window->show();
    }

    ConversationPage *page() const { return window->findChild<ConversationPage *>(QStringLiteral("Page")); }
    QLineEdit *entry() const { return window->findChild<QLineEdit *>(QStringLiteral("Entry")); }
    ServerSocket *server() const { return window->findChild<ServerSocket *>(QStringLiteral("ServerSocket")); }
    ClientSocket *client() const { return window->findChild<ClientSocket *>(QStringLiteral("ClientSocket")); }
    QToolButton *absent() const { return window->findChild<QToolButton *>(QStringLiteral("ToolButton2")); }
    WaveSound *sound() const { return window->findChild<WaveSound *>(QStringLiteral("Soundwave")); }
    QString status() const { return window->statusText(); }

    void listen(const QString &name, quint16 port)
    {
        dialogs->answer(NamePrompt, name);
        dialogs->answer(PortPrompt, QString::number(port));
        window->findChild<QToolButton *>(QStringLiteral("ToolButton4"))->click();
    }
    void join(const QString &name, quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
    {
        dialogs->answer(NamePrompt, name);
        dialogs->answer(PortPrompt, QString::number(port));
        dialogs->answer(AddressPrompt, host);
        window->findChild<QToolButton *>(QStringLiteral("ToolButton6"))->click();
    }
    void say(const QString &text)
    {
        entry()->setText(text);
        QTest::keyClick(entry(), Qt::Key_Return);
    }
    int lines() const { return page()->document()->isEmpty() ? 0 : page()->document()->blockCount(); }
    QString lastLine() const { return page()->document()->lastBlock().text(); }
    QColor lastColour() const
    {
        const QTextBlock block = page()->document()->lastBlock();
        return block.charFormat().foreground().color().isValid() && block.begin() != block.end()
                   ? block.begin().fragment().charFormat().foreground().color()
                   : block.charFormat().foreground().color();
    }
    QStringList linesIn(const QColor &colour) const
    {
        QStringList found;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next()) {
            const QColor blockColour = block.begin() != block.end()
                                           ? block.begin().fragment().charFormat().foreground().color()
                                           : block.charFormat().foreground().color();
            if (blockColour == colour)
                found << block.text();
        }
        return found;
    }
};

// A raw peer that keeps everything it receives.
struct RawPeer
{
    QTcpSocket socket;
    QByteArray received;

    explicit RawPeer(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

} // namespace

class ConversationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesGoBothWaysInTheirColours();
    void aSecondCallerGetsTheBusyNoticeAndIsTurnedAway();
    void aBurstOfCallersIsDiscardedInOneNote();
    void anAbsentHostGreetsTheNextPeerWithTheAbsentNotice();
    void absentWhileJoinedPopsBackUp();
    void thePeerLeavingReturnsTheHostToListening_data();
    void thePeerLeavingReturnsTheHostToListening();
    void theHostLeavingDisconnectsThePeer_data();
    void theHostLeavingDisconnectsThePeer();
    void aRefusedAttemptLeavesANoteAndDisconnected();
    void connectIsRefusedWhileJoined();
    void listenWhileJoinedListensOnTheJoiningPort();
    void disconnectCancelsAPendingAttempt();
    void hostileBytesShowOnlyMembersAndNoMarkup();
    void aStormOfCallersLeavesTheConversationIntact();
    void aPeerResetDoesNotLeaveTheHostBusy();
};

void ConversationTest::linesGoBothWaysInTheirColours()
{
    const quint16 port = freePort();
    Side host;
    Side guest;
    QSignalSpy welcomes(host.sound(), &WaveSound::playRequested);
    host.listen(QStringLiteral("Ann"), port);
    QCOMPARE(host.status(), QStringLiteral("Listening . . ."));
    QVERIFY(host.window->findChild<QAction *>(QStringLiteral("Listen1"))->isChecked());

    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QCOMPARE(welcomes.size(), 1);

    guest.say(QStringLiteral("hello"));
    QCOMPARE(guest.lastLine(), QStringLiteral("hello"));
    QCOMPARE(guest.lastColour(), Green);
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: hello"));
    QCOMPARE(host.lastColour(), Blue);

    host.say(QStringLiteral("hi Bob, ça va? 5€"));
    QTRY_COMPARE(guest.lastLine(), QStringLiteral("Ann: hi Bob, ça va? 5€"));
    QCOMPARE(guest.lastColour(), Blue);

    // Characters outside the character set stay in the echo and never reach the peer.
    guest.say(QStringLiteral("grüße"));
    QCOMPARE(guest.lastLine(), QStringLiteral("grüße"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: gre"));

    // The announcement goes out under the old name, the next line under the new one.
    guest.dialogs->answer(NamePrompt, QStringLiteral("Robert"));
    guest.entry()->setText(QStringLiteral("typed but replaced"));
    guest.window->Name1Click();
    QCOMPARE(guest.lastLine(), QStringLiteral("Changed name to Robert"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: Changed name to Robert"));
    guest.say(QStringLiteral("me again"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Robert: me again"));

    QCOMPARE(host.linesIn(Grey), QStringList());
    QCOMPARE(guest.linesIn(Grey), QStringList());
    QCOMPARE(welcomes.size(), 1);
}

void ConversationTest::aSecondCallerGetsTheBusyNoticeAndIsTurnedAway()
{
    const quint16 port = freePort();
    Side host;
    Side guest;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QSignalSpy welcomes(host.sound(), &WaveSound::playRequested);

    // The busy notice must reach the caller before it sees the connection end.
    RawPeer intruder(port);
    QTRY_COMPARE(intruder.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(intruder.received, BusyNotice());
    QCOMPARE(host.linesIn(Grey), QStringList{QStringLiteral("Discarded connection attempt from127.0.0.1")});
    QCOMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QCOMPARE(welcomes.size(), 0);
    QTRY_COMPARE(host.server()->activeConnections(), 1);

    guest.say(QStringLiteral("still here"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: still here"));
    host.say(QStringLiteral("good"));
    QTRY_COMPARE(guest.lastLine(), QStringLiteral("Ann: good"));

    // A second caller that is a chat program shows the notice as a line from the host.
    Side second;
    second.join(QStringLiteral("Cy"), port);
    QTRY_COMPARE(second.status(), QStringLiteral("Disconnected"));
    QCOMPARE(second.linesIn(Blue), QStringList{plainOf(BusyNotice())});
    QCOMPARE(second.linesIn(Grey), QStringList());
}

void ConversationTest::aBurstOfCallersIsDiscardedInOneNote()
{
    const quint16 port = freePort();
    Side host;
    host.listen(QStringLiteral("Ann"), port);
    RawPeer peer(port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));

    std::vector<std::unique_ptr<RawPeer>> burst;
    for (int i = 0; i < 6; ++i)
        burst.push_back(std::make_unique<RawPeer>(port));
    for (const auto &caller : burst) {
        QTRY_COMPARE(caller->socket.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(BusyNotice().startsWith(caller->received));
    }
    QTRY_COMPARE(host.server()->activeConnections(), 1);
    QCOMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(peer.received.isEmpty());
    const QStringList notes = host.linesIn(Grey);
    QVERIFY(!notes.isEmpty());
    for (const QString &note : notes)
        QVERIFY2(note == QStringLiteral("Discarded multiple connection attempts")
                     || note == QStringLiteral("Discarded connection attempt from127.0.0.1"),
                 qPrintable(note));
}

void ConversationTest::anAbsentHostGreetsTheNextPeerWithTheAbsentNotice()
{
    const quint16 port = freePort();
    Side host;
    host.listen(QStringLiteral("Ann"), port);
    host.absent()->click();
    QVERIFY(host.absent()->isChecked());
    QCOMPARE(host.lastLine(), QStringLiteral("User marked absent"));
    QCOMPARE(host.lastColour(), Grey);

    RawPeer peer(port);
    QTRY_COMPARE(peer.received.size(), AbsentNotice().size());
    QCOMPARE(peer.received, AbsentNotice());
    QCOMPARE(AbsentNotice().size(), 36);

    // Pressed during a conversation it stays down and applies to the next peer.
    peer.socket.disconnectFromHost();
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    Side guest;
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.linesIn(Blue), QStringList{plainOf(AbsentNotice())});

    host.absent()->click();
    QVERIFY(!host.absent()->isChecked());
    QCOMPARE(host.lastLine(), QStringLiteral("User returned"));
    host.absent()->click();
    QVERIFY(host.absent()->isChecked());
    QCOMPARE(host.lastLine(), QStringLiteral("User marked absent"));
}

void ConversationTest::absentWhileJoinedPopsBackUp()
{
    const quint16 port = freePort();
    Side host;
    Side guest;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    guest.absent()->click();
    QVERIFY(!guest.absent()->isChecked());
    QCOMPARE(guest.lines(), 0);
}

void ConversationTest::thePeerLeavingReturnsTheHostToListening_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("peer disconnects") << 0;
    QTest::newRow("peer closes its window") << 1;
    QTest::newRow("peer listens instead") << 2;
}

void ConversationTest::thePeerLeavingReturnsTheHostToListening()
{
    QFETCH(int, how);
    const quint16 port = freePort();
    Side host;
    auto guest = std::make_unique<Side>();
    host.listen(QStringLiteral("Ann"), port);
    guest->join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));

    if (how == 0) {
        guest->window->Disconnect1Click();
        QCOMPARE(guest->status(), QStringLiteral("Disconnected"));
    } else if (how == 1) {
        guest->window->close();
        guest.reset();
    } else {
        guest->dialogs->answer(NamePrompt, QStringLiteral("Bob"));
        guest->window->findChild<QAction *>(QStringLiteral("Listen1"))->trigger();
        // The port cannot change while joined, so the guest tries the host's own port, which is
        // taken here: the joined connection is closed before listening fails.
        QCOMPARE(guest->dialogs->messages, QStringList{QStringLiteral("Please disconnect before changing ports.")});
        QCOMPARE(guest->dialogs->errors.size(), 1);
        QCOMPARE(guest->status(), QStringLiteral("Disconnected"));
    }
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    QTRY_COMPARE(host.server()->activeConnections(), 0);

    QSignalSpy welcomes(host.sound(), &WaveSound::playRequested);
    Side next;
    next.join(QStringLiteral("Cy"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QCOMPARE(welcomes.size(), 1);
    next.say(QStringLiteral("hi"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Cy: hi"));
}

void ConversationTest::theHostLeavingDisconnectsThePeer_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("host disconnects") << 0;
    QTest::newRow("host stops listening") << 1;
    QTest::newRow("host closes its window") << 2;
}

void ConversationTest::theHostLeavingDisconnectsThePeer()
{
    QFETCH(int, how);
    const quint16 port = freePort();
    auto host = std::make_unique<Side>();
    Side guest;
    host->listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    QTRY_COMPARE(host->status(), QStringLiteral("Connected from: 127.0.0.1"));

    if (how == 0) {
        host->window->Disconnect1Click();
        QCOMPARE(host->status(), QStringLiteral("Disconnected"));
    } else if (how == 1) {
        host->window->Listen1Click();
        QCOMPARE(host->status(), QStringLiteral("Offline"));
        QVERIFY(!host->window->findChild<QAction *>(QStringLiteral("Listen1"))->isChecked());
    } else {
        host->window->close();
        host.reset();
    }
    QTRY_COMPARE(guest.status(), QStringLiteral("Disconnected"));
    QVERIFY(!guest.client()->isActive());
    // A host that closes normally is no error.
    QCOMPARE(guest.linesIn(Grey), QStringList());
    if (host)
        QCOMPARE(host->linesIn(Grey), QStringList());
}

void ConversationTest::aRefusedAttemptLeavesANoteAndDisconnected()
{
    const quint16 port = freePort();
    Side guest;
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.linesIn(Grey), QStringList{QStringLiteral("Error connecting to:127.0.0.1")});
    QCOMPARE(guest.status(), QStringLiteral("Disconnected"));
    QVERIFY(guest.dialogs->errors.isEmpty());
    QVERIFY(!guest.client()->isActive());

    // Connect can be used again at once.
    Side host;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
}

void ConversationTest::connectIsRefusedWhileJoined()
{
    const quint16 port = freePort();
    Side host;
    Side guest;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    const int promptsBefore = guest.dialogs->prompts.size();
    guest.window->Connect1Click();
    QCOMPARE(guest.dialogs->messages, QStringList{QStringLiteral("Please disconnect before changing address.")});
    QCOMPARE(guest.dialogs->prompts.size(), promptsBefore);
    QCOMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
}

void ConversationTest::listenWhileJoinedListensOnTheJoiningPort()
{
    // A raw host, so that the port is free again once its listener closes.
    QTcpServer rawHost;
    QVERIFY(rawHost.listen(QHostAddress::LocalHost));
    const quint16 port = rawHost.serverPort();
    Side guest;
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(rawHost.hasPendingConnections());
    QTcpSocket *accepted = rawHost.nextPendingConnection();
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    rawHost.close();

    guest.dialogs->answer(NamePrompt, QStringLiteral("Bob"));
    guest.window->Listen1Click();
    QCOMPARE(guest.status(), QStringLiteral("Listening . . ."));
    QCOMPARE(guest.server()->listeningPort(), port);
    QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
}

void ConversationTest::disconnectCancelsAPendingAttempt()
{
    const quint16 port = freePort();
    Side host;
    host.listen(QStringLiteral("Ann"), port);
    Side guest;
    guest.join(QStringLiteral("Bob"), port, QStringLiteral("localhost"));
    guest.window->Disconnect1Click();
    QCOMPARE(guest.status(), QStringLiteral("Disconnected"));

    // Let a later caller go all the way through; the cancelled attempt must not have come first.
    RawPeer later(port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QCOMPARE(host.server()->activeConnections(), 1);
    QVERIFY(later.received.isEmpty());
    QCOMPARE(guest.status(), QStringLiteral("Disconnected"));
    QVERIFY(!guest.client()->isActive());
    QCOMPARE(host.linesIn(Grey), QStringList());
}

void ConversationTest::hostileBytesShowOnlyMembersAndNoMarkup()
{
    const quint16 port = freePort();
    Side host;
    host.listen(QStringLiteral("Ann"), port);
    RawPeer hostile(port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));

    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    hostile.socket.write(everyByte);
    QTRY_VERIFY(host.lines() >= 1);
    QTRY_COMPARE(host.linesIn(Blue).join(QString()).size(), CharacterSetSize);
    for (const QString &line : host.linesIn(Blue)) {
        for (QChar c : line)
            QVERIFY2(IsMember(uchar(Windows1252::fromUnicode(QString(c)).at(0))), qPrintable(QString(c)));
    }

    const int before = host.lines();
    hostile.socket.write(EncipherText("<b>bold</b> &lt;<img src=x>"));
    QTRY_COMPARE(host.lines(), before + 1);
    QCOMPARE(host.lastLine(), QStringLiteral("<b>bold</b> &lt;<img src=x>"));
    QCOMPARE(host.lastColour(), Blue);
    QVERIFY(host.page()->document()->lastBlock().begin().fragment().charFormat().fontWeight() <= QFont::Normal);
    QVERIFY(hostile.received.isEmpty());
}

void ConversationTest::aStormOfCallersLeavesTheConversationIntact()
{
    const quint16 port = freePort();
    Side host;
    Side guest;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));

    // 200 callers, a few at a time, each closing as soon as it is connected.
    constexpr int Callers = 200;
    constexpr int InFlight = 4;
    int started = 0;
    int finished = 0;
    QByteArray strayBytes;
    std::function<void()> startCaller = [&] {
        if (started == Callers)
            return;
        ++started;
        auto *caller = new QTcpSocket(this);
        auto *received = new QByteArray;
        connect(caller, &QTcpSocket::readyRead, caller, [caller, received] { *received += caller->readAll(); });
        connect(caller, &QTcpSocket::connected, caller, [caller] { caller->disconnectFromHost(); });
        auto finish = [&, caller, received] {
            if (caller->property("done").toBool())
                return;
            caller->setProperty("done", true);
            *received += caller->readAll();
            if (!BusyNotice().startsWith(*received))
                strayBytes += *received;
            delete received;
            caller->deleteLater();
            ++finished;
            startCaller();
        };
        connect(caller, &QTcpSocket::disconnected, caller, finish);
        connect(caller, &QTcpSocket::errorOccurred, caller, [caller, finish] {
            if (caller->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
        caller->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < InFlight; ++i)
        startCaller();

    // The conversation goes on through the storm, line by line, nothing lost.
    for (int i = 0; i < 20; ++i) {
        guest.say(QStringLiteral("line %1").arg(i));
        // The host's page also gathers the notes about callers turned away.
        QTRY_COMPARE(host.linesIn(Blue).value(i), QStringLiteral("Bob: line %1").arg(i));
        host.say(QStringLiteral("reply %1").arg(i));
        QTRY_COMPARE(guest.lastLine(), QStringLiteral("Ann: reply %1").arg(i));
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished, Callers, 60000);
    QVERIFY2(strayBytes.isEmpty(), strayBytes.constData());
    QTRY_COMPARE(host.server()->activeConnections(), 1);
    QCOMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QCOMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    guest.say(QStringLiteral("after the storm"));
    QTRY_COMPARE(host.linesIn(Blue).size(), 21);
    QCOMPARE(host.linesIn(Blue).last(), QStringLiteral("Bob: after the storm"));
}

// A dead peer must never leave the host turning everyone away.
void ConversationTest::aPeerResetDoesNotLeaveTheHostBusy()
{
    const quint16 port = freePort();
    Side host;
    host.listen(QStringLiteral("Ann"), port);
    auto peer = std::make_unique<RawPeer>(port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    // Linger 0: the close becomes a reset.
    const linger resetOnClose{1, 0};
    ::setsockopt(int(peer->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    peer->socket.abort();
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    QTRY_COMPARE(host.server()->activeConnections(), 0);
    QVERIFY(host.dialogs->errors.isEmpty());

    Side next;
    next.join(QStringLiteral("Cy"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
}

QTEST_MAIN(ConversationTest)
#include "tst_conversation.moc"
