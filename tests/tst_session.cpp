// The layers below the chat window, without one: a Connection on a real loopback connection with a
// protocol that records what it is given, the host's busy policy, and a ChatSession hosting and
// joining another.
#include "busypolicy.h"
#include "chatsession.h"
#include "connection.h"
#include "customwinsocket.h"
#include "linecipher.h"
#include "notices.h"
#include "windows1252.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using Notes = QList<BusyPolicy::Note>;

// Builds the expected value for comparisons with status(). The address defaults to empty, so a
// kind given alone also checks that the session reports no address.
static SessionStatus statusOf(SessionStatus::Kind kind, const QString &address = {})
{
    return SessionStatus{kind, address};
}

namespace {

// A protocol that records what its connection hands it and answers from a script.
class RecordingProtocol : public WireProtocol
{
public:
    struct Record
    {
        // One entry for each receive() call, with the bytes as they were cut, so tests can check
        // slice sizes as well as content.
        QList<QByteArray> reads;
        int opened = 0;
        int closing = 0;
        int closed = 0;
        int ticks = 0;
    };
    // Outlives the protocol, which its connection owns.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // Each read takes one entry off the front, so an empty entry is needed to keep a read silent
    // when a later one should answer.
    QList<Events> answers; // to the reads, in order; later reads get nothing
    Events lastWords;      // the answer to closed()
    Events onTick;
    // Returned by encodeLine() whatever name and text it is given, so a test sets the outcome of a
    // send here before the protocol is moved into its connection.
    OutgoingLine outgoing;
    qsizetype readLimit = 1024;
    qint64 tickAt = NoTick;

    Events open(qint64) override
    {
        ++record->opened;
        return {};
    }
    Events receive(const QByteArray &bytes, qint64) override
    {
        record->reads.append(bytes);
        return answers.isEmpty() ? Events{} : answers.takeFirst();
    }
    OutgoingLine encodeLine(const QString &, const QString &, qint64) override { return outgoing; }
    QByteArray notice(HostNotice) override { return "notice"; }
    qint64 nextTickMs() const override { return tickAt; }
    Events tick(qint64) override
    {
        ++record->ticks;
        // Makes the tick a one-shot: nextTickMs() reads this field, and a time left in place would
        // still be asking for a tick after this one.
        tickAt = NoTick;
        return onTick;
    }
    Events closing(qint64) override
    {
        ++record->closing;
        return {};
    }
    Events closed(qint64) override
    {
        ++record->closed;
        return lastWords;
    }
    qsizetype maxReadBytes() const override { return readLimit; }
};

// Both ends of one loopback connection: a raw peer, and ours as the socket layer hands it over.
struct Pair
{
    // Members are destroyed in reverse order, so owner goes before the server, which by Qt's
    // default is the parent of the sockets it accepts.
    QTcpServer server;
    QTcpSocket peer;
    QObject owner;
    CustomWinSocket *ours = nullptr;

    bool open()
    {
        // No port is given, so the system picks a free one and serverPort() below reports it to
        // the peer.
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Both ends live on this thread, so the wait has to run the event loop for either of them
        // to make progress. It gives up after 10 seconds and open() returns false.
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, 10000))
            return false;
        ours = new CustomWinSocket(server.nextPendingConnection(), &owner);
        // The server can have the connection pending before the peer's own socket has reported it,
        // so the peer's state is waited for separately. Tests may then write from it at once.
        return QTest::qWaitFor([this] { return peer.state() == QAbstractSocket::ConnectedState; }, 10000);
    }
};

// Everything a connection says, in order, as text.
QStringList *recordSignals(Connection *connection, QStringList *log)
{
    QObject::connect(connection, &Connection::readBegins, connection, [log] { log->append(QStringLiteral("begins")); });
    QObject::connect(connection, &Connection::readEnds, connection, [log](bool lineShown) {
        log->append(lineShown ? QStringLiteral("ends, line shown") : QStringLiteral("ends"));
    });
    QObject::connect(connection, &Connection::peerLine, connection, [log](Connection *, qint64 line, const QString &text) {
        log->append(QStringLiteral("line %1: %2").arg(line).arg(text));
    });
    QObject::connect(connection, &Connection::note, connection,
                     [log](Connection *, const QString &text) { log->append(QStringLiteral("note: ") + text); });
    QObject::connect(connection, &Connection::secured, connection,
                     [log](Connection *, const QString &code) { log->append(QStringLiteral("secured: ") + code); });
    QObject::connect(connection, &Connection::ended, connection, [log] { log->append(QStringLiteral("ended")); });
    return log;
}

