// Private conversations between real windows over 127.0.0.1, directly or through a relay that
// records, changes, replays, reorders, cuts or runs its own handshake; classic and private copies
// meeting; the keep-alive with a peer that stops reading.
#include "cfabounit.h"
#include "chatsession.h"
#include "conversationpage.h"
#include "chatwindowfixture.h"
#include "linecipher.h"
#include "notices.h"
#include "privatechannel.h"
#include "privateidentity.h"
#include "handshakegate.h"
#include "peerverification.h"
#include "privateprotocol.h"
#include "rememberedpeersdialog.h"
#include "verifypeerpanel.h"
#include "protocolchoice.h"
#include "rememberedpeers.h"
#include "sessionwords.h"
#include "windows1252.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QClipboard>
#include <QLineEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtEndian>

#include <sodium.h>

#include <memory>

#include <sys/ioctl.h>

namespace {

// What an older copy wrote on the page, and what a relay may write there as a line.
const QString CodeNote = QStringLiteral("Private conversation. Read this code to your peer: ");
// Short enough that a test of the time limits takes a moment, long enough for a loaded machine.
const PrivateChannel::Timing Quick{2000, 100, 600};

QString wording(const QByteArray &notice)
{
    return Windows1252::toUnicode(DecipherText(notice));
}

// One chat program: its window and the scripted answers to its prompts.
struct Side : ChatWindowSide
{
    // Each program its own data folder, and so its own identity and remembered peers.
    std::shared_ptr<QTemporaryDir> data = std::make_shared<QTemporaryDir>();

    explicit Side(bool makePrivate, PrivateChannel::Timing timing = {})
        : ChatWindowSide(makePrivate)
    {
        window->session()->protocolChoice().setTiming(timing);
        window->session()->protocolChoice().setDataFolder(data->path());
    }

    QStringList linesIn(const QColor &colour) const
    {
        QStringList found;
        for (QTextBlock block = page()->document()->begin(); block.isValid(); block = block.next()) {
            if (colourOf(block) == colour && !(block == page()->document()->begin() && block.text().isEmpty()))
                found << block.text();
        }
        return found;
    }
    // The grey notes without those that mark where a conversation begins and ends (tested in
    // tst_conversation): what the protocols and policies said.
    QStringList notes() const
    {
        static const QRegularExpression edge(QStringLiteral(
            "^(Connected (to|from) .*\\.|.* disconnected\\.|The connection to .* was lost\\.|You disconnected from .*\\.)$"));
        QStringList said = linesIn(Grey);
        said.removeIf([](const QString &note) { return edge.match(note).hasMatch(); });
        return said;
    }
    // The verification code of the last private conversation on the page.
    // The verification code of the private conversation, as the status bar shows it.
    QString code() const
    {
        static const QRegularExpression inStatus(QStringLiteral(" \\(private, code (\\d{4} \\d{4})\\)$"));
        return inStatus.match(status()).captured(1);
    }
    // The program's own note when the conversation is set up.
    bool securedNoteShown() const { return notes().contains(PeerVerification::SecuredNote); }
    bool disconnected() const
    {
        return status() == QLatin1String("Disconnected") || status() == QLatin1String("Listening . . .");
    }
};

// Sits between a caller window and a host window and passes on what each says, cut into the
// protocol's units: the host's greeting, its reveal, then frames; the caller's key, its header,
// then frames. It records everything and lets a test change any unit.
struct Relay
{
    enum Direction { FromCaller = 0, FromHost = 1 };
    QTcpServer server;
    quint16 hostPort = 0;
    QTcpSocket *caller = nullptr;
    QTcpSocket host;
    QByteArray recorded[2];
    QByteArray pending[2];
    int units[2] = {0, 0};
    // What passes instead of a unit; the index counts the units of that direction from 0.
    std::function<QByteArray(Direction, int, const QByteArray &)> alter;
    // Closes both sides after this unit of this direction has been altered and passed.
    int cutAfter[2] = {-1, -1};

    explicit Relay(quint16 hostPort_)
        : hostPort(hostPort_)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            caller = server.nextPendingConnection();
            QObject::connect(caller, &QTcpSocket::readyRead, caller, [this] { take(FromCaller, caller->readAll()); });
            QObject::connect(caller, &QTcpSocket::disconnected, caller, [this] { host.disconnectFromHost(); });
            host.connectToHost(QHostAddress::LocalHost, hostPort);
        });
        QObject::connect(&host, &QTcpSocket::readyRead, &host, [this] { take(FromHost, host.readAll()); });
        QObject::connect(&host, &QTcpSocket::disconnected, &host, [this] {
            if (caller)
                caller->disconnectFromHost();
        });
    }
    quint16 port() const { return server.serverPort(); }

    static qsizetype unitSize(Direction direction, int index, const QByteArray &bytes)
    {
        if (index == 0)
            return direction == FromHost ? PrivateChannel::privateOnlyNotice().size() + PrivateChannel::GreetingBytes
                                         : PrivateChannel::CallerKeyBytes;
        if (index == 1)
            return direction == FromHost ? PrivateChannel::RevealBytes : PrivateChannel::CallerHeaderBytes;
        if (bytes.size() < 4)
            return 4;
        return 4 + qFromBigEndian<quint32>(bytes.constData());
    }
    void take(Direction direction, const QByteArray &bytes)
    {
        recorded[direction] += bytes;
        pending[direction] += bytes;
        for (;;) {
            const qsizetype size = unitSize(direction, units[direction], pending[direction]);
            if (pending[direction].size() < size)
                return;
            const QByteArray unit = pending[direction].first(size);
            pending[direction].remove(0, size);
            const int index = units[direction]++;
            const QByteArray passed = alter ? alter(direction, index, unit) : unit;
            QTcpSocket *to = direction == FromHost ? caller : &host;
            to->write(passed);
            if (cutAfter[direction] == index) {
                to->flush();
                host.disconnectFromHost();
                caller->disconnectFromHost();
                return;
            }
        }
    }
};

// The relay's unit that carries the first line either way: after the greeting or the caller's key,
// the reveal or the caller's header, and the sender's identity proof.
constexpr int FirstLine = 3;

// A relay that runs its own handshake with each side and passes the lines on, reading them.
struct MiddleMan
{
    QTcpServer server;
    QTcpSocket *caller = nullptr;
    QTcpSocket host;
    std::unique_ptr<PrivateChannel> towardsCaller;
    std::unique_ptr<PrivateChannel> towardsHost;
    std::shared_ptr<const PrivateIdentity> identity = PrivateIdentity::generate();
    QStringList read;
    // Writes on each page, as an ordinary line, the note an older copy showed, with the code
    // of the other side: both pages then hold both codes.
    bool imitate = false;
    bool imitated = false;

