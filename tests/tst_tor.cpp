// The Tor layer against fakes on loopback, never a tor on any network: the onion address check,
// the SOCKS call against a fake SOCKS port, the control client against a fake control port, this
// program's tor process with stand-in programs, and the session's refusals that need no tor.
#include "cfabounit.h"
#include "chatsettings.h"
#include "chatsession.h"
#include "customwinsocket.h"
#include "fakedialogs.h"
#include "owneronlyfile.h"
#include "serversocket.h"
#include "sessionwords.h"
#include "onionaddress.h"
#include "protocolchoice.h"
#include "socksconnector.h"
#include "torcontrol.h"
#include "torprocess.h"
#include "torservice.h"

#include <QAction>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace std::chrono_literals;

namespace {

// An address tor made (ADD_ONION NEW:ED25519-V3).
const QString TorMade = QStringLiteral("v3hoymjjc2qzewbbc3p3nb4mr7mwkbjqykmmsddslfuyteg5zu6u6mid.onion");

// Packs bytes from the highest bit down, five bits to a letter. The 35 bytes of an address are 280
// bits, so they come out as exactly 56 letters. With a length that is not a multiple of five, the
// last one to four bits would be dropped, as no padding is written.
QString base32(const QByteArray &bytes)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString text;
    quint64 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // Letters already taken stay in the upper bits of the buffer and are shifted out in time;
        // the mask 0x1F below keeps them out of the next letter. After one byte, 8 bits are held:
        // one letter is taken and 3 bits wait for the next byte.
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text += QLatin1Char(alphabet[(buffer >> bits) & 0x1F]);
        }
    }
    return text;
}

// An address of `version` with a checksum that holds for it.
QString addressOfVersion(char version)
{
    const QByteArray key(32, '\x42');
    QCryptographicHash hash(QCryptographicHash::Sha3_256);
    // The view made from the literal ends before its terminating zero, so 15 bytes are hashed. A
    // zero hashed along with them would give another checksum.
    hash.addData(QByteArrayView(".onion checksum"));
    hash.addData(key);
    hash.addData(QByteArrayView(&version, 1));
    // 32 key bytes, the first 2 bytes of the hash and 1 version byte make 35 bytes, so 56 letters
    // and then ".onion". The version goes into the hash too, so an address of version 4 fails for
    // its version and not for its checksum.
    return base32(key + hash.result().left(2) + QByteArray(1, version)) + QStringLiteral(".onion");
}

// A SOCKS5 port that answers each call with the next reply code of its script (0 connects, and the
// host then says "hello"); it records each request.
class FakeSocks : public QObject
{
public:
    QTcpServer server;
    // Taken from the front, one for each complete request. An empty script answers 0, so a test
    // that wants refusals throughout must queue more of them than there can be tries.
    std::deque<int> replies;
    // Each entry is one whole connect request, without the greeting that came before it.
    QList<QByteArray> requests;
    // When set, calls are accepted but their bytes are neither read nor answered, like a tor that
    // hangs.
    bool silent = false;
    int calls = 0;
    // Counts the calls that have ended, from either side. The timeout and cancel tests use it to
    // see that the connector lets go of its socket and does not merely stop reporting.
    int closedCalls = 0;

