// Two chat windows in one process, and raw TCP peers, talking over 127.0.0.1.
#include "cfabounit.h"
#include "clientsocket.h"
#include "conversationpage.h"
#include "chatwindowfixture.h"
#include "lineassembler.h"
#include "linecipher.h"
#include "notices.h"
#include "paragraphslices.h"
#include "serversocket.h"
#include "wavesound.h"
#include "windows1252.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include <sys/socket.h>

namespace {

QString plainOf(const QByteArray &wire)
{
    return Windows1252::toUnicode(DecipherText(wire));
}

// One chat program: its window and the scripted answers to its prompts. Its clock moves on a
// second each time it is read, so each read event is a line of its own, as lines from people are;
// a test that splits lines sets step to 0 and moves `now` itself.
struct Side : ChatWindowSide
{
    qint64 now = 0;
    qint64 step = 1000;

    Side() { window->setMonotonicClock([this] { return now += step; }); }

    ServerSocket *server() const { return window->findChild<ServerSocket *>(QStringLiteral("ServerSocket")); }
    ClientSocket *client() const { return window->findChild<ClientSocket *>(QStringLiteral("ClientSocket")); }
    WaveSound *sound() const { return window->findChild<WaveSound *>(QStringLiteral("Soundwave")); }
    // The grey notes that mark where a conversation begins and ends are left out of the counts
    // below, and out of linesIn(Grey): edgeNotes() has them.
    static bool isEdgeNote(const QTextBlock &block)
    {
        static const QRegularExpression edge(QStringLiteral(
            "^(Connected (to|from) .*\\.|.* disconnected\\.|The connection to .* was lost\\.|You disconnected from .*\\.)$"));
        return block.begin() != block.end() && block.begin().fragment().charFormat().foreground().color() == Grey
               && edge.match(block.text()).hasMatch();
    }
    QStringList edgeNotes() const
    {
        QStringList found;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next()) {
            if (isEdgeNote(block))
                found << block.text();
        }
        return found;
    }
    int lines() const
    {
        if (page()->document()->isEmpty())
            return 0;
        int count = 0;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next())
            count += isEdgeNote(block) ? 0 : 1;
        return count;
    }
    // Every character of the page, lines joined with nothing between them.
    QString allText() const
    {
        QString text;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next()) {
            if (!isEdgeNote(block))
                text += block.text();
        }
        return text;
    }
    qint64 characters() const { return allText().size(); }
    // Every character on the page, the edge notes' too, counted without walking the page: what a
    // test polls while a flood fills it (each block adds one separator to the document's count).
    qint64 pageCharacters() const
    {
        const QTextDocument *document = page()->document();
        return document->characterCount() - document->blockCount();
    }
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
            const QColor blockColour = colourOf(block);
            if (isEdgeNote(block))
                continue;
            // A long line is held in slices; it is still one line.
            if (ParagraphSlices::isContinuation(block) && !found.isEmpty() && blockColour == colour)
                found.last() += block.text();
            else if (blockColour == colour)
                found << block.text();
        }
        return found;
    }
};

// A raw peer that keeps everything it receives.
struct RawPeer
{
    RawPeer() = default;
    QTcpSocket socket;
    QByteArray received;