    explicit MiddleMan(quint16 hostPort)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, hostPort] {
            caller = server.nextPendingConnection();
            towardsCaller = std::make_unique<PrivateChannel>(PrivateChannel::Role::Host, 0, identity);
            towardsHost = std::make_unique<PrivateChannel>(PrivateChannel::Role::Caller, 0, identity);
            QObject::connect(caller, &QTcpSocket::readyRead, caller, [this] {
                towardsCaller->receive(caller->readAll(), 0);
                pass();
            });
            host.connectToHost(QHostAddress::LocalHost, hostPort);
            pass();
        });
        QObject::connect(&host, &QTcpSocket::readyRead, &host, [this] {
            towardsHost->receive(host.readAll(), 0);
            pass();
        });
    }
    quint16 port() const { return server.serverPort(); }
    void pass()
    {
        for (const PrivateChannel::Event &event : towardsCaller->takeEvents())
            if (event.kind == PrivateChannel::Event::Kind::Line) {
                read << event.text;
                towardsHost->sendLine(event.text);
            }
        for (const PrivateChannel::Event &event : towardsHost->takeEvents())
            if (event.kind == PrivateChannel::Event::Kind::Line) {
                read << event.text;
                towardsCaller->sendLine(event.text);
            }
        if (imitate && !imitated && towardsCaller->isOpen() && towardsHost->isOpen()) {
            imitated = true;
            towardsCaller->sendLine(CodeNote + towardsHost->code());
            towardsHost->sendLine(CodeNote + towardsCaller->code());
        }
        caller->write(towardsCaller->takeOutgoing());
        if (host.state() == QAbstractSocket::ConnectedState)
            host.write(towardsHost->takeOutgoing());
    }
};

// A private peer in test code that completes the handshake and then, on request, stops reading.
struct DeafPeer
{
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QTcpSocket own;
    std::unique_ptr<PrivateChannel> channel;
    bool deaf = false;

    void attach(QTcpSocket *to, PrivateChannel::Role role)
    {
        socket = to;
        channel = std::make_unique<PrivateChannel>(role, 0, PrivateIdentity::generate());
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
            if (deaf)
                return; // bytes stay in the socket; nothing is answered
            channel->receive(socket->readAll(), 0);
            socket->write(channel->takeOutgoing());
        });
        socket->write(channel->takeOutgoing());
    }
    void host()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [this] { attach(server.nextPendingConnection(), PrivateChannel::Role::Host); });
    }
    void join(quint16 port)
    {
        own.connectToHost(QHostAddress::LocalHost, port);
        attach(&own, PrivateChannel::Role::Caller);
    }
};

// A private peer in test code that completes the handshake, then sends Pings without pause and
// never reads again: its pings are frames, but none of them shows that it reads.
struct PingFlooder
{
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QTcpSocket own;
    std::unique_ptr<PrivateChannel> channel;
    QTimer flood;
    qint64 clock = 0;
    qint64 bytesSent = 0;
    bool reading = true;
    qint64 mostUnread = 0; // the most the system held for it of what the window sent

    void attach(QTcpSocket *to, PrivateChannel::Role role)
    {
        socket = to;
        // It keeps what arrives in the system's buffers once it stops reading.
        socket->setReadBufferSize(1);
        channel = std::make_unique<PrivateChannel>(role, 0, PrivateIdentity::generate(),
                                                   PrivateChannel::Timing{60'000, 1, 1'000'000'000});
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
            if (!reading)
                return;
            channel->receive(socket->read(4096), clock);
            socket->write(channel->takeOutgoing());
            if (channel->isOpen()) {
                reading = false;
                flood.start();
            }
        });
        flood.setInterval(1);
        QObject::connect(&flood, &QTimer::timeout, socket, [this] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            int unread = 0;
            if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &unread) == 0)
                mostUnread = std::max<qint64>(mostUnread, unread + socket->bytesAvailable());
            if (socket->bytesToWrite() > 64 * 1024)
                return;
            for (int i = 0; i < 500; ++i)
                channel->tick(++clock);
            const QByteArray pings = channel->takeOutgoing();
            bytesSent += pings.size();
            socket->write(pings);
        });
        socket->write(channel->takeOutgoing());
    }
    void host()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [this] { attach(server.nextPendingConnection(), PrivateChannel::Role::Host); });
    }
    void join(quint16 port)
    {
        own.connectToHost(QHostAddress::LocalHost, port);
        attach(&own, PrivateChannel::Role::Caller);
    }
};

// A private host in test code with an identity of the test's choosing (one the window remembered
// under some name, or a stranger's): it completes the handshake and records what arrives.
struct IdentityHost
{
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    std::shared_ptr<const PrivateIdentity> identity;
    std::unique_ptr<PrivateChannel> channel;
    QStringList lines;
    int transferFrames = 0;

    explicit IdentityHost(std::shared_ptr<const PrivateIdentity> identity_)
        : identity(std::move(identity_))
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket = server.nextPendingConnection();
            channel = std::make_unique<PrivateChannel>(PrivateChannel::Role::Host, 0, identity);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
                channel->receive(socket->readAll(), 0);
                for (const PrivateChannel::Event &event : channel->takeEvents()) {
                    if (event.kind == PrivateChannel::Event::Kind::Line)
                        lines << event.text;
                    else if (event.kind == PrivateChannel::Event::Kind::Transfer)
                        ++transferFrames;
                }
                socket->write(channel->takeOutgoing());
            });
            socket->write(channel->takeOutgoing());
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A classic host in test code (or a relay that took the private conversation away): it says one
// line through the line cipher to whoever calls.
struct ClassicHost
{
    QTcpServer server;
    QTcpSocket *socket = nullptr;

    ClassicHost()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket = server.nextPendingConnection();
            socket->write(EncipherText("Mallory: hello"));
        });
    }
    quint16 port() const { return server.serverPort(); }
};

void addDirectionRows(const char *what)
{
    QTest::addColumn<bool>("hostSays");
    QTest::addRow("%s, from the caller", what) << false;
    QTest::addRow("%s, from the host", what) << true;
}

} // namespace

class PrivateConversationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void twoPrivateWindowsTalkWithEqualCodes();
    void theSettingChangesOnlyWhileDisconnected();
    void theWireCarriesNothingReadable();
    void changesOnThePathEndTheConversation_data();
    void changesOnThePathEndTheConversation();
    void aRelayWithItsOwnHandshakeShowsDifferentCodes();
    void aPrivateCallerAndAClassicHost_data();
    void aPrivateCallerAndAClassicHost();
    void aLineBeforeTheHandshakeIsNotSent();
    void aClassicCallerAndAPrivateHost_data();
    void aClassicCallerAndAPrivateHost();
    void aBusyHostTurnsAPrivateCallerAwayReadably_data();
    void aBusyHostTurnsAPrivateCallerAwayReadably();
    void anAbsentHostIsNamedToAPrivateCaller_data();
    void anAbsentHostIsNamedToAPrivateCaller();
    void aPeerThatStopsReadingIsNoticed_data();
    void aPeerThatStopsReadingIsNoticed();
    void linesLostAtADropAreNamed_data();
    void linesLostAtADropAreNamed();
    void saveChatRecordsThePrivacyAndTheCode();

    void theCodeIsOutOfThePeersReach();
    void matchingCodesAreRememberedAndRecognised();
    void anotherIdentityAtARememberedAddressIsLoud();
    void codesThatDifferEndTheConversation();
    void aKeyChangeHoldsBackLinesAndFiles_data();
    void aKeyChangeHoldsBackLinesAndFiles();
    void aVerifiedAddressWithoutPrivacyIsLoud_data();
    void aVerifiedAddressWithoutPrivacyIsLoud();
    void aListPastTheLimitIsShownAndShortened();
    void disconnectWaitsForConfirmations_data();
    void disconnectWaitsForConfirmations();
    void aLaterConversationThatIsNotPrivateLeavesNoCodeInTheLog();
    void aHostBeginsHandshakesASecondApart();
    void aDamagedIdentityIsNamedAndKept();
    void aPingFloodThatNeverReadsEnds_data();
    void aPingFloodThatNeverReadsEnds();
    void aHostFloodingNoticesShowsOneAndIsLeft();
    void notesNameTheRealCause_data();
    void notesNameTheRealCause();