// TCP keeps no write boundaries, so tests compare the whole stream rather than expect particular
// pieces.
QByteArray joined(const QList<QByteArray> &pieces)
{
    QByteArray all;
    for (const QByteArray &piece : pieces)
        all += piece;
    return all;
}

// Binds without naming a port, reads the number the system chose, and releases it when probe is
// destroyed on return, so that a session can listen on it. Returns 0 if nothing could be bound.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any))
        return 0;
    return probe.serverPort();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. A failed QVERIFY or QCOMPARE returns from the function it stands in. The
// QTRY forms run the event loop while they retry, which is what moves the socket traffic here.
class SessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aConnectionReadsItsOwnSocketInBoundedSlices_data();
    void aConnectionReadsItsOwnSocketInBoundedSlices();
    void aConnectionCarriesOutTheProtocolsEventsInOrder();
    void anEndShowsItsNoteClosesAndEndsOnce();
    void thePeerClosingEndsTheConnectionOnceAfterTheLastNotes();
    void sendingALine_data();
    void sendingALine();
    void theProtocolsTimerTicks();

    void theBusyPolicy_data();
    void theBusyPolicy();
    void aSessionHostsAnotherThatJoins();
    void listeningOnAPortInUseChangesNothing();
    void absentOnlyWhileListening();
    void privateChangesOnlyWhileInactive();
};

void SessionTest::aConnectionReadsItsOwnSocketInBoundedSlices_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("sent");
    QTest::newRow("less than a slice") << 16 << 15;
    // If all 16 bytes arrive together, the first read is full and the bytes are used up, so only a
    // further, empty read can bring the last one below 16.
    QTest::newRow("exactly a slice") << 16 << 16;
    QTest::newRow("just past a slice") << 16 << 17;
    QTest::newRow("far past a slice") << 16 << 16 * 100;
}

// Nobody tells the connection to read: the bytes come in slices of at most its protocol's limit,
// and a full slice is followed by one more read, so the last read is never a full one.
void SessionTest::aConnectionReadsItsOwnSocketInBoundedSlices()
{
    QFETCH(int, limit);
    QFETCH(int, sent);
    Pair pair;
    QVERIFY(pair.open());
    auto protocol = std::make_unique<RecordingProtocol>();
    protocol->readLimit = limit;
    // Taken before the move: afterwards the connection owns the protocol and the local pointer is
    // null, so this shared copy is the only way left to see the record.
    const auto record = protocol->record;
    auto *connection = new Connection(pair.ours, std::move(protocol));
    connection->open();
    QCOMPARE(record->opened, 1);

    QByteArray bytes;
    // The pattern repeats every 26 bytes, not every 16, so neighbouring full slices differ and a
    // lost or swapped one shows up in the comparison.
    for (int i = 0; i < sent; ++i)
        bytes.append(char('a' + i % 26));
    pair.peer.write(bytes);
    QTRY_COMPARE(joined(record->reads), bytes);
    // Waited for separately, because the short read that finishes the series may come after the
    // joined bytes already match. The match also guarantees that there is a last read, since every
    // row sends something.
    QTRY_VERIFY(record->reads.last().size() < limit);
    for (const QByteArray &read : std::as_const(record->reads))
        QVERIFY(read.size() <= limit);
}