    explicit RawPeer(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

// A chat window and a raw peer connected to it, the window hosting or joined.
struct RawLink
{
    Side side;
    QTcpServer rawHost;
    RawPeer peer;
    QTcpSocket *raw = nullptr;

    explicit RawLink(bool windowHosts)
    {
        const quint16 port = freePort();
        if (windowHosts) {
            side.listen(QStringLiteral("Ann"), port);
            peer.socket.connectToHost(QHostAddress::LocalHost, port);
            QObject::connect(&peer.socket, &QTcpSocket::readyRead, &peer.socket,
                             [this] { peer.received += peer.socket.readAll(); });
            raw = &peer.socket;
        } else {
            rawHost.listen(QHostAddress::LocalHost, port);
            side.join(QStringLiteral("Ann"), port);
            if (!QTest::qWaitFor([this] { return rawHost.hasPendingConnections(); }))
                return;
            raw = rawHost.nextPendingConnection();
            QObject::connect(raw, &QTcpSocket::readyRead, raw, [this] { peer.received += raw->readAll(); });
        }
    }
    bool connected()
    {
        return raw && QTest::qWaitFor([this] { return side.status().startsWith(QLatin1String("Connected")); });
    }
};

void addRoleRows(const char *what)
{
    QTest::addRow("%s, window hosts", what) << true;
    QTest::addRow("%s, window joined", what) << false;
}

// Even-length lines, so that lines run together by TCP still decipher as they were sent.
QByteArray floodText(qsizetype size)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i) {
        QByteArray line = "Bob: flood line " + QByteArray::number(i) + " with some words in it";
        if (line.size() % 2)
            line.append('.');
        text += line;
    }
    return text;
}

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
    void aFullReadEndingInALineStartShowsWhole_data();
    void aFullReadEndingInALineStartShowsWhole();
    void aClockSetWhileConnectedApplies_data();
    void aClockSetWhileConnectedApplies();
    void aStormOfCallersLeavesTheConversationIntact();
    void aPeerResetDoesNotLeaveTheHostBusy();

    // Lines as they arrive
    void splitLinesShowWhole_data();
    void splitLinesShowWhole();
    void aLineBetweenThePartsKeepsThePositions_data();
    void aLineBetweenThePartsKeepsThePositions();
    void aFloodingPeerLeavesTheWindowResponsive_data();
    void aFloodingPeerLeavesTheWindowResponsive();
    void disconnectWorksMidFlood_data();
    void disconnectWorksMidFlood();
    void everyArrivalPatternShowsTheLinesWhole_data();
    void everyArrivalPatternShowsTheLinesWhole();

    // Lines as they leave
    void theEchoShowsWhatThePeerReceives();
    void aLineOfUncarriedCharactersIsNotSent();
    void theUserNameGoesAsItsCarriedForm();
    void aFailedSendKeepsTheEntryText_data();
    void aFailedSendKeepsTheEntryText();
    void aLongPasteIsSentWhole();

    // Where a conversation begins and ends
    void notesMarkWhereAConversationBeginsAndEnds_data();
    void notesMarkWhereAConversationBeginsAndEnds();
    void aLostConnectionSaysSo_data();
    void aLostConnectionSaysSo();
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

    // A character the set lacks goes as its nearest carried form, in the echo as on the wire.
    guest.say(QStringLiteral("grüße"));
    QCOMPARE(guest.lastLine(), QStringLiteral("grusse"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: grusse"));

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
    // Callers are taken one per event, and each one turned away is released before the next is
    // counted: every caller finds only the peer held, gets the whole notice and a note of its own.
    for (const auto &caller : burst)
        QCOMPARE(caller->received, BusyNotice());
    QCOMPARE(host.linesIn(Grey), QStringList(int(burst.size()), QStringLiteral("Discarded connection attempt from127.0.0.1")));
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
        // taken here: listening fails and leaves the joined conversation as it was.
        QCOMPARE(guest->dialogs->messages, QStringList{QStringLiteral("Please disconnect before changing ports.")});
        QCOMPARE(guest->dialogs->errors.size(), 1);
        QCOMPARE(guest->status(), QStringLiteral("Connected to: 127.0.0.1"));
        QVERIFY(guest->client()->isActive());
        QVERIFY(!guest->window->findChild<QAction *>(QStringLiteral("Listen1"))->isChecked());
        guest->say(QStringLiteral("still here"));
        QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: still here"));
        guest->window->Disconnect1Click();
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
    QTRY_COMPARE(guest.linesIn(Grey),
                 (QStringList{QStringLiteral("Error connecting to:127.0.0.1"),
                              QStringLiteral("Nobody listens on port %1 at 127.0.0.1: the computer answered, but "
                                             "refused the call. Is the other side listening, and on this port?")
                                  .arg(port)}));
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

void ConversationTest::aFullReadEndingInALineStartShowsWhole_data()
{
    QTest::addColumn<bool>("windowHosts");
    addRoleRows("full read");
}

// A read as long as the window takes at once, ending in the first bytes of the next line's "Bob: ":
// they are held for the next read, and when nothing follows they still show, soon after.
void ConversationTest::aFullReadEndingInALineStartShowsWhole()
{
    QFETCH(bool, windowHosts);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    QByteArray first = "Bob: ";
    first.append(QByteArray(int(Limit - 2 - first.size()), 'a'));
    const QByteArray stream = EncipherText(first) + EncipherText("Bob: hi");
    link.raw->write(stream.left(Limit));
    QTRY_COMPARE(side.characters(), Limit);
    QCOMPARE(side.linesIn(Blue), QStringList{QString::fromLatin1(DecipherText(stream.left(Limit)))});
    link.raw->write(stream.mid(Limit));
    QTRY_COMPARE(side.linesIn(Blue), (QStringList{QString::fromLatin1(first), QStringLiteral("Bob: hi")}));
}

void ConversationTest::aClockSetWhileConnectedApplies_data()
{
    QTest::addColumn<bool>("windowHosts");
    addRoleRows("clock set later");
}

// The window's clock is read by the open connection at each reading: one set after the connection
// was made applies. Here it stands still, so foreign bytes read a (window's own) second apart still
// continue one line; the clock set at the start would have moved on a second at each reading.
void ConversationTest::aClockSetWhileConnectedApplies()
{
    QFETCH(bool, windowHosts);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    const qint64 instant = 1000000;
    side.window->setMonotonicClock([instant] { return instant; });

    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    link.raw->write(everyByte);
    QTRY_COMPARE(side.characters(), qint64(CharacterSetSize));
    const QByteArray markup = EncipherText("<b>bold</b> &lt;");
    link.raw->write(markup);
    QTRY_COMPARE(side.characters(), qint64(CharacterSetSize + markup.size()));
    QCOMPARE(side.linesIn(Blue), QStringList{Windows1252::toUnicode(DecipherText(everyByte + markup))});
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

// ---------------------------------------------------------------------------------------------
// Lines as they arrive

void ConversationTest::splitLinesShowWhole_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::addColumn<int>("split");
    QTest::addColumn<int>("gapMs");
    for (const bool hosts : {true, false}) {
        for (const int split : {11, 12}) {
            for (const int gap : {0, 1, 5, 30})
                QTest::addRow("%s, %s split, %d ms", hosts ? "hosting" : "joined", split % 2 ? "odd" : "even", gap)
                    << hosts << split << gap;
        }
    }
}

// TCP may hand a line over in two reads: it shows whole, first its start at once, then all of it on
// the same line. A line a second later is a line of its own.
void ConversationTest::splitLinesShowWhole()
{
    QFETCH(bool, windowHosts);
    QFETCH(int, split);
    QFETCH(int, gapMs);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    side.step = 0;

    const QString plain = QStringLiteral("Bob: a line split by the network");
    const QByteArray wire = EncipherText(plain.toLatin1());
    link.raw->write(wire.left(split));
    QTRY_COMPARE(side.linesIn(Blue), QStringList{plain.left(split)});
    side.now += gapMs;
    link.raw->write(wire.mid(split));
    QTRY_COMPARE(side.linesIn(Blue), QStringList{plain});

    side.now += 1000;
    const QString next = QStringLiteral("Bob: and the next line");
    link.raw->write(EncipherText(next.toLatin1()));
    QTRY_COMPARE(side.linesIn(Blue), (QStringList{plain, next}));
    QCOMPARE(side.lines(), 2);
}

void ConversationTest::aLineBetweenThePartsKeepsThePositions_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::addColumn<bool>("ownLine");
    for (const bool hosts : {true, false}) {
        QTest::addRow("%s, own line between", hosts ? "hosting" : "joined") << hosts << true;
        QTest::addRow("%s, note between", hosts ? "hosting" : "joined") << hosts << false;
    }
}

// After an own line, the rest of the peer's line goes below it, still deciphered at its own
// positions. A note never cuts the line: it goes above the line that is still arriving.
void ConversationTest::aLineBetweenThePartsKeepsThePositions()
{
    QFETCH(bool, windowHosts);
    QFETCH(bool, ownLine);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    side.step = 0;

    const QString plain = QStringLiteral("Bob: interrupted in the middle");
    const QByteArray wire = EncipherText(plain.toLatin1());
    link.raw->write(wire.left(7));
    QTRY_COMPARE(side.linesIn(Blue), QStringList{plain.left(7)});
    side.say(ownLine ? QStringLiteral("me too") : QStringLiteral("😀"));
    QCOMPARE(side.lastColour(), ownLine ? Green : Blue);
    side.now += 5;
    link.raw->write(wire.mid(7));
    if (ownLine) {
        QTRY_COMPARE(side.linesIn(Blue), (QStringList{plain.left(7), plain.mid(7)}));
        QCOMPARE(side.lines(), 3);
    } else {
        QTRY_COMPARE(side.linesIn(Blue), QStringList{plain});
        QCOMPARE(side.lines(), 2);
        QCOMPARE(side.linesIn(Grey).size(), 1);
    }
    QCOMPARE(side.lastColour(), Blue);
}

void ConversationTest::aFloodingPeerLeavesTheWindowResponsive_data()
{
    QTest::addColumn<bool>("windowHosts");
    addRoleRows("flood");
}

// A peer that sends without pause: the event loop keeps running between bounded reads, the log
// can be saved meanwhile, and in the end every byte is on the page.
void ConversationTest::aFloodingPeerLeavesTheWindowResponsive()
{
    QFETCH(bool, windowHosts);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    side.step = 0; // one long burst: its reads continue each other

    // What the page gained between two turns of the event loop.
    qint64 shownAtTick = 0;
    qint64 mostBetweenTicks = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 shown = side.pageCharacters();
        mostBetweenTicks = std::max(mostBetweenTicks, shown - shownAtTick);
        shownAtTick = shown;
        ++ticks;
    });
    ticker.start();

    const QByteArray plain = floodText(3 * 1024 * 1024);
    link.raw->write(EncipherText(plain));
    QTRY_VERIFY_WITH_TIMEOUT(side.pageCharacters() > plain.size() / 4, 60000);

    QTemporaryDir folder;
    const QString logName = folder.filePath(QStringLiteral("flood.cfl"));
    side.dialogs->saveAnswer = logName;
    side.window->Savetext1Click();
    QVERIFY(QFile(logName).size() > 0);
    QVERIFY2(side.characters() < plain.size(), "the flood was over before the save");

    // The edge notes are on the page too: the flood is whole once the page holds at least its size.
    QTRY_VERIFY_WITH_TIMEOUT(side.pageCharacters() >= plain.size() && side.characters() == plain.size(), 120000);
    QCOMPARE(side.allText(), QString::fromLatin1(plain));
    for (const QString &line : side.linesIn(Blue))
        QVERIFY(line.size() <= LineAssembler::LineLimitBytes);
    QVERIFY(side.linesIn(Grey).isEmpty());
    QVERIFY(ticks > 0);
    QVERIFY2(mostBetweenTicks <= 2 * LineAssembler::LineLimitBytes, qPrintable(QString::number(mostBetweenTicks)));
}