    FakeSocks()
    {
        // Port 0 lets the system choose a free port, so tests do not clash with each other or with
        // a tor on the machine; port() tells which it was.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *call = server.nextPendingConnection()) {
                ++calls;
                connect(call, &QTcpSocket::disconnected, this, [this] { ++closedCalls; });
                connect(call, &QTcpSocket::readyRead, this, [this, call] { answer(call); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

private:
    // Runs on each arrival of bytes and keeps what it has so far for each call, since TCP may
    // split or join the greeting and the request. First the 3 greeting bytes are taken off and
    // answered, then the rest is held until the request is complete.
    void answer(QTcpSocket *call)
    {
        if (silent)
            return;
        QByteArray &seen = m_seen[call];
        seen += call->readAll();
        if (seen.size() >= 3 && !m_greeted.contains(call)) {
            // Version 5, one method offered, and that method is 0, no authentication. On a
            // mismatch QCOMPARE marks the running test failed and returns from this helper alone,
            // so the call gets no answer.
            QCOMPARE(seen.left(3), QByteArray("\x05\x01\x00", 3));
            seen.remove(0, 3);
            m_greeted.insert(call);
            call->write(QByteArray("\x05\x00", 2));
        }
        // A request is 4 fixed bytes, a length byte, the name and a 2-byte port. For a name of 62
        // characters that is 5 + 62 + 2 = 69 bytes. The size test against 5 must stay ahead of
        // at(4), which may not be read before that byte is there.
        if (!m_greeted.contains(call) || seen.size() < 5 || seen.size() < 5 + quint8(seen.at(4)) + 2)
            return;
        requests.append(seen);
        seen.clear();
        const int reply = replies.empty() ? 0 : replies.front();
        if (!replies.empty())
            replies.pop_front();
        call->write(QByteArray("\x05", 1) + char(reply) + QByteArray("\x00\x01\x7f\x00\x00\x01\x00\x50", 8));
        if (reply == 0)
            call->write("hello");
        else
            call->disconnectFromHost();
    }
    QHash<QTcpSocket *, QByteArray> m_seen;
    QSet<QTcpSocket *> m_greeted;
};

// A control port that takes the cookie `cookie`, takes ownership, then answers from a script: each
// command line received gets the next answer (raw, with its line ends).
class FakeControl : public QObject
{
public:
    QTcpServer server;
    QByteArray cookie;
    // An entry may hold several lines, or an event ahead of the reply. An empty entry uses up its
    // command without writing anything, and once the script is used up further commands are
    // recorded but not answered.
    std::deque<QByteArray> answers;
    // The lines as received, without their line ends, the handshake included.
    QList<QByteArray> commands;
    QTcpSocket *client = nullptr;

    FakeControl()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this, [this] {
                // One readyRead may bring several commands, and half a line must wait for its
                // rest, so whole lines are taken until none is left.
                while (client->canReadLine()) {
                    const QByteArray line = client->readLine().trimmed();
                    commands.append(line);
                    if (line.startsWith("AUTHENTICATE "))
                        client->write(line.mid(13) == cookie.toHex() ? "250 OK\r\n" : "515 Authentication failed\r\n");
                    else if (line == "TAKEOWNERSHIP")
                        client->write("250 OK\r\n");
                    else if (!answers.empty()) {
                        client->write(answers.front());
                        answers.pop_front();
                    }
                }
            });
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// Writes the cookie file that TorControl::open is pointed at and returns its path. The permissions
// are set last, so a test can have a file with the right content that is still refused for who may
// read it. The file lives only as long as `dir`.
QString writeCookie(const QTemporaryDir &dir, const QByteArray &cookie, QFileDevice::Permissions permissions)
{
    const QString path = dir.filePath(QStringLiteral("cookie"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(cookie);
    file.close();
    QFile::setPermissions(path, permissions);
    return path;
}

// What the window would write on the page for each thing the session tells.
struct WordedNotes
{
    QStringList notes;
    explicit WordedNotes(ChatSession &session)
    {
        QObject::connect(&session, &ChatSession::happened, &session,
                         [this](const SessionEvent &event) { notes += SessionWords::notes(event); });
    }
};

// What a cookie file must have to be accepted here; controlRefusals adds ReadOther to it and
// expects a refusal.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

// QTest runs the private slots in the order they are declared, and a slot whose name ends in _data
// supplies the rows for the test of that name. The tests share one process, so anything global,
// such as an environment variable, must be put back by the test that changes it.
class TorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The connected signal carries a QTcpSocket pointer, which the spies store in a QVariant and
    // the tests take out again with value(). Registered here, the type is known before the first
    // spy is made.
    void initTestCase() { qRegisterMetaType<QTcpSocket *>(); }
    void onionAddress_data();
    void onionAddress();
    void onionFromKey();

    void socksFailures_data();
    void socksFailures();
    void socksConnects();
    void socksRetriesNoSuchOnionWithinBound();
    void socksWithoutTor();
    void socksSilentTorTimesOut();
    void socksCancelEndsAtOnce();

    void controlAuthenticatesAndOwns();
    void controlRefusals_data();
    void controlRefusals();
    void controlRepliesEventsAndData();
    void controlBounds_data();
    void controlBounds();
    void bootstrapProgresses_data();
    void bootstrapProgresses();

    void processWithoutTor();
    void processThatEnds();
    void processBootstrapBounded();
    void processConfiguration();

    void sessionRefusesTypoBeforeTor();
    void sessionListensWithoutTor();
    void hostThroughTorListensOnLoopbackOnly();
    void myOnionAddressCopiesAndRenews();
    void reachableThroughTorIsKeptBetweenRuns();
};

void TorTest::onionAddress_data()
{
    using Verdict = OnionAddress::Verdict;
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("verdict");
    // Takes off the 6 characters of ".onion" and leaves the 56 letters, so each row below can
    // spoil one thing alone.
    const QString label = TorMade.chopped(6);
    QString swapped = label;
    // These two letters are q and z. Were they the same, the swap would change nothing and the row
    // would hold a valid address.
    std::swap(swapped[10], swapped[11]);
    QString changed = label;
    // Picks a letter that surely differs from the one there, and one of the base32 alphabet, so
    // that the checksum is what fails and not the spelling.
    changed[20] = changed[20] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    QTest::newRow("made by tor") << TorMade << int(Verdict::Valid);
    QTest::newRow("upper case") << TorMade.toUpper() << int(Verdict::Valid);
    QTest::newRow("final dot") << TorMade + QLatin1Char('.') << int(Verdict::Valid);
    QTest::newRow("spaces around, as pasted") << QStringLiteral("  ") + TorMade + QStringLiteral(" ") << int(Verdict::Valid);
    QTest::newRow("one letter changed") << changed + QStringLiteral(".onion") << int(Verdict::BadChecksum);
    QTest::newRow("two letters swapped") << swapped + QStringLiteral(".onion") << int(Verdict::BadChecksum);
    QTest::newRow("a letter short") << label.chopped(1) + QStringLiteral(".onion") << int(Verdict::WrongLength);
    QTest::newRow("a letter extra") << label + QStringLiteral("a.onion") << int(Verdict::WrongLength);
    QTest::newRow("old version 2") << QStringLiteral("expyuzz4wqqyqhjn.onion") << int(Verdict::WrongLength);
    QTest::newRow("nothing before") << QStringLiteral(".onion") << int(Verdict::WrongLength);
    // Base32 has no 0, 1, 8 or 9. The digit replaces a letter rather than being added, so the
    // length stays 56 and cannot be the reason for the verdict.
    QTest::newRow("digit 1") << QString(label).replace(5, 1, QLatin1Char('1')) + QStringLiteral(".onion")
                             << int(Verdict::NotBase32);
    QTest::newRow("digit 8") << QString(label).replace(5, 1, QLatin1Char('8')) + QStringLiteral(".onion")
                             << int(Verdict::NotBase32);
    // The part before ".onion" is 60 characters here and holds a dot, which is no base32 letter
    // either. The verdict expected is WrongLength, so the length has to be judged before the
    // letters.
    QTest::newRow("a subdomain") << QStringLiteral("www.") + TorMade << int(Verdict::WrongLength);
    QTest::newRow("version 4") << addressOfVersion(4) << int(Verdict::WrongVersion);
    QTest::newRow("version 3, made here") << addressOfVersion(3) << int(Verdict::Valid);
    QTest::newRow("an ordinary name") << QStringLiteral("example.com") << int(Verdict::NotOnion);
    // What counts is the ending: "onion" anywhere else leaves the name an ordinary one.
    QTest::newRow("onion inside a name") << QStringLiteral("onion.example.com") << int(Verdict::NotOnion);
}

void TorTest::onionAddress()
{
    QFETCH(QString, host);
    QFETCH(int, verdict);
    QCOMPARE(int(OnionAddress::check(host)), verdict);
    // A mistyped onion address is still an onion. If it were taken for an ordinary name, it would
    // be handed to the usual name lookup instead of being refused.
    QCOMPARE(OnionAddress::isOnion(host), verdict != int(OnionAddress::Verdict::NotOnion));
    // An empty reason stands for a valid address alone; each other verdict in the rows must have
    // words to show.
    QCOMPARE(OnionAddress::reason(OnionAddress::Verdict(verdict)).isEmpty(), verdict == int(OnionAddress::Verdict::Valid));
    if (verdict == int(OnionAddress::Verdict::Valid)) {
        // As tor takes it: lower case, no final dot, nothing around.
        const QString normalized = OnionAddress::normalized(host);
        QCOMPARE(normalized, normalized.toLower());
        QCOMPARE(normalized.size(), 56 + 6);
        QCOMPARE(OnionAddress::check(normalized), OnionAddress::Verdict::Valid);
    }
}

void TorTest::onionFromKey()
{
    // addressOfVersion uses the same 32 bytes as its key, so two separate ways of building the
    // address are held against each other, checksum included.
    QCOMPARE(OnionAddress::fromPublicKey(QByteArray(32, '\x42')), addressOfVersion(3));
}

void TorTest::socksFailures_data()
{
    using Failure = SocksConnector::Failure;
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("failure");
    // The codes from F0 up are tor's extended errors, which it sends only when its SOCKS port is
    // set up with ExtendedErrors; processConfiguration checks for that word.
    QTest::newRow("F2 introduction failed") << 0xF2 << int(Failure::HostGone);
    QTest::newRow("F1 descriptor invalid") << 0xF1 << int(Failure::HostGone);
    QTest::newRow("F6 bad address") << 0xF6 << int(Failure::BadAddress);
    QTest::newRow("06 tor's own timeout") << 0x06 << int(Failure::TimedOut);
    QTest::newRow("05 refused") << 0x05 << int(Failure::Refused);
    QTest::newRow("04 host unreachable") << 0x04 << int(Failure::HostGone);
    QTest::newRow("01 general failure") << 0x01 << int(Failure::TorFailed);
    QTest::newRow("F5 client authorization") << 0xF5 << int(Failure::TorFailed);
}

void TorTest::socksFailures()
{
    QFETCH(int, reply);
    QFETCH(int, failure);
    FakeSocks socks;
    socks.replies = {reply};
    SocksConnector connector;
    QSignalSpy failed(&connector, &SocksConnector::failed);
    QSignalSpy connected(&connector, &SocksConnector::connected);
    connector.connectTo(socks.port(), TorMade, 6767);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(int(failed.first().first().value<SocksConnector::Failure>()), failure);
    // These answers are final: one request, with no second try. F0 is the one that is asked again,
    // in socksRetriesNoSuchOnionWithinBound.
    QCOMPARE(socks.requests.size(), 1);
    QVERIFY(connected.isEmpty());
    // After a failure the connector must be free for the next call.
    QVERIFY(!connector.isBusy());
    QVERIFY(!SocksConnector::reason(SocksConnector::Failure(failure)).isEmpty());
}

void TorTest::socksConnects()
{
    FakeSocks socks;
    SocksConnector connector;
    QSignalSpy connected(&connector, &SocksConnector::connected);
    connector.connectTo(socks.port(), TorMade, 6767);
    QTRY_COMPARE(connected.size(), 1);
    // The name goes to tor as it is (ATYP 3), never resolved here; then the port, big-endian.
    const QByteArray host = TorMade.toLatin1();
    // The length byte is 62 for this address, and 6767 is 0x1A6F, so the port goes out as 1A and
    // then 6F.
    QCOMPARE(socks.requests.first(),
             QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + QByteArray("\x1a\x6f", 2));
    // The host's first bytes, sent right behind tor's answer, are the conversation's, not lost.
    std::unique_ptr<QTcpSocket> socket(connected.first().first().value<QTcpSocket *>());
    QVERIFY(socket->parent() == nullptr);
    // "hello" may arrive a moment after the connected signal, so the test waits for its 5 bytes
    // before it reads.
    QTRY_VERIFY(socket->bytesAvailable() >= 5);
    QCOMPARE(socket->readAll(), QByteArray("hello"));
}

void TorTest::socksRetriesNoSuchOnionWithinBound()
{
    // Right after publishing, tor answers "no such onion" for a moment: asked again, it connects.
    FakeSocks socks;
    // Two refusals and then a connection make three requests; each try is a new call with its own
    // greeting.
    socks.replies = {0xF0, 0xF0, 0};
    SocksConnector connector;
    connector.setRetryDelay(10ms);
    QSignalSpy connected(&connector, &SocksConnector::connected);
    QSignalSpy failed(&connector, &SocksConnector::failed);
    connector.connectTo(socks.port(), TorMade, 6767);
    QTRY_COMPARE(connected.size(), 1);
    QCOMPARE(socks.requests.size(), 3);
    QVERIFY(failed.isEmpty());
    // The socket belongs to the receiver, as in socksConnects, and nothing else here would free
    // it.
    delete connected.first().first().value<QTcpSocket *>();

    // One that stays unknown is named so once the bound leaves no room for another try.
    socks.requests.clear();
    // Far more refusals than there can be tries. Were the script to run out, the fake would answer
    // 0 and the call would connect.
    socks.replies = std::deque<int>(1000, 0xF0);
    connector.setBound(300ms);
    connector.setRetryDelay(50ms);
    connector.connectTo(socks.port(), TorMade, 6767);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().value<SocksConnector::Failure>(), SocksConnector::Failure::NoSuchOnion);
    // A first try and then one each 50 ms within 300 ms gives at most 1 + 6 = 7 requests. The
    // lower limit is a loose 2, so that a slow machine still passes while a connector that never
    // retries does not.
    QVERIFY(socks.requests.size() >= 2);
    QVERIFY(socks.requests.size() <= 7);
}

void TorTest::socksWithoutTor()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    // A port that was free a moment ago and has no listener now: connecting to it on loopback is
    // refused straight away, as when no tor runs.
    closed.close();
    SocksConnector connector;
    QSignalSpy failed(&connector, &SocksConnector::failed);
    connector.connectTo(port, TorMade, 6767);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().value<SocksConnector::Failure>(), SocksConnector::Failure::TorNotRunning);
}

void TorTest::socksSilentTorTimesOut()
{
    // Tor may say nothing for two minutes about a service just removed: the bound ends the wait.
    FakeSocks socks;
    socks.silent = true;
    SocksConnector connector;
    connector.setBound(300ms);
    QSignalSpy failed(&connector, &SocksConnector::failed);
    connector.connectTo(socks.port(), TorMade, 6767);
    // 200 ms is well short of the 300 ms bound, so a failure this early would mean that something
    // other than the bound ended the call.
    QVERIFY(!failed.wait(200));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().value<SocksConnector::Failure>(), SocksConnector::Failure::TimedOut);
    QTRY_COMPARE(socks.closedCalls, 1);
}