void SessionTest::aConnectionCarriesOutTheProtocolsEventsInOrder()
{
    Pair pair;
    QVERIFY(pair.open());
    auto protocol = std::make_unique<RecordingProtocol>();
    protocol->answers = {
        {WireProtocol::Event::send("ack"), WireProtocol::Event::line(0, QStringLiteral("Bob: h")),
         WireProtocol::Event::note(QStringLiteral("a note")), WireProtocol::Event::secured(QStringLiteral("12345678")),
         WireProtocol::Event::line(0, QStringLiteral("Bob: hi"))},
        {},
    };
    auto *connection = new Connection(pair.ours, std::move(protocol));
    QStringList log;
    recordSignals(connection, &log);
    connection->open();

    pair.peer.write("x");
    // Six entries: the four events that have a signal, between "begins" and "ends". The send event
    // leaves no entry and is checked at the peer instead.
    QTRY_COMPARE(log.size(), 6);
    QCOMPARE(log, (QStringList{QStringLiteral("begins"), QStringLiteral("line 0: Bob: h"), QStringLiteral("note: a note"),
                               QStringLiteral("secured: 12345678"), QStringLiteral("line 0: Bob: hi"),
                               QStringLiteral("ends, line shown")}));
    QByteArray received;
    // The append is part of the retried expression because readAll() returns just what has arrived
    // since the last try. Without it, an "ack" split in two would never match.
    QTRY_COMPARE(received += pair.peer.readAll(), QByteArray("ack"));

    // A read that brings no line says so.
    log.clear();
    pair.peer.write("y");
    QTRY_COMPARE(log, (QStringList{QStringLiteral("begins"), QStringLiteral("ends")}));
}

void SessionTest::anEndShowsItsNoteClosesAndEndsOnce()
{
    Pair pair;
    QVERIFY(pair.open());
    auto protocol = std::make_unique<RecordingProtocol>();
    // The line after the end is there to be dropped: an end stops the rest of its own batch, so
    // "never" must not reach the log.
    protocol->answers = {{WireProtocol::Event::end(QStringLiteral("bye")), WireProtocol::Event::line(0, QStringLiteral("never"))}};
    const auto record = protocol->record;
    auto *connection = new Connection(pair.ours, std::move(protocol));
    QStringList log;
    recordSignals(connection, &log);
    connection->open();

    pair.peer.write("x");
    // Waiting on the far side shows that the socket was really closed, not just marked as ended
    // here.
    QTRY_COMPARE(pair.peer.state(), QAbstractSocket::UnconnectedState);
    // The end is carried out inside the read, so "ended" comes before "ends". The read is still
    // closed off, which keeps every "begins" paired, and no line is reported as shown.
    QCOMPARE(log, (QStringList{QStringLiteral("begins"), QStringLiteral("note: bye"), QStringLiteral("ended"),
                               QStringLiteral("ends")}));
    // An end from this side calls closing() and then, once the socket is down, closed(). When the
    // peer hangs up, only the second is called, as the next test checks.
    QCOMPARE(record->closing, 1);
    QCOMPARE(record->closed, 1);
    QVERIFY(!connection->isOpen());
    QCOMPARE(record->reads.size(), 1);
}

void SessionTest::thePeerClosingEndsTheConnectionOnceAfterTheLastNotes()
{
    Pair pair;
    QVERIFY(pair.open());
    auto protocol = std::make_unique<RecordingProtocol>();
    protocol->lastWords = {WireProtocol::Event::note(QStringLiteral("Not delivered: hi"))};
    const auto record = protocol->record;
    auto *connection = new Connection(pair.ours, std::move(protocol));
    QStringList log;
    recordSignals(connection, &log);
    connection->open();
    QVERIFY(connection->isOpen());

    pair.peer.disconnectFromHost();
    QTRY_COMPARE(record->closed, 1);
    // Compares only from the last note onward, so whatever was logged before it does not matter.
    // The tail must be exact: the protocol's answer to closed() is shown first, and "ended" is the
    // final word.
    QCOMPARE(log.mid(log.indexOf(QStringLiteral("note: Not delivered: hi"))),
             (QStringList{QStringLiteral("note: Not delivered: hi"), QStringLiteral("ended")}));
    QCOMPARE(record->closing, 0); // this side did not close it
    QVERIFY(!connection->isOpen());
    // Closing the socket once more after the end must not announce it a second time.
    pair.ours->close();
    QCOMPARE(log.count(QStringLiteral("ended")), 1);
}