void ConversationTest::disconnectWorksMidFlood_data()
{
    QTest::addColumn<bool>("windowHosts");
    addRoleRows("flood");
}

void ConversationTest::disconnectWorksMidFlood()
{
    QFETCH(bool, windowHosts);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    side.step = 0;

    link.raw->write(EncipherText(floodText(8 * 1024 * 1024)));
    QTRY_VERIFY_WITH_TIMEOUT(side.characters() > 256 * 1024, 60000);
    side.window->Disconnect1Click();
    QCOMPARE(side.status(), QStringLiteral("Disconnected"));
    QTRY_COMPARE(link.raw->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(side.characters() < 8 * 1024 * 1024);
    const qint64 shown = side.characters();
    QTest::qWait(0);
    QCOMPARE(side.characters(), shown);
}

void ConversationTest::everyArrivalPatternShowsTheLinesWhole_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::addColumn<QString>("pattern");
    for (const char *pattern : {"split, lines 120 ms apart", "second piece after a lost segment",
                                "two or three lines per read", "two lines 0-140 ms apart, the first odd",
                                "lines read 50 ms apart after a busy window", "byte by byte, with a stall"}) {
        for (const bool hosts : {true, false})
            QTest::addRow("%s, %s", pattern, hosts ? "window hosts" : "window joined") << hosts << QString::fromLatin1(pattern);
    }
}