private:
    QTemporaryDir m_dataHome;
    void pastedLinesArriveAsTheyAreEchoed_data();
    void pastedLinesArriveAsTheyAreEchoed();
    void aNameChangeLeavesTheDraftAlone_data();
    void aNameChangeLeavesTheDraftAlone();
};

namespace {

// A host and a guest of the same kind, connected; the guest is Bob, the host Ann.
void connectPair(Side &host, Side &guest, bool privately)
{
    const quint16 port = freePort();
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    if (privately)
        QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    else
        QTRY_VERIFY(host.status().startsWith(QLatin1String("Connected from: "))
                    && guest.status().startsWith(QLatin1String("Connected to: ")));
}

} // namespace

void PrivateConversationTest::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    // The identities the windows make live here, never in the user's own data folder.
    QVERIFY(m_dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
}

void PrivateConversationTest::twoPrivateWindowsTalkWithEqualCodes()
{
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    QCOMPARE(host.code(), guest.code());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4} \\d{4}$")).match(host.code()).hasMatch());
    // The conversation's first note says who it is with.
    QCOMPARE(guest.linesIn(Grey).first(), QStringLiteral("Connected to 127.0.0.1."));
    // The code is in the status bar, where no peer writes; the page only points there.
    QCOMPARE(guest.notes(), QStringList{PeerVerification::SecuredNote});
    QCOMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1 (private, code %1)").arg(host.code()));
    QCOMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1 (private, code %1)").arg(host.code()));

    // Every character crosses as typed: no near forms, nothing dropped.
    guest.say(QStringLiteral("grüße, 日本語 🙂"));
    QCOMPARE(guest.lastLine(), QStringLiteral("grüße, 日本語 🙂"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: grüße, 日本語 🙂"));
    QCOMPARE(host.linesIn(Blue), QStringList{QStringLiteral("Bob: grüße, 日本語 🙂")});
    host.say(QStringLiteral("hi Bob"));
    QTRY_COMPARE(guest.lastLine(), QStringLiteral("Ann: hi Bob"));
    QCOMPARE(guest.linesIn(Green), QStringList{QStringLiteral("grüße, 日本語 🙂")});

    // The guest leaves: a clean end, every line confirmed, nothing else said.
    guest.window->Disconnect1Click();
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    QCOMPARE(host.notes(), QStringList{PeerVerification::SecuredNote});
    QCOMPARE(guest.notes(), QStringList{PeerVerification::SecuredNote});
}

void PrivateConversationTest::theSettingChangesOnlyWhileDisconnected()
{
    Side side(false);
    QAction *action = side.privateAction();
    QVERIFY(action);
    QVERIFY(action->isCheckable());
    QVERIFY(!action->isChecked());
    action->trigger();
    QVERIFY(action->isChecked());
    side.listen(QStringLiteral("Ann"), freePort());
    action->trigger();
    QVERIFY(action->isChecked());
    QCOMPARE(side.dialogs->messages,
             QStringList{QStringLiteral("Please disconnect before changing to or from private conversations.")});
    side.window->Disconnect1Click();
    action->trigger();
    QVERIFY(!action->isChecked());
    QCOMPARE(side.dialogs->messages.size(), 1);
}

void PrivateConversationTest::theWireCarriesNothingReadable()
{
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Annabel"), port);
    Relay relay(port);
    guest.join(QStringLiteral("Bartholomew"), relay.port());
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    QCOMPARE(host.code(), guest.code());
    const QString line = QStringLiteral("meet me at the station at noon");
    guest.say(line);
    host.say(line);
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bartholomew: ") + line);
    QTRY_COMPARE(guest.lastLine(), QStringLiteral("Annabel: ") + line);
    const QByteArray wire = relay.recorded[0] + relay.recorded[1];
    for (const QByteArray &plain : {QByteArray("meet me"), QByteArray("station"), QByteArray("Annabel"),
                                    QByteArray("Bartholomew"), line.toUtf8().toBase64()}) {
        QVERIFY2(!wire.contains(plain), plain.constData());
        QVERIFY2(!wire.contains(EncipherText(plain)), plain.constData());
    }
    QVERIFY(!wire.contains(EncipherText("Bartholomew: " + line.toLatin1())));
    // Only the host's fixed notice is readable, and only through the line cipher.
    QCOMPARE(DecipherText(relay.recorded[Relay::FromHost].first(PrivateChannel::privateOnlyNotice().size())),
             QByteArray("This host holds private conversations only"));
}

void PrivateConversationTest::changesOnThePathEndTheConversation_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<bool>("hostSays");
    const char *attacks[] = {"flip", "replay", "reorder", "huge length", "truncate"};
    for (const char *attack : attacks) {
        QTest::addRow("%s, the caller's line", attack) << QString::fromLatin1(attack) << false;
        QTest::addRow("%s, the host's line", attack) << QString::fromLatin1(attack) << true;
    }
}

void PrivateConversationTest::changesOnThePathEndTheConversation()
{
    QFETCH(QString, attack);
    QFETCH(bool, hostSays);
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    Relay relay(port);
    const Relay::Direction attacked = hostSays ? Relay::FromHost : Relay::FromCaller;
    QByteArray held;
    relay.alter = [&](Relay::Direction direction, int index, const QByteArray &unit) -> QByteArray {
        if (direction != attacked || index < FirstLine)
            return unit;
        if (attack == QLatin1String("flip") && index == FirstLine)
            return QByteArray(unit).replace(10, 1, QByteArray(1, char(unit[10] ^ 0x20)));
        if (attack == QLatin1String("replay") && index == FirstLine)
            return unit + unit;
        if (attack == QLatin1String("reorder") && index == FirstLine) {
            held = unit;
            return {};
        }
        if (attack == QLatin1String("reorder") && index == FirstLine + 1)
            return unit + held;
        if (attack == QLatin1String("huge length") && index == FirstLine)
            return QByteArray("\xFF\xFF\xFF\xF0", 4) + QByteArray(1000, 'x');
        if (attack == QLatin1String("truncate") && index == FirstLine)
            return unit.first(unit.size() / 2);
        return unit;
    };
    if (attack == QLatin1String("truncate"))
        relay.cutAfter[attacked] = FirstLine;
    guest.join(QStringLiteral("Bob"), relay.port());
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());

    Side &sender = hostSays ? host : guest;
    Side &receiver = hostSays ? guest : host;
    sender.say(QStringLiteral("first"));
    if (attack == QLatin1String("reorder"))
        sender.say(QStringLiteral("second"));
    const QString note = attack == QLatin1String("truncate") ? PrivateChannel::CutOffNote : PrivateChannel::TamperedNote;
    QTRY_VERIFY(receiver.notes().contains(note));
    QTRY_VERIFY(receiver.disconnected() && sender.disconnected());
    const QString senderName = hostSays ? QStringLiteral("Ann: ") : QStringLiteral("Bob: ");
    // Nothing of a changed frame is shown; a replayed one shows once.
    const QStringList shown = attack == QLatin1String("replay") ? QStringList{senderName + QStringLiteral("first")}
                                                                 : QStringList();
    QCOMPARE(receiver.linesIn(Blue), shown);
    // The sender names what it cannot know arrived.
    if (attack != QLatin1String("replay"))
        QTRY_VERIFY(sender.notes().contains(PrivateProtocol::NotConfirmedNote + QStringLiteral("first")));
}