void TorTest::socksCancelEndsAtOnce()
{
    FakeSocks socks;
    socks.silent = true;
    SocksConnector connector;
    QSignalSpy failed(&connector, &SocksConnector::failed);
    QSignalSpy connected(&connector, &SocksConnector::connected);
    connector.connectTo(socks.port(), TorMade, 6767);
    // Waits until the fake has taken the call, so that cancel() has an open connection to end and
    // closedCalls can rise.
    QTRY_COMPARE(socks.calls, 1);
    connector.cancel();
    QVERIFY(!connector.isBusy());
    QTRY_COMPARE(socks.closedCalls, 1);
    // Gives a late signal time to show itself: a cancelled call must report neither success nor
    // failure, even after the event loop has run.
    QTest::qWait(50);
    QVERIFY(failed.isEmpty());
    QVERIFY(connected.isEmpty());
}

void TorTest::controlAuthenticatesAndOwns()
{
    QTemporaryDir dir;
    FakeControl fake;
    fake.cookie = QByteArray(32, '\x07');
    TorControl control;
    QSignalSpy ready(&control, &TorControl::ready);
    control.open(fake.port(), writeCookie(dir, fake.cookie, OwnerOnly));
    QTRY_COMPARE(ready.size(), 1);
    // The order matters: tor takes no other command before AUTHENTICATE has succeeded. With
    // TAKEOWNERSHIP tor ends when this connection closes, so ready is expected after both.
    QCOMPARE(fake.commands, (QList<QByteArray>{"AUTHENTICATE " + fake.cookie.toHex(), "TAKEOWNERSHIP"}));
    QVERIFY(control.isReady());
}