// A raw peer sends lines exactly as a copy of the program does, in the ways a network hands them
// over: a line in pieces with gaps between them (a lost segment is resent after 200 ms or more),
// several lines in one read (a stalled link delivering its backlog), pieces of one byte. Every
// line shows whole, as a line of its own.
void ConversationTest::everyArrivalPatternShowsTheLinesWhole()
{
    QFETCH(bool, windowHosts);
    QFETCH(QString, pattern);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;
    side.step = 0;

    QRandomGenerator random(6767);
    QStringList lines;
    for (int i = 0; i < 8; ++i) {
        QString text = QStringLiteral("Bob: line %1 of the replay").arg(i);
        text += QString(int(random.bounded(12)), QLatin1Char('x'));
        lines << text;
    }
    // Pieces to write, each after its gap in milliseconds.
    QList<std::pair<int, QByteArray>> steps;
    const auto wireOf = [](const QString &line) { return EncipherText(Windows1252::fromUnicode(line)); };
    if (pattern.startsWith(QLatin1String("split"))) {
        for (const QString &line : std::as_const(lines)) {
            const QByteArray wire = wireOf(line);
            const int cut = 1 + int(random.bounded(int(wire.size() - 1)));
            steps.append({120, wire.left(cut)});
            steps.append({int(random.bounded(31)), wire.mid(cut)});
        }
    } else if (pattern.startsWith(QLatin1String("second piece"))) {
        for (const QString &line : lines.mid(0, 4)) {
            const QByteArray wire = wireOf(line);
            const int cut = 1 + int(random.bounded(int(wire.size() - 1)));
            steps.append({50, wire.left(cut)});
            steps.append({250 + int(random.bounded(151)), wire.mid(cut)});
        }
        lines = lines.mid(0, 4);
    } else if (pattern.startsWith(QLatin1String("two or three"))) {
        steps.append({20, wireOf(lines[0]) + wireOf(lines[1])});
        steps.append({20, wireOf(lines[2]) + wireOf(lines[3]) + wireOf(lines[4])});
        steps.append({20, wireOf(lines[5]) + wireOf(lines[6]) + wireOf(lines[7])});
    } else if (pattern.startsWith(QLatin1String("two lines"))) {
        lines.clear();
        for (int i = 0; i < 4; ++i) {
            lines << QStringLiteral("Bob: odd %1.").arg(i) << QStringLiteral("Bob: next %1").arg(i);
            QVERIFY(wireOf(lines[2 * i]).size() % 2 == 1);
            steps.append({200, wireOf(lines[2 * i])});
            steps.append({int(random.bounded(141)), wireOf(lines[2 * i + 1])});
        }
    } else if (pattern.startsWith(QLatin1String("lines read"))) {
        // A window busy for 600 ms (a Save chat of a long page) reads lines sent 650-740 ms apart
        // only 50-140 ms apart: its clock is moved as it would have seen them.
        for (int i = 0; i < 4; ++i)
            steps.append({20, wireOf(lines[i])});
        lines = lines.mid(0, 4);
    } else {
        for (const QString &line : lines.mid(0, 2)) {
            const QByteArray wire = wireOf(line);
            for (qsizetype at = 0; at < wire.size(); ++at) {
                // After a stall of the receiver, the bytes it missed come in one read.
                if (at == 9) {
                    steps.append({250, wire.mid(at, 3)});
                    at += 2;
                } else {
                    steps.append({15, wire.mid(at, 1)});
                }
            }
        }
        lines = lines.mid(0, 2);
    }

    int next = 0;
    QTimer sender;
    sender.setSingleShot(true);
    connect(&sender, &QTimer::timeout, this, [&] {
        link.raw->write(steps[next].second);
        link.raw->flush();
        side.now += pattern.startsWith(QLatin1String("lines read")) ? 50 + random.bounded(91) : steps[next].first;
        if (++next < steps.size())
            sender.start(steps[next].first);
    });
    sender.start(steps.first().first);
    QTRY_VERIFY_WITH_TIMEOUT(next == steps.size(), 20000);
    QTRY_COMPARE(side.linesIn(Blue), lines);
    QCOMPARE(side.lines(), lines.size());
}