void PrivateConversationTest::aRelayWithItsOwnHandshakeShowsDifferentCodes()
{
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    MiddleMan relay(port);
    guest.join(QStringLiteral("Bob"), relay.port());
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    guest.say(QStringLiteral("my secret"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: my secret"));
    QCOMPARE(relay.read, QStringList{QStringLiteral("Bob: my secret")});
    // The relay reads everything, and the two people see it: their codes differ.
    QVERIFY(host.code() != guest.code());
    QCOMPARE(host.code(), relay.towardsHost->code());
    QCOMPARE(guest.code(), relay.towardsCaller->code());
}

void PrivateConversationTest::aPrivateCallerAndAClassicHost_data()
{
    QTest::addColumn<bool>("hostSpeaks");
    QTest::addRow("the host says nothing") << false;
    QTest::addRow("the host says a line") << true;
}

void PrivateConversationTest::aPrivateCallerAndAClassicHost()
{
    QFETCH(bool, hostSpeaks);
    const quint16 port = freePort();
    Side host(false);
    Side guest(true, Quick);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1"));
    if (hostSpeaks)
        host.say(QStringLiteral("hello?"));
    QTRY_COMPARE(guest.notes(), QStringList{PrivateChannel::ClassicHostNote});
    QTRY_COMPARE(guest.status(), QStringLiteral("Disconnected"));
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    // Never the classic line on the private side, and nothing at all on the classic side.
    QCOMPARE(guest.linesIn(Blue), QStringList());
    QCOMPARE(host.linesIn(Blue), QStringList());
}

void PrivateConversationTest::aLineBeforeTheHandshakeIsNotSent()
{
    // A host that accepts and says nothing: the private caller never speaks first.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    Side guest(true);
    guest.join(QStringLiteral("Bob"), silent.serverPort());
    QTRY_VERIFY(silent.hasPendingConnections());
    QTcpSocket *host = silent.nextPendingConnection();
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1"));
    guest.say(QStringLiteral("too early"));
    QCOMPARE(guest.notes(), QStringList{PrivateProtocol::NotReadyRefusal});
    QCOMPARE(guest.entry()->text(), QStringLiteral("too early"));
    QCOMPARE(guest.linesIn(Green), QStringList());
    // The host answers in the classic way; the caller ends, and nothing it said preceded its close.
    host->write(EncipherText("Ann: hi"));
    QTRY_VERIFY(guest.notes().contains(PrivateChannel::ClassicHostNote));
    QTRY_COMPARE(host->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(host->readAll(), QByteArray());
}

void PrivateConversationTest::aClassicCallerAndAPrivateHost_data()
{
    QTest::addColumn<bool>("callerSpeaks");
    QTest::addRow("the caller says nothing") << false;
    QTest::addRow("the caller says a line") << true;
}

void PrivateConversationTest::aClassicCallerAndAPrivateHost()
{
    QFETCH(bool, callerSpeaks);
    const quint16 port = freePort();
    Side host(true, Quick);
    Side guest(false);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    // The classic caller reads the notice; the greeting behind it deciphers to nothing.
    QTRY_VERIFY(guest.linesIn(Blue).join(QString()) == QStringLiteral("This host holds private conversations only"));
    QVERIFY(guest.linesIn(Blue).size() <= 2);
    if (callerSpeaks)
        guest.say(QStringLiteral("hello?"));
    QTRY_COMPARE(host.notes(), QStringList{PrivateChannel::ClassicCallerNote});
    QTRY_COMPARE(guest.status(), QStringLiteral("Disconnected"));
    QCOMPARE(host.status(), QStringLiteral("Listening . . ."));
    QCOMPARE(host.linesIn(Blue), QStringList());
}

void PrivateConversationTest::aBusyHostTurnsAPrivateCallerAwayReadably_data()
{
    QTest::addColumn<bool>("privateHost");
    QTest::addRow("private host") << true;
    QTest::addRow("classic host") << false;
}

void PrivateConversationTest::aBusyHostTurnsAPrivateCallerAwayReadably()
{
    QFETCH(bool, privateHost);
    const quint16 port = freePort();
    Side host(privateHost, Quick);
    Side first(privateHost, Quick);
    Side second(true, Quick);
    host.listen(QStringLiteral("Ann"), port);
    first.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(first.status().startsWith(QLatin1String("Connected to")));
    if (privateHost)
        QTRY_VERIFY(!first.code().isEmpty());
    second.join(QStringLiteral("Cy"), port);
    QTRY_COMPARE(second.notes(), QStringList{wording(BusyNotice())});
    QTRY_COMPARE(second.status(), QStringLiteral("Disconnected"));
    QCOMPARE(second.linesIn(Blue), QStringList());
    // The conversation goes on.
    first.say(QStringLiteral("still here"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: still here"));
}

void PrivateConversationTest::anAbsentHostIsNamedToAPrivateCaller_data()
{
    QTest::addColumn<bool>("privateHost");
    QTest::addRow("private host") << true;
    QTest::addRow("classic host") << false;
}

void PrivateConversationTest::anAbsentHostIsNamedToAPrivateCaller()
{
    QFETCH(bool, privateHost);
    const quint16 port = freePort();
    Side host(privateHost, Quick);
    Side guest(true, Quick);
    host.listen(QStringLiteral("Ann"), port);
    host.absent()->click();
    guest.join(QStringLiteral("Bob"), port);
    if (privateHost) {
        // Inside the conversation, as the host's line, after the code.
        QTRY_COMPARE(guest.linesIn(Blue), QStringList{wording(AbsentNotice())});
        QCOMPARE(guest.notes(), QStringList{PeerVerification::SecuredNote});
    } else {
        QTRY_COMPARE(guest.notes(), QStringList({wording(AbsentNotice()), PrivateChannel::ClassicHostNote}));
        QCOMPARE(guest.linesIn(Blue), QStringList());
    }
}

void PrivateConversationTest::aPeerThatStopsReadingIsNoticed_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::addRow("window hosts") << true;
    QTest::addRow("window joined") << false;
}

void PrivateConversationTest::aPeerThatStopsReadingIsNoticed()
{
    QFETCH(bool, windowHosts);
    Side side(true, Quick);
    DeafPeer peer;
    if (windowHosts) {
        const quint16 port = freePort();
        side.listen(QStringLiteral("Ann"), port);
        peer.join(port);
    } else {
        peer.host();
        side.join(QStringLiteral("Ann"), peer.server.serverPort());
    }
    QTRY_VERIFY(!side.code().isEmpty());
    QCOMPARE(side.code(), peer.channel->code());
    // Pings are answered for a while: several silence limits pass and nothing ends.
    QSignalSpy readsBefore(peer.socket, &QTcpSocket::readyRead);
    QTRY_VERIFY(readsBefore.size() >= 10);
    QVERIFY(!side.disconnected());
    peer.deaf = true;
    side.say(QStringLiteral("anyone there?"));
    QTRY_VERIFY(side.notes().contains(PrivateChannel::lostNote(Quick.silenceMs)));
    QVERIFY(side.notes().contains(PrivateProtocol::NotConfirmedNote + QStringLiteral("anyone there?")));
    QTRY_VERIFY(side.disconnected());
}

void PrivateConversationTest::linesLostAtADropAreNamed_data()
{
    addDirectionRows("dropped");
}

void PrivateConversationTest::linesLostAtADropAreNamed()
{
    QFETCH(bool, hostSays);
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    Relay relay(port);
    const Relay::Direction attacked = hostSays ? Relay::FromHost : Relay::FromCaller;
    // The link drops the third line and then fails (frames: one, two, the confirmation of the
    // answer, three).
    relay.alter = [&](Relay::Direction direction, int index, const QByteArray &unit) {
        return direction == attacked && index == FirstLine + 3 ? QByteArray() : unit;
    };
    relay.cutAfter[attacked] = FirstLine + 3;
    guest.join(QStringLiteral("Bob"), relay.port());
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    Side &sender = hostSays ? host : guest;
    Side &receiver = hostSays ? guest : host;
    sender.say(QStringLiteral("one"));
    sender.say(QStringLiteral("two"));
    QTRY_COMPARE(receiver.linesIn(Blue).size(), 2);
    // An answer comes after the receiver's confirmation of both lines, on the same stream.
    receiver.say(QStringLiteral("ok"));
    QTRY_COMPARE(sender.linesIn(Blue).size(), 1);
    sender.say(QStringLiteral("three"));
    QTRY_VERIFY(sender.disconnected() && receiver.disconnected());
    QTRY_VERIFY(sender.notes().contains(PrivateProtocol::NotConfirmedNote + QStringLiteral("three")));
    QCOMPARE(sender.notes().filter(PrivateProtocol::NotConfirmedNote).size(), 1);
    QVERIFY(receiver.notes().contains(PrivateChannel::CutOffNote));
    QCOMPARE(sender.linesIn(Green), QStringList({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

void PrivateConversationTest::saveChatRecordsThePrivacyAndTheCode()
{
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(!host.code().isEmpty());
    guest.say(QStringLiteral("hello"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: hello"));
    // A caller turned away meanwhile changes nothing.
    Side third(true);
    third.join(QStringLiteral("Cy"), port);
    QTRY_COMPARE(third.status(), QStringLiteral("Disconnected"));
    const QString code = host.code();
    // Cleared, the page no longer says so; the log still does.
    host.window->Cleartext1Click();
    QTemporaryDir folder;
    host.dialogs->saveAnswer = folder.filePath(QStringLiteral("log.cfl"));
    host.window->Savetext1Click();
    QFile log(folder.filePath(QStringLiteral("log.cfl")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray rtf = log.readAll();
    QVERIFY2(rtf.contains(QStringLiteral("Private conversation, verification code %1").arg(code).toLatin1()),
             rtf.constData());
    // Saved again: said once.
    host.window->Savetext1Click();
    QCOMPARE(host.notes().filter(QStringLiteral("Private conversation, verification code")).size(), 1);
}

namespace {

VerifyPeerPanel *openPanel(Side &side)
{
    // From the keyboard: Ctrl+K in the entry.
    QApplication::setActiveWindow(side.window.get());
    side.entry()->setFocus();
    QTest::keyClick(side.entry(), Qt::Key_K, Qt::ControlModifier);
    return side.window->findChild<VerifyPeerPanel *>(QStringLiteral("VerifyPeer"));
}

QString panelText(VerifyPeerPanel *panel)
{
    return panel->findChild<QLabel *>(QStringLiteral("VerifyText"))->text();
}

void click(QWidget *parent, const char *name)
{
    parent->findChild<QPushButton *>(QString::fromLatin1(name))->click();
}

// Both sides find the codes equal and remember each other.
void verifyAndRemember(Side &side, const QString &name)
{
    VerifyPeerPanel *panel = openPanel(side);
    QVERIFY(panel && panel->isVisible());
    click(panel, "CodesMatch");
    panel->findChild<QLineEdit *>(QStringLiteral("PeerName"))->setText(name);
    click(panel, "RememberPeer");
    panel->hide();
}

} // namespace

void PrivateConversationTest::theCodeIsOutOfThePeersReach()
{
    // A relay with a handshake of its own towards each side writes on each page, as a line, the
    // old code note with the other side's code. The status bars and the panels hold only each
    // window's own code.
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    MiddleMan relay(port);
    relay.imitate = true;
    guest.join(QStringLiteral("Bob"), relay.port());
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    QTRY_VERIFY(!host.linesIn(Blue).isEmpty() && !guest.linesIn(Blue).isEmpty());
    QCOMPARE(host.code(), relay.towardsHost->code());
    QCOMPARE(guest.code(), relay.towardsCaller->code());
    QVERIFY(host.code() != guest.code());
    // The imitation is only a line of the peer's, in the peer's colour.
    QCOMPARE(host.linesIn(Blue), QStringList{CodeNote + guest.code()});
    QCOMPARE(guest.linesIn(Blue), QStringList{CodeNote + host.code()});
    QVERIFY(!host.status().contains(guest.code()));
    QVERIFY(!guest.status().contains(host.code()));
    QVERIFY(host.notes().join(QLatin1Char('\n')).indexOf(QRegularExpression(QStringLiteral("\\d{4} \\d{4}"))) < 0);
    for (Side *side : {&host, &guest}) {
        VerifyPeerPanel *panel = openPanel(*side);
        QVERIFY(panel && panel->isVisible());
        QVERIFY(panelText(panel).contains(side->code()));
        QVERIFY(!panelText(panel).contains(side == &host ? guest.code() : host.code()));
    }
    // Each side meets the relay's identity, not the other's.
    QCOMPARE(host.window->session()->privatePeer().fingerprint(), PrivateIdentity::fingerprint(relay.identity->publicKey()));
}

void PrivateConversationTest::matchingCodesAreRememberedAndRecognised()
{
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    verifyAndRemember(host, QStringLiteral("Bob"));
    verifyAndRemember(guest, QStringLiteral("Ann"));
    QCOMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1 (private, verified: Bob)"));
    QCOMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1 (private, verified: Ann)"));
    guest.window->Disconnect1Click();
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    QTRY_COMPARE(guest.status(), QStringLiteral("Disconnected"));
    // The next conversation: recognised on both sides, no code to read anywhere.
    guest.window->findChild<QAction *>(QStringLiteral("Clear1"));
    guest.join(QStringLiteral("Bob"), port);
    QTRY_COMPARE(guest.status(), QStringLiteral("Connected to: 127.0.0.1 (private, verified: Ann)"));
    QTRY_COMPARE(host.status(), QStringLiteral("Connected from: 127.0.0.1 (private, verified: Bob)"));
    QVERIFY(guest.notes().last().startsWith(QLatin1String("Private conversation with Ann")));
    // The windows' titles name the remembered peers.
    QTRY_COMPARE(guest.window->windowTitle(), QStringLiteral("Ann \u2014 Confabo 121"));
    QTRY_COMPARE(host.window->windowTitle(), QStringLiteral("Bob \u2014 Confabo 121"));
    guest.say(QStringLiteral("hello again"));
    QTRY_COMPARE(host.lastLine(), QStringLiteral("Bob: hello again"));
    // The list names both, and forgets after a question: No keeps the peer, Yes forgets.
    host.window->findChild<QAction *>(QStringLiteral("Peers1"))->trigger();
    auto *peers = host.window->findChild<RememberedPeersDialog *>(QStringLiteral("RememberedPeers"));
    QVERIFY(peers && peers->isVisible());
    auto *list = peers->findChild<QListWidget *>(QStringLiteral("PeerList"));
    QCOMPARE(list->count(), 1);
    QVERIFY(list->item(0)->text().startsWith(QLatin1String("Bob (identity ")));
    host.dialogs->confirmAnswers = {false, true};
    click(peers, "ForgetPeer");
    QCOMPARE(host.dialogs->confirmations.size(), 1);
    QVERIFY(host.dialogs->confirmations.first().startsWith(QLatin1String("Forget Bob (identity ")));
    QCOMPARE(list->count(), 1);
    click(peers, "ForgetPeer");
    QCOMPARE(list->count(), 0);
    QVERIFY(host.window->session()->privatePeer().rememberedPeers().isEmpty());
}

void PrivateConversationTest::anotherIdentityAtARememberedAddressIsLoud()
{
    const quint16 port = freePort();
    Side guest(true);
    {
        Side host(true);
        host.listen(QStringLiteral("Ann"), port);
        guest.join(QStringLiteral("Bob"), port);
        QTRY_VERIFY(!guest.code().isEmpty());
        verifyAndRemember(guest, QStringLiteral("Ann"));
        guest.window->Disconnect1Click();
        QTRY_VERIFY(guest.disconnected());
    }
    // Another copy (another identity) now answers at the same address.
    Side other(true);
    other.listen(QStringLiteral("Eve"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(guest.status().contains(QLatin1String("WARNING")));
    QVERIFY(guest.status().contains(QLatin1String("Ann")));
    QVERIFY(guest.notes().last().startsWith(QLatin1String("WARNING: this address was verified as Ann")));
    // Nothing typed goes out until the codes are compared.
    guest.say(QStringLiteral("my secret"));
    QCOMPARE(guest.notes().last(), PeerVerification::KeyChangedRefusal);
    QCOMPARE(guest.entry()->text(), QStringLiteral("my secret"));
    QCOMPARE(guest.linesIn(Green), QStringList());
    VerifyPeerPanel *panel = openPanel(guest);
    QVERIFY(panelText(panel).startsWith(QLatin1String("WARNING")));
    click(panel, "CodesDiffer");
    QTRY_VERIFY(guest.disconnected());
    QVERIFY(guest.notes().contains(PeerVerification::CodesDifferNote));
    QCOMPARE(other.linesIn(Blue), QStringList());
}

void PrivateConversationTest::aKeyChangeHoldsBackLinesAndFiles_data()
{
    QTest::addColumn<QString>("answeredAs"); // what the window remembers the identity that answers as
    QTest::addRow("a stranger answers") << "";
    QTest::addRow("a peer remembered under another name answers") << "Mallory";
}

// Ann was verified at 127.0.0.1; another identity answers there. Until the person has compared the
// codes again nothing leaves for it: no line, no file offered from the menu or dropped.
void PrivateConversationTest::aKeyChangeHoldsBackLinesAndFiles()
{
    QFETCH(QString, answeredAs);
    Side guest(true);
    const auto answering = PrivateIdentity::generate();
    {
        RememberedPeers peers(QDir(guest.data->path()).filePath(QStringLiteral("peers.json")));
        QCOMPARE(peers.remember(PrivateIdentity::generate()->publicKey(), QStringLiteral("Ann"), QStringLiteral("127.0.0.1")),
                 QString());
        if (!answeredAs.isEmpty())
            QCOMPARE(peers.remember(answering->publicKey(), answeredAs, QString()), QString());
    }
    IdentityHost host(answering);
    guest.join(QStringLiteral("Bob"), host.port());
    QTRY_VERIFY(guest.status().contains(QLatin1String("WARNING")));
    QVERIFY(guest.status().contains(QLatin1String("as Ann")));
    const QString warning = guest.notes().last();
    QVERIFY2(warning.startsWith(QLatin1String("WARNING: this address was verified as Ann")), qPrintable(warning));
    QCOMPARE(warning.contains(QStringLiteral("the one you remember as %1").arg(answeredAs)), !answeredAs.isEmpty());
    // A line stays in the entry.
    guest.say(QStringLiteral("my secret"));
    QCOMPARE(guest.notes().last(), PeerVerification::KeyChangedRefusal);
    // A file from the menu is refused before one is chosen, a dropped one with a note.
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("secret.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the secret plans");
    }
    guest.window->findChild<QAction *>(QStringLiteral("SendFile1"))->trigger();
    const QString fileRefusal = SessionWords::fileRefusal({FileRefusal::Why::KeyChanged, {}});
    QVERIFY(fileRefusal.startsWith(QLatin1String("No file is sent while another identity answers")));
    QCOMPARE(guest.dialogs->messages, QStringList{fileRefusal});
    QCOMPARE(guest.dialogs->openRequests, QStringList());
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(path)});
    const auto dropOnEntry = [&] {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(guest.entry(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(guest.entry(), &drop);
        return enter.isAccepted() && drop.isAccepted();
    };
    QVERIFY(dropOnEntry());
    QCOMPARE(guest.notes().last(), fileRefusal);
    QCOMPARE(int(guest.window->session()->sendFile(path).why), int(FileRefusal::Why::KeyChanged));
    // Once the codes match, both go: the same paths were open all along.
    click(openPanel(guest), "CodesMatch");
    QVERIFY(dropOnEntry());
    guest.say(QStringLiteral("now it may go"));
    QTRY_COMPARE(host.lines, QStringList{QStringLiteral("Bob: now it may go")});
    QTRY_VERIFY(host.transferFrames > 0);
    QCOMPARE(guest.entry()->text(), QString());
}

void PrivateConversationTest::aVerifiedAddressWithoutPrivacyIsLoud_data()
{
    QTest::addColumn<bool>("privately");
    QTest::addColumn<QString>("verifiedAt");
    QTest::addColumn<QString>("says"); // empty: no warning
    QTest::addRow("a private caller") << true << "127.0.0.1" << PrivateChannel::ClassicHostNote;
    QTest::addRow("a classic caller") << false << "127.0.0.1" << "Mallory: hello";
    QTest::addRow("a private caller, never verified there") << true << "127.0.0.2" << PrivateChannel::ClassicHostNote;
    QTest::addRow("a classic caller, never verified there") << false << "127.0.0.2" << "Mallory: hello";
}

// A relay that takes the private conversation away at an address where Ann was verified: the
// caller hears that, whichever it asked for, with Ann's name.
void PrivateConversationTest::aVerifiedAddressWithoutPrivacyIsLoud()
{
    QFETCH(bool, privately);
    QFETCH(QString, verifiedAt);
    QFETCH(QString, says);
    Side guest(privately, Quick);
    {
        RememberedPeers peers(QDir(guest.data->path()).filePath(QStringLiteral("peers.json")));
        QCOMPARE(peers.remember(PrivateIdentity::generate()->publicKey(), QStringLiteral("Ann"), verifiedAt), QString());
    }
    ClassicHost host;
    guest.join(QStringLiteral("Bob"), host.port());
    QTRY_VERIFY(guest.page()->toPlainText().contains(says));
    const QStringList warnings = guest.notes().filter(QStringLiteral("WARNING"));
    if (verifiedAt != QLatin1String("127.0.0.1")) {
        QCOMPARE(warnings, QStringList());
        return;
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].startsWith(QLatin1String("WARNING: this address was verified as Ann in a private conversation")),
             qPrintable(warnings[0]));
    QVERIFY2(warnings[0].contains(privately ? QLatin1String("does not hold private conversations")
                                            : QLatin1String("this conversation is classic")),
             qPrintable(warnings[0]));
}

// 1,001 remembered peers (by hand, or another version) are no damaged list: the dialog says what
// is wrong and how many to forget, and forgetting works.
void PrivateConversationTest::aListPastTheLimitIsShownAndShortened()
{
    Side side(true);
    QJsonArray entries;
    for (int i = 0; i <= RememberedPeers::MaxPeers; ++i) {
        QByteArray key(PrivateIdentity::PublicKeyBytes, '\0');
        key[0] = char(i & 0xFF);
        key[1] = char(i >> 8);
        entries.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
                                   {QStringLiteral("name"), QStringLiteral("Peer %1").arg(i)},
                                   {QStringLiteral("address"), QString()}});
    }
    const QString path = QDir(side.data->path()).filePath(QStringLiteral("peers.json"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("Confabo 121 remembered peers")},
                                             {QStringLiteral("version"), 1},
                                             {QStringLiteral("peers"), entries}})
                       .toJson());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    side.window->findChild<QAction *>(QStringLiteral("Peers1"))->trigger();
    auto *dialog = side.window->findChild<RememberedPeersDialog *>(QStringLiteral("RememberedPeers"));
    QVERIFY(dialog && dialog->isVisible());
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("PeerList"));
    QCOMPARE(list->count(), RememberedPeers::MaxPeers + 1);
    const QString message = dialog->findChild<QLabel *>(QStringLiteral("PeersMessage"))->text();
    QVERIFY2(message.contains(QLatin1String("1001, more than the 1000")), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("damaged")), qPrintable(message));
    side.dialogs->confirmAnswers = {true};
    click(dialog, "ForgetPeer");
    QCOMPARE(list->count(), RememberedPeers::MaxPeers);
    QCOMPARE(side.window->session()->privatePeer().rememberedPeers().size(), RememberedPeers::MaxPeers);
}

void PrivateConversationTest::codesThatDifferEndTheConversation()
{
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    click(openPanel(host), "CodesDiffer");
    QCOMPARE(host.notes().last(), PeerVerification::CodesDifferNote);
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    QTRY_VERIFY(guest.disconnected());
    // Nothing remembered.
    QVERIFY(host.window->session()->privatePeer().rememberedPeers().isEmpty());
}

void PrivateConversationTest::disconnectWaitsForConfirmations_data()
{
    QTest::addColumn<bool>("confirmationsPass");
    QTest::addRow("the confirmation comes") << true;
    QTest::addRow("the confirmations are held back") << false;
}

void PrivateConversationTest::disconnectWaitsForConfirmations()
{
    QFETCH(bool, confirmationsPass);
    const quint16 port = freePort();
    Side host(true);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    Relay relay(port);
    relay.alter = [&](Relay::Direction direction, int index, const QByteArray &unit) {
        return direction == Relay::FromHost && index >= FirstLine && !confirmationsPass ? QByteArray() : unit;
    };
    guest.join(QStringLiteral("Bob"), relay.port());
    QTRY_VERIFY(!host.code().isEmpty() && !guest.code().isEmpty());
    // A line typed just before Disconnect reaches the peer.
    guest.say(QStringLiteral("last words"));
    guest.window->Disconnect1Click();
    QTRY_VERIFY(guest.disconnected());
    QTRY_COMPARE(host.linesIn(Blue), QStringList{QStringLiteral("Bob: last words")});
    const QStringList unconfirmed = guest.notes().filter(PrivateProtocol::NotConfirmedNote);
    QCOMPARE(unconfirmed, confirmationsPass ? QStringList()
                                            : QStringList{PrivateProtocol::NotConfirmedNote + QStringLiteral("last words")});
}

void PrivateConversationTest::aLaterConversationThatIsNotPrivateLeavesNoCodeInTheLog()
{
    const quint16 port = freePort();
    Side host(true, Quick);
    Side guest(true);
    host.listen(QStringLiteral("Ann"), port);
    guest.join(QStringLiteral("Bob"), port);
    QTRY_VERIFY(!host.code().isEmpty());
    guest.window->Disconnect1Click();
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    // A classic caller next: nothing private about it.
    Side classic(false);
    classic.join(QStringLiteral("Cy"), port);
    QTRY_VERIFY_WITH_TIMEOUT(host.notes().contains(PrivateChannel::ClassicCallerNote), 20000);
    QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    QTemporaryDir folder;
    host.dialogs->saveAnswer = folder.filePath(QStringLiteral("log.cfl"));
    host.window->Savetext1Click();
    QFile log(folder.filePath(QStringLiteral("log.cfl")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("Private conversation, verification code"));
}

void PrivateConversationTest::aHostBeginsHandshakesASecondApart()
{
    // A relay that begins handshake after handshake with a private host and drops each at once.
    // The host's clock is the test's, moved on a little at every look: each greeting comes a
    // second (by that clock) after the one before, not at once.
    qint64 clock = 0;
    const quint16 port = freePort();
    Side host(true, Quick);
    host.window->setMonotonicClock([&clock] { return clock; });
    host.listen(QStringLiteral("Ann"), port);
    QList<qint64> greetedAt;
    for (int attempt = 0; attempt < 4; ++attempt) {
        QTcpSocket relay;
        relay.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY_WITH_TIMEOUT((clock += 20, relay.bytesAvailable() >= PrivateChannel::privateOnlyNotice().size()),
                                 20000);
        greetedAt << clock;
        relay.abort();
        QTRY_COMPARE(host.status(), QStringLiteral("Listening . . ."));
    }
    for (qsizetype i = 1; i < greetedAt.size(); ++i)
        QVERIFY2(greetedAt[i] - greetedAt[i - 1] >= HandshakeGate::GapMs,
                 qPrintable(QStringLiteral("greetings at %1 and %2").arg(greetedAt[i - 1]).arg(greetedAt[i])));
}

void PrivateConversationTest::aDamagedIdentityIsNamedAndKept()
{
    const quint16 port = freePort();
    Side host(true, Quick);
    const QString path = QDir(host.data->path()).filePath(QStringLiteral("identity"));
    const QByteArray damaged("Confabo 121 identity\nsecret AAAA\npublic AAAA\n");
    {
        QFile identity(path);
        QVERIFY(identity.open(QIODevice::WriteOnly));
        identity.write(damaged);
        identity.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    host.listen(QStringLiteral("Ann"), port);
    Side guest(true, Quick);
    guest.join(QStringLiteral("Bob"), port);
    // The host says why it cannot hold the conversation; the caller is let go; nothing replaced.
    QTRY_COMPARE(host.notes().filter(QStringLiteral("is damaged")).size(), 1);
    QTRY_VERIFY(guest.disconnected());
    QVERIFY(guest.code().isEmpty());
    QCOMPARE(guest.notes(), QStringList{PrivateChannel::EndedEarlyNote});
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damaged);
}

void PrivateConversationTest::aPingFloodThatNeverReadsEnds_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::addRow("window hosts") << true;
    QTest::addRow("window joined") << false;
}

void PrivateConversationTest::aPingFloodThatNeverReadsEnds()
{
    QFETCH(bool, windowHosts);
    Side side(true, Quick);
    PingFlooder peer;
    if (windowHosts) {
        const quint16 port = freePort();
        side.listen(QStringLiteral("Ann"), port);
        peer.join(port);
    } else {
        peer.host();
        side.join(QStringLiteral("Ann"), peer.server.serverPort());
    }
    QTRY_VERIFY(!side.code().isEmpty());
    QTRY_VERIFY(peer.bytesSent > 0);
    // Its pings do not keep the conversation: it ends for silence, as if nothing came.
    QTRY_VERIFY_WITH_TIMEOUT(side.notes().contains(PrivateChannel::lostNote(Quick.silenceMs)), 20000);
    QTRY_VERIFY(side.disconnected());
    QCOMPARE(side.linesIn(Blue), QStringList());
    // What the window sent meanwhile stays small, however many pings came: one Pong at a time.
    QVERIFY2(peer.mostUnread > 0 && peer.mostUnread < 64 * 1024, QByteArray::number(peer.mostUnread).constData());
    qInfo("pings: %lld bytes; the window's answers: %lld bytes at most", peer.bytesSent, peer.mostUnread);
}

void PrivateConversationTest::aHostFloodingNoticesShowsOneAndIsLeft()
{
    // A "host" that answers with absent notices without end: one is shown, then the caller leaves.
    QTcpServer flooder;
    QVERIFY(flooder.listen(QHostAddress::LocalHost));
    QTcpSocket *host = nullptr;
    QObject::connect(&flooder, &QTcpServer::newConnection, &flooder, [&] {
        host = flooder.nextPendingConnection();
        host->write(AbsentNotice().repeated(100'000));
    });
    Side guest(true, Quick);
    guest.join(QStringLiteral("Bob"), flooder.serverPort());
    QTRY_VERIFY(guest.disconnected() && host);
    QCOMPARE(guest.notes(), QStringList({wording(AbsentNotice()), PrivateChannel::ClassicHostNote}));
    QCOMPARE(guest.linesIn(Blue), QStringList());
    QCOMPARE(guest.page()->toPlainText().count(wording(AbsentNotice())), 1);
}

void PrivateConversationTest::notesNameTheRealCause_data()
{
    QTest::addColumn<bool>("windowHosts");
    QTest::addColumn<QByteArray>("peerSays"); // what a raw peer sends, then it says nothing
    QTest::addColumn<QString>("note");
    QByteArray oldGreeting = PrivateChannel::privateOnlyNotice() + QByteArray("\x1A\x0F\x1C\x12\x01", 5);
    oldGreeting.append(64, '\x03');
    QByteArray newerGreeting = oldGreeting;
    newerGreeting[PrivateChannel::privateOnlyNotice().size() + 4] = '\x04';
    // Half of the caller's key: a private caller that stalled is not a classic one.
    QTest::addRow("a caller that sent half its key") << true << QByteArray("\x02", 1) + QByteArray(10, '\x05')
                                                     << PrivateChannel::tooSlowNote(Quick.handshakeMs);
    QTest::addRow("a caller that says nothing") << true << QByteArray() << PrivateChannel::ClassicCallerNote;
    QTest::addRow("a host of version 01") << false << oldGreeting << PrivateChannel::otherVersionNote(1);
    QTest::addRow("a host of version 04") << false << newerGreeting << PrivateChannel::otherVersionNote(4);
    QTest::addRow("a host that stops inside its greeting") << false << oldGreeting.first(30)
                                                           << PrivateChannel::tooSlowNote(Quick.handshakeMs);
    QTest::addRow("a host that says nothing") << false << QByteArray() << PrivateChannel::ClassicHostNote;
}

void PrivateConversationTest::notesNameTheRealCause()
{
    QFETCH(bool, windowHosts);
    QFETCH(QByteArray, peerSays);
    QFETCH(QString, note);
    Side side(true, Quick);
    QTcpServer server;
    QTcpSocket own;
    QTcpSocket *peer = nullptr;
    if (windowHosts) {
        const quint16 port = freePort();
        side.listen(QStringLiteral("Ann"), port);
        own.connectToHost(QHostAddress::LocalHost, port);
        peer = &own;
        QTRY_VERIFY(own.bytesAvailable() > 0); // the greeting
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        side.join(QStringLiteral("Ann"), server.serverPort());
        QTRY_VERIFY(server.hasPendingConnections());
        peer = server.nextPendingConnection();
    }
    peer->write(peerSays);
    QTRY_VERIFY_WITH_TIMEOUT(side.disconnected(), 20000);
    QTRY_COMPARE(side.notes(), QStringList{note});
    QCOMPARE(side.linesIn(Blue), QStringList());
}

void PrivateConversationTest::pastedLinesArriveAsTheyAreEchoed_data()
{
    QTest::addColumn<bool>("privately");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QStringList>("lines");
    for (const bool privately : {false, true}) {
        const QString mode = privately ? QStringLiteral("private, ") : QStringLiteral("classic, ");
        QTest::newRow(qPrintable(mode + "one line")) << privately << "just one" << QStringList{"just one"};
        QTest::newRow(qPrintable(mode + "two, LF")) << privately << "first\nsecond" << QStringList{"first", "second"};
        QTest::newRow(qPrintable(mode + "three, CR LF"))
            << privately << "first\r\nsecond\r\nthird" << QStringList{"first", "second", "third"};
        QTest::newRow(qPrintable(mode + "four, CR")) << privately << "a\rb\rc\rd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow(qPrintable(mode + "five, mixed, with empty lines"))
            << privately << "one\n\ntwo\r\nthree\r\rfour\nfive\n"
            << QStringList{"one", "two", "three", "four", "five"};
    }
}

// Three pasted lines used to reach a private peer as one line with U+FFFD between them, while the
// sender's echo showed spaces: the echo is what the peer reads, line for line.
void PrivateConversationTest::pastedLinesArriveAsTheyAreEchoed()
{
    QFETCH(bool, privately);
    QFETCH(QString, pasted);
    QFETCH(QStringList, lines);
    Side host(privately);
    Side guest(privately);
    connectPair(host, guest, privately);

    QApplication::clipboard()->setText(pasted);
    guest.entry()->setFocus();
    guest.entry()->paste();
    QCOMPARE(guest.entry()->text(), pasted);
    QTest::keyClick(guest.entry(), Qt::Key_Return);
    QCOMPARE(guest.entry()->text(), QString());

    QCOMPARE(guest.linesIn(Green), lines);
    QStringList read;
    for (const QString &line : std::as_const(lines))
        read << QStringLiteral("Bob: ") + line;
    QTRY_COMPARE(host.linesIn(Blue), read);
    QVERIFY(!host.page()->toPlainText().contains(QChar::ReplacementCharacter));
}

void PrivateConversationTest::aNameChangeLeavesTheDraftAlone_data()
{
    QTest::addColumn<bool>("privately");
    QTest::newRow("classic") << false;
    QTest::newRow("private") << true;
}

// The announcement used to replace what the user had typed; what crosses and shows stays the same.
void PrivateConversationTest::aNameChangeLeavesTheDraftAlone()
{
    QFETCH(bool, privately);
    Side host(privately);
    Side guest(privately);
    connectPair(host, guest, privately);

    guest.entry()->setText(QStringLiteral("half a line"));
    guest.dialogs->answer(NamePrompt, QStringLiteral("Robert"));
    guest.window->Name1Click();
    QCOMPARE(guest.entry()->text(), QStringLiteral("half a line"));
    QCOMPARE(guest.linesIn(Green), QStringList{QStringLiteral("Changed name to Robert")});
    QTRY_COMPARE(host.linesIn(Blue), QStringList{QStringLiteral("Bob: Changed name to Robert")});

    // The draft goes out when the user sends it, under the new name.
    QTest::keyClick(guest.entry(), Qt::Key_Return);
    QTRY_COMPARE(host.linesIn(Blue),
                 (QStringList{QStringLiteral("Bob: Changed name to Robert"), QStringLiteral("Robert: half a line")}));
    QCOMPARE(guest.linesIn(Green),
             (QStringList{QStringLiteral("Changed name to Robert"), QStringLiteral("half a line")}));
}

QTEST_MAIN(PrivateConversationTest)
#include "tst_privateconversation.moc"