void SessionTest::sendingALine_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closedFirst");
    QTest::addColumn<int>("outcome");
    // The rows differ in as little as possible. "Nothing to send" and "refused" both have empty
    // bytes, so the refusal text alone separates them. "The connection has ended" has the same
    // bytes as "sent", so only the earlier close can make it fail.
    QTest::newRow("sent") << QString() << QByteArray("wire") << false << int(SentLine::Outcome::Sent);
    QTest::newRow("nothing to send") << QString() << QByteArray() << false << int(SentLine::Outcome::NothingToSend);
    QTest::newRow("refused") << QStringLiteral("not yet") << QByteArray() << false << int(SentLine::Outcome::Refused);
    QTest::newRow("the connection has ended") << QString() << QByteArray("wire") << true << int(SentLine::Outcome::Failed);
}

void SessionTest::sendingALine()
{
    QFETCH(QString, refusal);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closedFirst);
    QFETCH(int, outcome);
    Pair pair;
    QVERIFY(pair.open());
    auto protocol = std::make_unique<RecordingProtocol>();
    // In order: the text to show, the characters that had to be left out, the bytes for the wire,
    // and the reason for refusing, which is empty when there is none.
    protocol->outgoing = {QStringLiteral("shown"), QStringLiteral("\u263A"), bytes, refusal};
    auto *connection = new Connection(pair.ours, std::move(protocol));
    connection->open();
    // Closed through the socket rather than the connection, so the connection has to learn of it
    // before sendLine() is called.
    if (closedFirst)
        pair.ours->close();

    const SentLine sent = connection->sendLine(QStringLiteral("Ann"), QStringLiteral("typed"));
    QCOMPARE(int(sent.outcome), outcome);
    QCOMPARE(sent.refusal, refusal);
    // Checked for all outcomes, so the caller can report dropped characters even when nothing went
    // out. The shown text is checked only for a line that was sent.
    QCOMPARE(sent.dropped, QStringLiteral("\u263A"));
    if (sent.outcome == SentLine::Outcome::Sent) {
        QCOMPARE(sent.shown, QStringLiteral("shown"));
        QByteArray received;
        QTRY_COMPARE(received += pair.peer.readAll(), bytes);
    }
}

void SessionTest::theProtocolsTimerTicks()
{
    Pair pair;
    QVERIFY(pair.open());
    auto protocol = std::make_unique<RecordingProtocol>();
    protocol->tickAt = 1005; // 5 ms after the connection's clock stands still at 1000
    protocol->onTick = {WireProtocol::Event::note(QStringLiteral("ping"))};
    const auto record = protocol->record;
    // The clock stays at 1000 and never reaches 1005, so the tick has to come from the computed
    // wait of 5 ms, not from a later look at the clock.
    auto *connection = new Connection(pair.ours, std::move(protocol), [] { return qint64(1000); });
    QStringList log;
    recordSignals(connection, &log);
    connection->open();
    QTRY_COMPARE(record->ticks, 1);
    // A tick is not a read, so its note appears without "begins" and "ends" around it.
    QCOMPARE(log, QStringList{QStringLiteral("note: ping")});
}

void SessionTest::theBusyPolicy_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<Notes>("notes");
    QTest::addColumn<int>("notices");
    const BusyPolicy::Note attempt = BusyPolicy::Note::TurnedAway;
    const BusyPolicy::Note multiple = BusyPolicy::Note::ManyTurnedAway;
    QTest::newRow("none held") << 0 << Notes() << 0;
    QTest::newRow("the peer alone") << 1 << Notes() << 0;
    QTest::newRow("the peer and a caller") << 2 << Notes{attempt} << 1;
    // With exactly NoticeLimit held, one is the peer and the remaining NoticeLimit - 1 are each
    // noted and sent a notice. The parentheses matter: they make that many copies, where braces
    // would make a list of the two values.
    QTest::newRow("at the notice limit") << BusyPolicy::NoticeLimit << Notes(BusyPolicy::NoticeLimit - 1, attempt)
                                         << BusyPolicy::NoticeLimit - 1;
    // One connection more and the individual notes give way to a single summary, with no notices
    // sent at all.
    QTest::newRow("just past the notice limit") << BusyPolicy::NoticeLimit + 1 << Notes{multiple} << 0;
    QTest::newRow("far past the notice limit") << 500 << Notes{multiple} << 0;
}