// ---------------------------------------------------------------------------------------------
// Lines as they leave

void ConversationTest::theEchoShowsWhatThePeerReceives()
{
    RawLink link(true);
    QVERIFY(link.connected());
    Side &side = link.side;

    side.say(QStringLiteral("don’t “quote” me – it’s naïve…"));
    const QString carried = QStringLiteral("don't \"quote\" me - it's naive...");
    QCOMPARE(side.linesIn(Green), QStringList{carried});
    QVERIFY(side.linesIn(Grey).isEmpty());
    QCOMPARE(side.entry()->text(), QString());
    QByteArray expected = EncipherText("Ann: " + carried.toLatin1());
    QTRY_COMPARE(link.peer.received, expected);

    // What has no carried form is named once, after the echo.
    side.say(QStringLiteral("ok 👍 中 👍"));
    QCOMPARE(side.linesIn(Green).last(), QStringLiteral("ok   "));
    QCOMPARE(side.lastLine(), QStringLiteral("Not sent (no such character on the line): 👍 中"));
    QCOMPARE(side.lastColour(), Grey);
    expected += EncipherText("Ann: ok   ");
    QTRY_COMPARE(link.peer.received, expected);
}

void ConversationTest::aLineOfUncarriedCharactersIsNotSent()
{
    RawLink link(true);
    QVERIFY(link.connected());
    Side &side = link.side;

    side.say(QStringLiteral("😀中"));
    QCOMPARE(side.entry()->text(), QString());
    QVERIFY(side.linesIn(Green).isEmpty());
    QCOMPARE(side.linesIn(Grey), QStringList{QStringLiteral("Not sent (no such character on the line): 😀 中")});

    // Nothing went out: the next line is the first thing the peer gets.
    side.say(QStringLiteral("hello"));
    QTRY_COMPARE(link.peer.received, EncipherText("Ann: hello"));
}

