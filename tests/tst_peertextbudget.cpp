// What a peer can make this program hold: the text it puts on the page is bounded, for the classic
// and the private protocol alike. A peer flooding lines over loopback is ended with a note once it
// has sent more than a person could; a person's paste of a megabyte arrives whole.
#include "chatsession.h"
#include "linecipher.h"
#include "peertextbudget.h"
#include "privatechannel.h"
#include "privateidentity.h"
#include "protocolchoice.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <map>
#include <memory>

namespace {

constexpr qint64 Burst = PeerTextBudget::BurstCharacters;
constexpr qint64 Rate = PeerTextBudget::RefillCharactersPerSecond;

// Lines of the peer "Eve" whose texts ("Eve: xxx...") hold `total` characters together, each at
// most `longest` (even lengths: classic lines merged by TCP still decipher as sent).
QList<QByteArray> linesOf(qint64 total, qsizetype longest)
{
    QList<QByteArray> lines;
    const QByteArray prefix = "Eve: ";
    while (total > 0) {
        qsizetype length = qsizetype(std::min<qint64>(total, longest));
        // A short last piece joins the line before, so that no line is shorter than its name.
        if (total - length > 0 && total - length < 64)
            length -= 64;
        lines << prefix + QByteArray(length - prefix.size(), 'x');
        total -= length;
    }
    return lines;
}

// A peer in test code that hosts and, once the conversation is set up, sends its lines at once,
// as fast as the connection takes them.
struct FloodingHost
{
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    std::unique_ptr<PrivateChannel> channel;
    QList<QByteArray> lines;
    bool privately = false;
    bool sent = false;

    FloodingHost(bool privately_, QList<QByteArray> lines_)
        : lines(std::move(lines_)), privately(privately_)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket = server.nextPendingConnection();
            if (!privately) {
                for (const QByteArray &line : std::as_const(lines))
                    socket->write(EncipherText(line));
                sent = true;
                return;
            }
            channel = std::make_unique<PrivateChannel>(PrivateChannel::Role::Host, 0, PrivateIdentity::generate());
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
                channel->receive(socket->readAll(), 0);
                channel->takeEvents();
                if (channel->isOpen() && !sent) {
                    sent = true;
                    for (const QByteArray &line : std::as_const(lines)) {
                        channel->sendLine(QString::fromLatin1(line));
                        socket->write(channel->takeOutgoing());
                    }
                }
                socket->write(channel->takeOutgoing());
            });
            socket->write(channel->takeOutgoing());
        });
    }
};

} // namespace

class PeerTextBudgetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theBudgetRefillsAtAPersonsPace_data();
    void theBudgetRefillsAtAPersonsPace();
    void aFloodingPeerIsEndedWithANote_data();
    void aFloodingPeerIsEndedWithANote();

private:
    QTemporaryDir m_data;
};

void PeerTextBudgetTest::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    QVERIFY(m_data.isValid());
}