// The oldest connection is the peer and never touched; every other one is closed, in order.
void SessionTest::theBusyPolicy()
{
    QFETCH(int, held);
    QFETCH(Notes, notes);
    QFETCH(int, notices);
    const QList<BusyPolicy::Step> steps = BusyPolicy::turnAway(held);
    Notes shown;
    int told = 0;
    for (int i = 0; i < steps.size(); ++i) {
        // Index 0 is the peer, so step i must name connection i + 1. With 3 held, the steps are
        // for 1 and 2.
        QCOMPARE(steps.at(i).connection, i + 1);
        if (steps.at(i).note != BusyPolicy::Note::None)
            shown << steps.at(i).note;
        told += steps.at(i).notice ? 1 : 0;
    }
    // Every extra connection has a step even when its note is None: 500 held gives 499 steps but
    // one note. The max covers none held, where held - 1 would be -1.
    QCOMPARE(steps.size(), std::max(0, held - 1));
    QCOMPARE(shown, notes);
    QCOMPARE(told, notices);
}

void SessionTest::aSessionHostsAnotherThatJoins()
{
    const quint16 port = freePort();
    ChatSession host;
    ChatSession guest;
    host.setUserName(QStringLiteral("Ann"));
    guest.setUserName(QStringLiteral("Bob"));
    host.setForwarding(false);
    host.setPort(port);
    guest.setPort(port);
    QSignalSpy listening(&host, &ChatSession::listeningChanged);
    QSignalSpy welcomes(&host, &ChatSession::peerArrived);
    QSignalSpy hostLines(&host, &ChatSession::peerLine);
    QSignalSpy guestLines(&guest, &ChatSession::peerLine);
    QSignalSpy guestEnded(&guest, &ChatSession::ended);

    // listen() returns an optional error text, so an empty result, tested with the negation, means
    // success.
    QVERIFY(!host.listen());
    QCOMPARE(host.status(), statusOf(SessionStatus::Kind::Listening));
    QCOMPARE(listening.size(), 1);
    QVERIFY(host.isListening());
    QCOMPARE(int(host.send(QStringLiteral("nobody there")).outcome), int(SentLine::Outcome::NoConnection));

    guest.join(QStringLiteral("127.0.0.1"));
    // Joining finishes through the event loop, and the two sides notice the connection at
    // different moments, so each status is waited for by itself.
    QTRY_COMPARE(guest.status(), statusOf(SessionStatus::Kind::ConnectedTo, QStringLiteral("127.0.0.1")));
    QTRY_COMPARE(host.status(), statusOf(SessionStatus::Kind::ConnectedFrom, QStringLiteral("127.0.0.1")));
    QCOMPARE(welcomes.size(), 1);
    QVERIFY(guest.isJoined());

    // U+263A has no place in Windows-1252, so it is dropped and reported while the rest is sent.
    // The space before it stays, which is why "hi " ends in a blank on both sides.
    const SentLine sent = guest.send(QStringLiteral("hi \u263A"));
    QCOMPARE(int(sent.outcome), int(SentLine::Outcome::Sent));
    QCOMPARE(sent.shown, QStringLiteral("hi "));
    QCOMPARE(sent.dropped, QStringLiteral("\u263A"));
    QTRY_COMPARE(hostLines.size(), 1);
    // The second signal argument is the text, already prefixed with the sender's name. The name
    // set on the guest has therefore crossed the connection.
    QCOMPARE(hostLines.first().at(1).toString(), QStringLiteral("Bob: hi "));
    QCOMPARE(int(host.send(QStringLiteral("hello")).outcome), int(SentLine::Outcome::Sent));
    QTRY_COMPARE(guestLines.size(), 1);
    QCOMPARE(guestLines.first().at(1).toString(), QStringLiteral("Ann: hello"));

    host.stop();
    QCOMPARE(host.status(), statusOf(SessionStatus::Kind::Disconnected));
    // One change for the start of listening and one for its end, so stop() ends the listening as
    // well as the conversation.
    QCOMPARE(listening.size(), 2);
    // The host's status changes within stop(), but the guest learns of it only from its socket, so
    // this side has to be waited for.
    QTRY_COMPARE(guest.status(), statusOf(SessionStatus::Kind::Disconnected));
    QTRY_COMPARE(guestEnded.size(), 1);
}