void ConversationTest::theUserNameGoesAsItsCarriedForm()
{
    RawLink link(true);
    QVERIFY(link.connected());
    Side &side = link.side;

    side.dialogs->answer(NamePrompt, QStringLiteral("Jürgen 😀"));
    side.window->Name1Click();
    QCOMPARE(side.window->sessionUserName(), QStringLiteral("Jürgen 😀"));
    QCOMPARE(side.linesIn(Green), QStringList{QStringLiteral("Changed name to Jurgen ")});
    QCOMPARE(side.lastLine(), QStringLiteral("Not sent (no such character on the line): 😀"));
    QByteArray expected = EncipherText("Ann: Changed name to Jurgen ");
    QTRY_COMPARE(link.peer.received, expected);

    side.say(QStringLiteral("hi"));
    expected += EncipherText("Jurgen : hi");
    QTRY_COMPARE(link.peer.received, expected);
    QCOMPARE(side.lastLine(), QStringLiteral("Not sent (no such character on the line): 😀"));
}

void ConversationTest::aFailedSendKeepsTheEntryText_data()
{
    QTest::addColumn<bool>("windowHosts");
    addRoleRows("send fails");
}

// The system refuses the bytes: no echo pretends they went, and the typed line is still there.
void ConversationTest::aFailedSendKeepsTheEntryText()
{
    QFETCH(bool, windowHosts);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    Side &side = link.side;

    const QList<QTcpSocket *> sockets = side.window->findChildren<QTcpSocket *>();
    QCOMPARE(sockets.size(), 1);
    QCOMPARE(::shutdown(int(sockets.first()->socketDescriptor()), SHUT_WR), 0);
    side.say(QStringLiteral("are you there?"));
    QCOMPARE(side.entry()->text(), QStringLiteral("are you there?"));
    QVERIFY(side.linesIn(Green).isEmpty());
    QCOMPARE(side.lastLine(), QStringLiteral("Not sent (the connection has ended)"));
    QCOMPARE(side.lastColour(), Grey);
}