void TorTest::controlRefusals_data()
{
    QTest::addColumn<QByteArray>("cookieWritten");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("reason");
    const QByteArray right(32, '\x07');
    // The file itself is in order here, so the cookie is sent and the fake answers 515. The other
    // rows are to fail on the file: its permissions, 31 bytes or 33 bytes instead of 32.
    QTest::newRow("another cookie") << QByteArray(32, '\x08') << int(OwnerOnly) << "Tor refused this program's cookie.";
    QTest::newRow("cookie others may read")
        << right << int(OwnerOnly | QFileDevice::ReadOther) << "Tor's cookie for this program could not be read.";
    QTest::newRow("cookie cut short") << right.left(31) << int(OwnerOnly) << "Tor's cookie for this program could not be read.";
    QTest::newRow("cookie too long") << right + 'x' << int(OwnerOnly) << "Tor's cookie for this program could not be read.";
}

void TorTest::controlRefusals()
{
    QFETCH(QByteArray, cookieWritten);
    QFETCH(int, permissions);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    FakeControl fake;
    fake.cookie = QByteArray(32, '\x07');
    TorControl control;
    QSignalSpy failed(&control, &TorControl::failed);
    QSignalSpy ready(&control, &TorControl::ready);
    control.open(fake.port(), writeCookie(dir, cookieWritten, QFileDevice::Permissions(permissions)));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), reason);
    QVERIFY(ready.isEmpty());
    QVERIFY(!control.isReady());
}