// Listen while joined, on the port the host already listens on: the error comes back as a value,
// and the joined conversation goes on.
void SessionTest::listeningOnAPortInUseChangesNothing()
{
    const quint16 port = freePort();
    ChatSession host;
    ChatSession guest;
    host.setForwarding(false);
    guest.setForwarding(false);
    host.setPort(port);
    guest.setPort(port);
    QVERIFY(!host.listen());
    guest.join(QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(host.status(), statusOf(SessionStatus::Kind::ConnectedFrom, QStringLiteral("127.0.0.1")));
    QTRY_COMPARE(guest.status(), statusOf(SessionStatus::Kind::ConnectedTo, QStringLiteral("127.0.0.1")));
    // Attached after both sides are connected, so the changes made by joining are not counted and
    // a size of 0 means that the failed listen() signalled nothing.
    QSignalSpy statuses(&guest, &ChatSession::statusChanged);
    QSignalSpy listening(&guest, &ChatSession::listeningChanged);

    const std::optional<QString> failure = guest.listen();
    QVERIFY(failure);
    // In plain words: the port is in use.
    QCOMPARE(*failure, QStringLiteral("Port %1 is in use by another program. Choose another port with Settings > Port.")
                           .arg(port));
    QVERIFY(guest.isJoined());
    QVERIFY(!guest.isListening());
    QCOMPARE(statuses.size(), 0);
    QCOMPARE(listening.size(), 0);
    QCOMPARE(int(guest.send(QStringLiteral("still here")).outcome), int(SentLine::Outcome::Sent));
}

void SessionTest::absentOnlyWhileListening()
{
    ChatSession host;
    host.setForwarding(false);
    QSignalSpy notes(&host, &ChatSession::happened);
    // Removes the event it returns, so successive calls check the events in order, each once.
    // There must be one waiting, because takeFirst() needs a non-empty list.
    const auto next = [&notes] { return notes.takeFirst().at(0).value<SessionEvent>(); };
    // The result is the absent state now in force, not whether the call succeeded: it is false
    // here because nothing is listening, and false again below when absence is ended normally.
    QVERIFY(!host.setAbsent(true));
    QCOMPARE(notes.size(), 0);

    const quint16 port = freePort();
    host.setPort(port);
    QVERIFY(!host.listen());
    QVERIFY(host.setAbsent(true));
    QCOMPARE(next().kind, SessionEvent::Kind::MarkedAbsent);

    // The next peer is told, in the classic protocol's stored notice.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QByteArray received;
    // The notice may arrive in pieces, so they are collected until there are enough bytes.
    // Accepting more than the expected size here lets the exact comparison below catch anything
    // extra.
    QTRY_VERIFY((received += peer.readAll()).size() >= AbsentNotice().size());
    QCOMPARE(received, AbsentNotice());
    const SessionEvent arrived = next();
    QCOMPARE(arrived.kind, SessionEvent::Kind::ConnectedFrom);
    QCOMPARE(arrived.address, QStringLiteral("127.0.0.1"));

    QVERIFY(!host.setAbsent(false));
    QCOMPARE(next().kind, SessionEvent::Kind::Returned);
}

// Unlike setAbsent(), setPrivate() returns whether the change was accepted. Switching it off gives
// false while listening and leaves the session private, then true once listening has stopped.
void SessionTest::privateChangesOnlyWhileInactive()
{
    ChatSession session;
    session.setForwarding(false);
    QVERIFY(session.setPrivate(true));
    QVERIFY(session.isPrivate());
    session.setPort(freePort());
    QVERIFY(!session.listen());
    QVERIFY(!session.setPrivate(false));
    QVERIFY(session.isPrivate());
    session.stopListening();
    QCOMPARE(session.status(), statusOf(SessionStatus::Kind::Offline));
    QVERIFY(session.setPrivate(false));
    QVERIFY(!session.isPrivate());
}

// Provides a main() with a QCoreApplication, which gives the sockets and timers their event loop
// without needing a display. The moc output is included after it because the Q_OBJECT class is
// defined in this source file, not in a header.
QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