void PeerTextBudgetTest::theBudgetRefillsAtAPersonsPace_data()
{
    // Takes at the given times (ms); whether the last one is allowed.
    QTest::addColumn<QList<qint64>>("amounts");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<bool>("allowed");
    using L = QList<qint64>;
    QTest::addRow("the burst at once") << L{Burst} << L{0} << true;
    QTest::addRow("one past the burst") << L{Burst + 1} << L{0} << false;
    QTest::addRow("far past the burst") << L{100 * Burst} << L{0} << false;
    QTest::addRow("the burst, then a second's refill") << L{Burst, Rate} << L{0, 1000} << true;
    QTest::addRow("the burst, then one past a second's refill") << L{Burst, Rate + 1} << L{0, 1000} << false;
    QTest::addRow("a day's silence fills no more than the burst") << L{Burst, Burst + 1} << L{0, 86'400'000} << false;
    QTest::addRow("a line taken back gives back") << L{Burst, -10, 10} << L{0, 0, 0} << true;
    QTest::addRow("a clock that goes back refills nothing") << L{Burst, 1} << L{5000, 0} << false;
    // The fastest flood for ten minutes: what it can have put on the page.
    QTest::addRow("ten minutes at the refill rate") << L{Burst, 600 * Rate} << L{0, 600'000} << true;
    QTest::addRow("ten minutes, one past") << L{Burst, 600 * Rate + 1} << L{0, 600'000} << false;
}

void PeerTextBudgetTest::theBudgetRefillsAtAPersonsPace()
{
    QFETCH(QList<qint64>, amounts);
    QFETCH(QList<qint64>, times);
    QFETCH(bool, allowed);
    PeerTextBudget budget(times.first());
    for (qsizetype i = 0; i + 1 < amounts.size(); ++i)
        QVERIFY(budget.take(amounts[i], times[i]));
    QCOMPARE(budget.take(amounts.last(), times.last()), allowed);
}

void PeerTextBudgetTest::aFloodingPeerIsEndedWithANote_data()
{
    QTest::addColumn<bool>("privately");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("ended");
    for (const bool privately : {false, true}) {
        const char *kind = privately ? "private" : "classic";
        // A megabyte pasted: lines of 80 characters.
        QTest::addRow("%s, a person's paste of 1 MB", kind) << privately << qint64(1'000'000) << false;
        QTest::addRow("%s, the burst", kind) << privately << Burst << false;
        QTest::addRow("%s, one past the burst", kind) << privately << Burst + 2 << true;
        QTest::addRow("%s, four times the burst", kind) << privately << 4 * Burst << true;
    }
}

// The session's clock stands still, so nothing refills: the burst is all a peer may send.
void PeerTextBudgetTest::aFloodingPeerIsEndedWithANote()
{
    QFETCH(bool, privately);
    QFETCH(qint64, total);
    QFETCH(bool, ended);
    // The longest lines each protocol carries whole: a classic page line, a private frame.
    const qsizetype longest = total == 1'000'000 ? 80 : privately ? 65'000 : 16'000;
    const QList<QByteArray> lines = linesOf(total, longest);
    FloodingHost host(privately, lines);
    ChatSession session;
    session.setMonotonicClock([] { return qint64(1000); });
    session.protocolChoice().setDataFolder(m_data.path());
    QVERIFY(session.setPrivate(privately));
    session.setPort(host.server.serverPort());
    std::map<qint64, qint64> shown; // page line: its length
    QObject::connect(&session, &ChatSession::peerLine, &session,
                     [&](qint64 line, const QString &text) { shown[line] = text.size(); });
    QStringList notes;
    QObject::connect(&session, &ChatSession::happened, &session, [&](const SessionEvent &event) {
        if (event.kind == SessionEvent::Kind::Said)
            notes << event.text;
    });
    QSignalSpy end(&session, &ChatSession::ended);
    const auto shownInAll = [&] {
        qint64 sum = 0;
        for (const auto &[line, length] : shown)
            sum += length;
        return sum;
    };
    session.join(QStringLiteral("127.0.0.1"));
    if (ended) {
        QTRY_COMPARE_WITH_TIMEOUT(end.size(), 1, 20000);
        QVERIFY(notes.contains(PeerTextBudget::EndedNote));
        // What was shown stays, up to the bound; the line that crossed it is not shown.
        QVERIFY2(shownInAll() <= Burst, qPrintable(QString::number(shownInAll())));
        QVERIFY2(shownInAll() > Burst - 2 * longest, qPrintable(QString::number(shownInAll())));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(shownInAll(), total, 20000);
        QCOMPARE(qsizetype(shown.size()), lines.size());
        QCOMPARE(end.size(), 0);
        QCOMPARE(session.status().kind, SessionStatus::Kind::ConnectedTo);
    }
}

QTEST_GUILESS_MAIN(PeerTextBudgetTest)
#include "tst_peertextbudget.moc"