void TorTest::controlRepliesEventsAndData()
{
    QTemporaryDir dir;
    FakeControl fake;
    fake.cookie = QByteArray(32, '\x07');
    // Three answers for three commands. The first has an event, a line starting with 650, written
    // in front of the reply in the same packet; it must go out by the event signal and not be
    // counted into the reply.
    fake.answers = {"650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=45 TAG=x SUMMARY=\"y\"\r\n"
                    "250-ServiceID=abc\r\n250-PrivateKey=ED25519-V3:a2V5\r\n250 OK\r\n",
                    "250+ns/all=\r\nr one\r\n..dotted\r\n.\r\n250 OK\r\n",
                    "552 Unrecognized key\r\n"};
    TorControl control;
    QSignalSpy ready(&control, &TorControl::ready);
    QSignalSpy events(&control, &TorControl::event);
    control.open(fake.port(), writeCookie(dir, fake.cookie, OwnerOnly));
    QTRY_COMPARE(ready.size(), 1);
    QList<TorControl::Reply> replies;
    const auto keep = [&replies](const TorControl::Reply &reply) { replies.append(reply); };
    // The three commands are sent without waiting, so the replies have to be matched to them by
    // their order alone.
    control.command("ADD_ONION NEW:ED25519-V3 Port=1,127.0.0.1:2", keep);
    control.command("GETINFO ns/all", keep);
    control.command("GETINFO nonsense", keep);
    QTRY_COMPARE(replies.size(), 3);
    QCOMPARE(events.size(), 1);
    QCOMPARE(bootstrapProgress(events.first().first().toByteArray()), 45);
    QVERIFY(replies[0].ok());
    QCOMPARE(replies[0].value("ServiceID"), QByteArray("abc"));
    QCOMPARE(replies[0].value("PrivateKey"), QByteArray("ED25519-V3:a2V5"));
    // "250+" opens a data block that ends at a line with a single dot. A data line that begins
    // with a dot is sent with one more, so "..dotted" becomes ".dotted"; the closing dot is not
    // kept, and the final OK is.
    QCOMPARE(replies[1].lines, (QList<QByteArray>{"ns/all=", "r one", ".dotted", "OK"}));
    QCOMPARE(replies[2].status, 552);
    QVERIFY(!replies[2].ok());

    // A command that would be two is not sent.
    bool refused = false;
    // Status 0 is no status of tor's: it says that there was no reply. The callback has to run
    // inside command(), since the flag is checked on the next line without waiting.
    control.command("GETINFO version\r\nSIGNAL HALT", [&refused](const TorControl::Reply &reply) { refused = reply.status == 0; });
    QVERIFY(refused);
    // Lets the event loop deliver whatever was written, for otherwise the absence of the command
    // at the fake would prove nothing.
    QTest::qWait(20);
    QVERIFY(!fake.commands.contains("SIGNAL HALT"));
}