// The entry takes a paste of any length; the echo shows it whole and every character reaches the
// peer's page, in lines of at most the bound on one line.
void ConversationTest::aLongPasteIsSentWhole()
{
    const quint16 port = freePort();
    Side host;
    Side guest;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    host.step = 0;

    QString paste;
    for (int i = 0; paste.size() < 100000; ++i)
        paste += QStringLiteral("word%1 ").arg(i);
    paste.truncate(100000);
    guest.entry()->setText(paste);
    QCOMPARE(guest.entry()->text().size(), 100000);
    QTest::keyClick(guest.entry(), Qt::Key_Return);
    QCOMPARE(guest.linesIn(Green), QStringList{paste});
    QTRY_COMPARE_WITH_TIMEOUT(host.allText(), QStringLiteral("Bob: ") + paste, 30000);
    for (const QString &line : host.linesIn(Blue))
        QVERIFY(line.size() <= LineAssembler::LineLimitBytes);
}

enum class Ending { GuestDisconnects, HostDisconnects, HostStopsListening, HostConnectsElsewhere };

void ConversationTest::notesMarkWhereAConversationBeginsAndEnds_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("guestEnds");
    QTest::newRow("the guest disconnects") << Ending::GuestDisconnects << true;
    QTest::newRow("the host disconnects") << Ending::HostDisconnects << false;
    QTest::newRow("the host stops listening") << Ending::HostStopsListening << false;
    QTest::newRow("the host connects elsewhere") << Ending::HostConnectsElsewhere << false;
}

// Neither page used to show that a conversation began or ended, so a saved log could not tell one
// conversation from the next. Nothing of this crosses the wire.
void ConversationTest::notesMarkWhereAConversationBeginsAndEnds()
{
    QFETCH(Ending, ending);
    QFETCH(bool, guestEnds);
    const quint16 port = freePort();
    Side host;
    Side guest;
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    QCOMPARE(host.edgeNotes(), QStringList{QStringLiteral("Connected from 127.0.0.1.")});
    QCOMPARE(guest.edgeNotes(), QStringList{QStringLiteral("Connected to 127.0.0.1.")});
    guest.say(QStringLiteral("hello"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: hello"));

    switch (ending) {
    case Ending::GuestDisconnects:
        guest.window->Disconnect1Click();
        break;
    case Ending::HostDisconnects:
        host.window->Disconnect1Click();
        break;
    case Ending::HostStopsListening:
        host.window->Listen1Click();
        break;
    case Ending::HostConnectsElsewhere:
        // The port stays while hosting; the attempt itself fails, after the end is noted.
        host.dialogs->answer(NamePrompt, QStringLiteral("Ann"));
        host.dialogs->answer(AddressPrompt, QStringLiteral("localhost"));
        host.window->Connect1Click();
        break;
    }
    Side &ender = guestEnds ? guest : host;
    Side &other = guestEnds ? host : guest;
    QTRY_VERIFY(other.edgeNotes().size() == 2);
    QCOMPARE(ender.edgeNotes().value(1), QStringLiteral("You disconnected from 127.0.0.1."));
    QCOMPARE(other.edgeNotes().value(1), QStringLiteral("127.0.0.1 disconnected."));
    // The notes come after the conversation's last line.
    const QStringList hostLines = host.page()->toPlainText().split(u'\n');
    QCOMPARE(hostLines.first(), QStringLiteral("Connected from 127.0.0.1."));
    QVERIFY(hostLines.indexOf(guestEnds ? "127.0.0.1 disconnected." : "You disconnected from 127.0.0.1.")
            > hostLines.indexOf(QStringLiteral("Bob: hello")));
}

void ConversationTest::aLostConnectionSaysSo_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::newRow("hosting") << true;
    QTest::newRow("joined") << false;
}

// A peer whose program is killed resets the connection: the page says it was lost.
void ConversationTest::aLostConnectionSaysSo()
{
    QFETCH(bool, windowHosts);
    RawLink link(windowHosts);
    QVERIFY(link.connected());
    QTRY_COMPARE(link.side.edgeNotes().size(), 1);
    const linger noLinger{1, 0};
    QVERIFY(::setsockopt(int(link.raw->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger) == 0);
    link.raw->abort();
    QTRY_COMPARE(link.side.edgeNotes().last(), QStringLiteral("The connection to 127.0.0.1 was lost."));
    QCOMPARE(link.side.edgeNotes().first(),
             windowHosts ? QStringLiteral("Connected from 127.0.0.1.") : QStringLiteral("Connected to 127.0.0.1."));
}

QTEST_MAIN(ConversationTest)
#include "tst_conversation.moc"