void TorTest::controlBounds_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("reason");
    // 4 + 1000 + 2 = 1006 bytes a line, of which 1000 are filler.
    const QByteArray line = "250-" + QByteArray(1000, 'x') + "\r\n";
    QTest::newRow("reply just within the bound")
        << line.repeated(TorControl::MaxReplyBytes / 1010 - 1) + "250 OK\r\n" << QString();
    QTest::newRow("reply past the bound")
        << line.repeated(TorControl::MaxReplyBytes / 1000 + 2) + "250 OK\r\n" << "Tor sent an answer too long to be one.";
    // No line end ever comes, so a client that waits for whole lines would go on storing bytes;
    // the limit must hold for an unfinished line as well.
    QTest::newRow("endless line") << QByteArray(TorControl::MaxReplyBytes + 10, 'x') << "Tor sent a line too long to be an answer.";
    QTest::newRow("no answer") << QByteArray() << "Tor did not answer in time.";
    // "250-" announces further lines, and the closing "250 " never follows. A reply that has begun
    // must not stop the clock for good.
    QTest::newRow("half an answer") << QByteArray("250-partial\r\n") << "Tor did not answer in time.";
    QTest::newRow("not the protocol") << QByteArray("HTTP/1.0 400 Bad\r\n") << "Tor answered in a way this program does not understand.";
}

void TorTest::controlBounds()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    FakeControl fake;
    fake.cookie = QByteArray(32, '\x07');
    fake.answers = {answer};
    TorControl control;
    control.setReplyTimeout(300ms);
    QSignalSpy ready(&control, &TorControl::ready);
    QSignalSpy failed(&control, &TorControl::failed);
    control.open(fake.port(), writeCookie(dir, fake.cookie, OwnerOnly));
    QTRY_COMPARE(ready.size(), 1);
    // -1 means the callback has not run. A real reply gives tor's status and a broken connection
    // gives 0, so neither can be mistaken for waiting.
    int status = -1;
    control.command("GETINFO something", [&status](const TorControl::Reply &reply) { status = reply.status; });
    QTRY_VERIFY(status != -1);
    if (reason.isEmpty()) {
        QCOMPARE(status, 250);
        QVERIFY(failed.isEmpty());
        return;
    }
    QCOMPARE(status, 0);
    // Checked without waiting: the command's callback and the failed signal have to come from the
    // same pass of the event loop. The connection is of no further use, hence isReady() is false
    // below.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), reason);
    QVERIFY(!control.isReady());
}

void TorTest::bootstrapProgresses_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("percent");
    QTest::newRow("event") << QByteArray("STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=45 TAG=loading_descriptors SUMMARY=\"x\"") << 45;
    QTest::newRow("getinfo") << QByteArray("status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY=\"Done\"") << 100;
    // 0 is a real progress, so a line that tells none gives -1 instead.
    QTest::newRow("zero") << QByteArray("NOTICE BOOTSTRAP PROGRESS=0 TAG=starting") << 0;
    // Out of range counts as no progress at all; it is not cut down to 100.
    QTest::newRow("past 100") << QByteArray("NOTICE BOOTSTRAP PROGRESS=101 TAG=x") << -1;
    QTest::newRow("another status") << QByteArray("STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED") << -1;
    QTest::newRow("no number") << QByteArray("NOTICE BOOTSTRAP PROGRESS=x") << -1;
}

void TorTest::bootstrapProgresses()
{
    QFETCH(QByteArray, line);
    QFETCH(int, percent);
    QCOMPARE(::bootstrapProgress(line), percent);
}

void TorTest::processWithoutTor()
{
    QTemporaryDir dir;
    TorProcess tor;
    tor.setProgram(dir.filePath(QStringLiteral("no-such-tor")));
    QSignalSpy failed(&tor, &TorProcess::failed);
    tor.start(dir.filePath(QStringLiteral("tor")));
    // No waiting here: a missing program is reported from within start(), so a caller has to
    // connect to failed before it calls start().
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Reaching through Tor needs the tor program: install the package tor."));
    QCOMPARE(tor.state(), TorProcess::State::Stopped);
}

void TorTest::processThatEnds()
{
    QTemporaryDir dir;
    TorProcess tor;
    tor.setProgram(QStringLiteral("/bin/false"));
    QSignalSpy failed(&tor, &TorProcess::failed);
    tor.start(dir.filePath(QStringLiteral("tor")));
    QTRY_COMPARE(failed.size(), 1);
    // /bin/false ends at once with exit code 1. Only the beginning is compared, and the whole text
    // is printed if it differs.
    QVERIFY2(failed.first().first().toString().startsWith(QStringLiteral("Tor ended (exit code 1)")),
             qPrintable(failed.first().first().toString()));
    QCOMPARE(tor.state(), TorProcess::State::Stopped);
}

void TorTest::processBootstrapBounded()
{
    // A tor that never opens its control port (a stand-in that only waits) is ended at the bound.
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("stalled-tor"));
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The shell writes its own process number next to the script and then becomes sleep through
    // exec. The number stays the same, so it names the very process that TorProcess has to end.
    script.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    TorProcess tor;
    tor.setProgram(fake);
    tor.setBootstrapTimeout(500ms);
    QSignalSpy failed(&tor, &TorProcess::failed);
    tor.start(dir.filePath(QStringLiteral("tor")));
    const auto readPid = [&dir] {
        QFile file(dir.filePath(QStringLiteral("pid")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    // The shell creates the file before echo fills it, so the test waits for content and not
    // merely for the file.
    QTRY_VERIFY(!readPid().isEmpty());
    const QByteArray pid = readPid();
    QTRY_COMPARE(failed.size(), 1);
    // 500 ms is told as 0.5 s, and the progress is 0 % because without a control port no progress
    // could be heard.
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Tor could not reach its network within 0.5 s (it stopped at 0 %)."));
    // A process loses its entry in /proc once it has ended and been waited for. This is checked at
    // once, so the program must be gone by the time the failure is told, not some time later.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
}

void TorTest::processConfiguration()
{
    QTemporaryDir dir;
    const QString extra = dir.filePath(QStringLiteral("lab.conf"));
    QFile extraFile(extra);
    QVERIFY(extraFile.open(QIODevice::WriteOnly));
    extraFile.close();
    // The space in the name tests the quoting in torrc, and neither of the two folders exists yet,
    // so start() has to create both.
    const QString folder = dir.filePath(QStringLiteral("data folder/tor"));
    qputenv(TorProcess::ConfigVariable, extra.toUtf8());
    {
        TorProcess tor;
        // Ends at once without reading anything, which leaves the files that start() wrote to be
        // examined.
        tor.setProgram(QStringLiteral("/bin/true"));
        QSignalSpy failed(&tor, &TorProcess::failed);
        tor.start(folder);
        QTRY_COMPARE(failed.size(), 1);
    }
    const QFileDevice::Permissions permissions = QFile::permissions(folder);
    QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(!(permissions & QFileDevice::Permissions(0x0077))); // nothing for the group or others
    QFile torrc(folder + QStringLiteral("/torrc"));
    QVERIFY(torrc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(torrc.readAll());
    QVERIFY(text.contains(QStringLiteral("DataDirectory \"%1\"").arg(folder)));
    QVERIFY(text.contains(QStringLiteral("SocksPort 127.0.0.1:auto ExtendedErrors\n")));
    QVERIFY(text.contains(QStringLiteral("ControlPort 127.0.0.1:auto\n")));
    QVERIFY(text.contains(QStringLiteral("CookieAuthentication 1\n")));
    // Tor watches this process and ends when it is gone, even if no connection was there to tell
    // it.
    QVERIFY(text.contains(QStringLiteral("__OwningControllerProcess %1\n").arg(QCoreApplication::applicationPid())));
    // The extra file has to come last, after the program's own lines.
    QVERIFY(text.endsWith(QStringLiteral("%include \"%1\"\n").arg(extra)));
    QFile defaults(folder + QStringLiteral("/torrc-defaults"));
    QVERIFY(defaults.open(QIODevice::ReadOnly));
    QCOMPARE(defaults.size(), 0);

    // Named but missing: tor is not started with less than was asked for.
    qputenv(TorProcess::ConfigVariable, dir.filePath(QStringLiteral("missing.conf")).toUtf8());
    TorProcess tor;
    tor.setProgram(QStringLiteral("/bin/true"));
    QSignalSpy failed(&tor, &TorProcess::failed);
    tor.start(folder);
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().first().toString().contains(QLatin1String("CONFABO_TOR_CONFIG")));
    // The variable holds for the whole process. Left set to a missing file, it would reach the
    // sessions in the tests that follow, which expect to hear about the tor program instead.
    qunsetenv(TorProcess::ConfigVariable);
}

void TorTest::sessionRefusesTypoBeforeTor()
{
    QTemporaryDir dir;
    ChatSession session;
    session.protocolChoice().setDataFolder(dir.path());
    // Should the check of the address fail to stop the call, this program would be started and no
    // real tor.
    session.tor().process().setProgram(QStringLiteral("/bin/false"));
    session.setPort(6767);
    WordedNotes page(session);
    QString typo = TorMade;
    // Turns "v3hoy" into "v3hyo": the length and the letters stay right, and only the checksum can
    // tell.
    std::swap(typo[3], typo[4]);
    session.join(typo);
    // Compared straight after join(), so the refusal has to come within the call: first the name
    // that was tried, then the reason.
    QCOMPARE(page.notes, (QStringList{QStringLiteral("Error connecting to:") + typo,
                                      OnionAddress::reason(OnionAddress::Verdict::BadChecksum)}));
    QCOMPARE(session.tor().process().state(), TorProcess::State::Stopped);
    QVERIFY(!session.tor().isCalling());
}

void TorTest::sessionListensWithoutTor()
{
    QTemporaryDir dir;
    ChatSession session;
    session.protocolChoice().setDataFolder(dir.path());
    session.tor().process().setProgram(dir.filePath(QStringLiteral("no-such-tor")));
    session.setPort(0);
    QVERIFY(session.setReachableThroughTor(true));
    WordedNotes page(session);
    // listen() itself reports no error, although tor cannot be started: that failure is told as an
    // event, and listening ends with it. Hence the wait on the next line.
    QVERIFY(!session.listen().has_value());
    QTRY_VERIFY(!session.isListening());
    QCOMPARE(page.notes, QStringList{QStringLiteral(
                             "Tor: Reaching through Tor needs the tor program: install the package tor. Listening ended.")});
    QCOMPARE(session.onionAddress(), QString());

    // Calling an onion without tor says the same, and the attempt ends.
    page.notes.clear();
    session.join(TorMade);
    QTRY_COMPARE(page.notes.size(), 2);
    QCOMPARE(page.notes, (QStringList{QStringLiteral("Error connecting to:") + TorMade,
                                      QStringLiteral("Reaching through Tor needs the tor program: install the package tor.")}));
    QCOMPARE(SessionWords::status(session.status()), QStringLiteral("Disconnected"));
}

void TorTest::hostThroughTorListensOnLoopbackOnly()
{
    ServerSocket server;
    server.setLoopbackOnly(QStringLiteral("a caller through Tor"));
    server.setPort(0);
    server.setActive(true);
    QSignalSpy accepted(&server, &ServerSocket::accepted);
    QTcpSocket viaTor;
    viaTor.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    QTRY_COMPARE(accepted.size(), 1);
    // Tor's connection says nothing of the caller: the host names it for what it is.
    QCOMPARE(accepted.first().first().value<CustomWinSocket *>()->remoteAddress(), QStringLiteral("a caller through Tor"));
    // Nothing but 127.0.0.1: not the IPv6 loopback, so no other address of a dual-stack socket.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHostIPv6, server.listeningPort());
    QVERIFY(!other.waitForConnected(2000));
    // Stopped before the setting is changed and started again after it, so that the new choice
    // applies to a fresh listening socket. The port is 0 still, so the system may choose another,
    // and listeningPort() is read anew.
    server.setActive(false);
    // Off again: every address, and callers named by their address.
    server.setLoopbackOnly(QString());
    server.setActive(true);
    QTcpSocket direct;
    direct.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    QTRY_COMPARE(accepted.size(), 2);
    QCOMPARE(accepted.last().first().value<CustomWinSocket *>()->remoteAddress(), QStringLiteral("127.0.0.1"));
}

void TorTest::myOnionAddressCopiesAndRenews()
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("onion-service.key"));
    // The key file has two lines, first the address and then the key. write() returns an error
    // text, so an empty one means it worked.
    QVERIFY(OwnerOnlyFile::write(keyFile, TorMade.toLatin1() + "\nED25519-V3:a2V5a2V5\n").isEmpty());
    Tcfaboform window;
    auto dialogs = std::make_unique<FakeDialogs>();
    // The window owns the dialogs from here on; this plain pointer serves to script answers and is
    // good only while the window lives.
    FakeDialogs *fake = dialogs.get();
    window.setDialogs(std::move(dialogs));
    // Set before the action is triggered, since the address shown is to come from the key file in
    // this folder.
    window.session()->protocolChoice().setDataFolder(dir.path());
    window.findChild<QAction *>(QStringLiteral("MyOnion1"))->trigger();
    auto *text = window.findChild<QLineEdit *>(QStringLiteral("OnionAddressText"));
    QVERIFY(text && text->isVisible());
    QCOMPARE(text->text(), TorMade);
    QVERIFY(text->isReadOnly());
    window.findChild<QPushButton *>(QStringLiteral("OnionCopy"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), TorMade);

    // No: the address stays. Yes: the key is forgotten, and the next Listen makes a new one.
    auto *renew = window.findChild<QPushButton *>(QStringLiteral("OnionRenew"));
    fake->confirmAnswers = {false};
    renew->click();
    QCOMPARE(text->text(), TorMade);
    QVERIFY(QFile::exists(keyFile));
    fake->confirmAnswers = {true};
    renew->click();
    // One question for each click: the refused one counts too, so the key is not dropped without
    // asking.
    QCOMPARE(fake->confirmations.size(), 2);
    QVERIFY(!QFile::exists(keyFile));
    QCOMPARE(text->text(), QString());
    // With the key gone there is nothing left to renew, so the button has to go dead with the
    // empty text.
    QVERIFY(!renew->isEnabled());
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("OnionAddressMessage"))
                ->text().startsWith(QLatin1String("No onion address yet")));
}

void TorTest::reachableThroughTorIsKeptBetweenRuns()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("confabo.conf"));
    {
        Tcfaboform window;
        window.setDialogs(std::make_unique<FakeDialogs>());
        window.useSettings(std::make_unique<ChatSettings>(file));
        QAction *tor = window.findChild<QAction *>(QStringLiteral("Tor1"));
        QVERIFY(!tor->isChecked());
        QVERIFY(!window.session()->isReachableThroughTor());
        tor->trigger();
        QVERIFY(window.session()->isReachableThroughTor());
        // Writes the settings to the file, from which the second window reads them through a
        // ChatSettings of its own.
        window.settings()->sync();
    }
    Tcfaboform next;
    next.setDialogs(std::make_unique<FakeDialogs>());
    next.useSettings(std::make_unique<ChatSettings>(file));
    QVERIFY(next.findChild<QAction *>(QStringLiteral("Tor1"))->isChecked());
    // The tick on the action and the session's own state are checked apart, since a restored tick
    // would be of no use if the session were not told.
    QVERIFY(next.session()->isReachableThroughTor());
}

// Defines main(), which creates the application object that the event loop, the windows and the
// clipboard need, and then runs the slots of TorTest. The moc file is included after it because
// the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TorTest)
#include "tst_tor.moc"
