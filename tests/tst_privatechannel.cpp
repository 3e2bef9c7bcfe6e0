// The private channel without sockets: two channels joined in memory, and a relay between them
// that changes, replays, reorders, cuts or forges what passes; a host written here from the
// protocol document, which proves identities right and wrong; peers that ping without reading or
// stop reading.
#include "linecipher.h"
#include "notices.h"
#include "privatechannel.h"
#include "privateidentity.h"
#include "privatemessage.h"
#include "privateprotocol.h"
#include "windows1252.h"

#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <sodium.h>

#include <cstring>

namespace {

using Role = PrivateChannel::Role;
using Event = PrivateChannel::Event;
using Kind = PrivateChannel::Event::Kind;

// Milliseconds, in the order handshake limit, ping interval, silence limit. The silence limit
// spans three ping intervals, so a link that answers its pings stays well inside it. No test waits
// in real time: the time is a plain number handed to the constructor, receive() and tick().
const PrivateChannel::Timing Quick{1000, 100, 300};

QString wording(const QByteArray &notice)
{
    return Windows1252::toUnicode(DecipherText(notice));
}

QList<Kind> kindsOf(const QList<Event> &events)
{
    QList<Kind> kinds;
    for (const Event &event : events)
        kinds << event.kind;
    return kinds;
}

// A matching event with an empty text still adds an entry. A list holding one empty string
// therefore means one such event, and an empty list means none; aClassicHostIsNamed depends on
// that difference.
QStringList textsOf(const QList<Event> &events, Kind kind)
{
    QStringList texts;
    for (const Event &event : events)
        if (event.kind == kind)
            texts << event.text;
    return texts;
}

// The frames of a stream that starts after the handshake.
QList<QByteArray> framesOf(const QByteArray &stream)
{
    QList<QByteArray> frames;
    // Each frame is a 4-byte big-endian length and then that many bytes, the length not counting
    // itself: a length of 30 makes a frame of 34 bytes. The stream must begin at a frame boundary.
    // Fewer than 4 bytes at the end are left out, and a last frame whose body is cut comes back
    // short, as mid() stops at the end.
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const qsizetype length = qFromBigEndian<quint32>(stream.constData() + at);
        frames << stream.mid(at, 4 + length);
        at += 4 + length;
    }
    return frames;
}

using Identity = std::shared_ptr<const PrivateIdentity>;

// Each test's identities are new: nothing carries over from one test to the next.
Identity newIdentity()
{
    return PrivateIdentity::generate();
}

// A host and a caller, joined in memory; each keeps the events it has raised.
struct Pair
{
    // The time both channels are given. Within Pair only tick() moves it, so everything one pump()
    // carries arrives at the same moment.
    qint64 now = 0;
    // Both identities stand before the channels because members are initialised in the order of
    // declaration, and the channel constructors are handed them.
    Identity hostIdentity = newIdentity();
    Identity callerIdentity = newIdentity();
    PrivateChannel host;
    PrivateChannel caller;
    QList<Event> hostEvents;
    QList<Event> callerEvents;

    explicit Pair(PrivateChannel::Timing hostTiming = Quick, PrivateChannel::Timing callerTiming = Quick)
        : host(Role::Host, 0, hostIdentity, hostTiming),
          caller(Role::Caller, 0, callerIdentity, callerTiming)
    {
    }

    // Moves bytes both ways until neither side has anything more to say.
    void pump()
    {
        // Both outputs are taken before either is delivered, so what is sent in one round is
        // answered in the next. The loop ends because a confirmation or a Pong calls for no reply;
        // a message that always did would keep it running for ever. Events are gathered once, at
        // the end.
        for (;;) {
            const QByteArray fromHost = host.takeOutgoing();
            const QByteArray fromCaller = caller.takeOutgoing();
            if (fromHost.isEmpty() && fromCaller.isEmpty())
                break;
            caller.receive(fromHost, now);
            host.receive(fromCaller, now);
        }
        collect();
    }
    void collect()
    {
        hostEvents += host.takeEvents();
        callerEvents += caller.takeEvents();
    }
    // Both channels see the new time before any byte moves. Pings that fall due stay in the
    // outgoing bytes, and an ending stays among the events, until the test calls pump() or
    // collect().
    void tick(qint64 at)
    {
        now = at;
        host.tick(now);
        caller.tick(now);
    }
};

// The host's side of the handshake written here from docs/private-protocol.md with libsodium
// alone, so that a test can make it prove its identity right or wrong in any way.
struct ScriptedHost
{
    // The calls have an order: greeting() first, then reveal(), which stores the caller's key and
    // starts the stream, and only after it transcript(), which needs the key, and frame(), which
    // needs the stream.
    unsigned char publicKey[crypto_kx_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_kx_SECRETKEYBYTES];
    unsigned char commitment[32];
    unsigned char callerKey[crypto_kx_PUBLICKEYBYTES];
    // Each frame() moves this state on, so frames must reach the caller in the order in which they
    // were made, with none left out.
    crypto_secretstream_xchacha20poly1305_state push;

    ScriptedHost()
    {
        crypto_kx_keypair(publicKey, secretKey);
        // The commitment is an unkeyed 32-byte hash over the context string and the public key.
        // The string's closing NUL is not part of it, as size() does not count it. The greeting
        // carries this hash before the caller has sent its key, so a host cannot pick its own key
        // to suit the caller's.
        const QByteArray context("Confabo 121 private: commitment");
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, sizeof commitment);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(context.constData()), context.size());
        crypto_generichash_update(&state, publicKey, sizeof publicKey);
        crypto_generichash_final(&state, commitment, sizeof commitment);
    }
    QByteArray greeting() const
    {
        // After the notice come four fixed bytes, the version 0x02 and the commitment as 64
        // nibbles, the high one first: 0xA7 is sent as 0x0A 0x07. That makes 5 + 64 = 69 bytes
        // behind the notice.
        QByteArray bytes = PrivateChannel::privateOnlyNotice() + QByteArray("\x1A\x0F\x1C\x12\x02", 5);
        for (const unsigned char byte : commitment)
            bytes.append(char(byte >> 4)).append(char(byte & 0x0F));
        return bytes;
    }
    // The caller's 0x02 message in, the reveal (0x03, key, stream header) out.
    QByteArray reveal(const QByteArray &callerMessage)
    {
        // The key starts after the type byte, so the message must hold at least 33 bytes.
        memcpy(callerKey, callerMessage.constData() + 1, sizeof callerKey);
        unsigned char receiveKey[crypto_kx_SESSIONKEYBYTES];
        unsigned char transmitKey[crypto_kx_SESSIONKEYBYTES];
        // libsodium refuses a caller's key that gives no usable shared secret; the empty result
        // then stops the test at its check of the wire. Of the two session keys only transmitKey
        // is used further, as the scripted host never reads the caller's stream.
        if (crypto_kx_server_session_keys(receiveKey, transmitKey, publicKey, secretKey, callerKey) != 0)
            return {};
        unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
        // The random header is what the caller needs, beside the key, to follow the stream. The
        // reveal comes to 1 + 32 + 24 = 57 bytes, and the tests append frames straight after it.
        crypto_secretstream_xchacha20poly1305_init_push(&push, header, transmitKey);
        return QByteArray(1, '\x03') + QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey)
               + QByteArray(reinterpret_cast<const char *>(header), sizeof header);
    }
    // What a side signs: context, version, its role, commitment, the caller's key, the host's key.
    QByteArray transcript(char version, char role) const
    {
        // The signature binds each of these parts: with another version, another role letter or
        // another connection's keys the bytes differ, and a proof made for one case does not
        // verify for the other.
        return QByteArray("Confabo 121 private: identity") + version + role
               + QByteArray(reinterpret_cast<const char *>(commitment), sizeof commitment)
               + QByteArray(reinterpret_cast<const char *>(callerKey), sizeof callerKey)
               + QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey);
    }
    QByteArray frame(const QByteArray &message, bool final = false)
    {
        // The length covers the ciphertext, which is 17 bytes longer than the message: a one-byte
        // ping has length 18 and takes 22 bytes on the wire. The uninitialised buffer is filled
        // completely, the first 4 bytes by the length and the rest by the push.
        const qsizetype length = message.size() + crypto_secretstream_xchacha20poly1305_ABYTES;
        QByteArray bytes(4 + length, Qt::Uninitialized);
        qToBigEndian(quint32(length), bytes.data());
        // The four length bytes go in as additional data. They are sent in the clear, yet changing
        // one makes the authentication of the frame fail.
        crypto_secretstream_xchacha20poly1305_push(
            &push, reinterpret_cast<unsigned char *>(bytes.data()) + 4, nullptr,
            reinterpret_cast<const unsigned char *>(message.constData()), message.size(),
            reinterpret_cast<const unsigned char *>(bytes.constData()), 4,
            final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        return bytes;
    }
    // Key and signature are simply joined, with no check that they belong together, so a test can
    // pair one identity's key with another's signature.
    static QByteArray proof(const QByteArray &key, const QByteArray &signature)
    {
        return QByteArray(1, '\x07') + key + signature;
    }
};

} // namespace

// Drives the channels by hand through takeOutgoing(), receive(), tick() and takeEvents(), so that
// each test decides which bytes arrive, in what pieces and at what time. Slots ending in _data
// fill the table for the slot of the same name, which QTest runs once for each row. The class
// keeps no state: each run builds what it needs.
class PrivateChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void messagesReadBackAsWritten_data();
    void messagesReadBackAsWritten();
    void malformedMessagesAreRefused_data();
    void malformedMessagesAreRefused();

    void twoChannelsAgreeOnACodeAndTalk();
    void everyConnectionHasFreshKeys();
    void aHandshakeInPiecesOfOneByteWorks();
    void everyCharacterCrossesAndControlsStayOnOneLine();
    void aLineIsBoundedAtTheFrameLimit();
    void transferFramesCrossWholeBetweenLines();
    void theGreetingReadsAsTheNoticeToAClassicCaller();

    void changedFramesAreDetected_data();
    void changedFramesAreDetected();
    void frameLengthsAreCheckedBeforeAnythingIsHeld_data();
    void frameLengthsAreCheckedBeforeAnythingIsHeld();
    void changedHandshakesAreDetected_data();
    void changedHandshakesAreDetected();
    void aRelayInTheMiddleShowsDifferentCodes();
    void identityProofsAreChecked_data();
    void identityProofsAreChecked();

    void aClassicHostIsNamed_data();
    void aClassicHostIsNamed();
    void aClassicCallerIsNamed_data();
    void aClassicCallerIsNamed();
    void theHandshakeHasATimeLimit_data();
    void theHandshakeHasATimeLimit();

    void pingsKeepAQuietLinkAlive();
    void silenceEndsTheConversation_data();
    void silenceEndsTheConversation();
    void linesNotConfirmedAreUndelivered();
    void oneConfirmationCoversARead();
    void closingTellsThePeer();
    void anAbsentHostSaysSo();

    void aPeerThatOnlyPingsIsEndedForSilence_data();
    void aPeerThatOnlyPingsIsEndedForSilence();
    void onePongIsOwedAtATime();
    void unsentOutputIsBounded_data();
    void unsentOutputIsBounded();
    void aLineFloodThatNeverReadsEndsAtTheBound();
    void theProtocolTellsAtOnceWhenALineEndedIt();
};

// QTest calls this before the other slots and runs none of them if it fails. sodium_init() gives 0
// on success, 1 when the library was already set up and -1 on failure, hence the test for >= 0.
void PrivateChannelTest::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
}

// ---------------------------------------------------------------------------------------------
// Messages inside the frames

void PrivateChannelTest::messagesReadBackAsWritten_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("text");
    // Numbers carry the suffix u because the column is quint32 and QTest expects a value of just
    // that type.
    QTest::addRow("line") << int(PrivateMessage::Type::Line) << 1u << QStringLiteral("Ann: hello");
    QTest::addRow("empty line") << int(PrivateMessage::Type::Line) << 7u << QString();
    QTest::addRow("line, last number") << int(PrivateMessage::Type::Line) << 0xFFFFFFFFu << QStringLiteral("x");
    QTest::addRow("line, every script") << int(PrivateMessage::Type::Line) << 2u
                                        << QStringLiteral("Zoë: 日本語 ünï €ß 🙂 \u202Eabc");
    // A decoder may take a leading U+FEFF for a byte-order mark and drop it, as
    // QString::fromUtf8() does. Here it belongs to the line and must come back.
    QTest::addRow("line, byte-order mark first") << int(PrivateMessage::Type::Line) << 3u << QStringLiteral("\uFEFFa");
    QTest::addRow("ack") << int(PrivateMessage::Type::Ack) << 42u << QString();
    QTest::addRow("ping") << int(PrivateMessage::Type::Ping) << 0u << QString();
    QTest::addRow("pong") << int(PrivateMessage::Type::Pong) << 0u << QString();
    QTest::addRow("absent") << int(PrivateMessage::Type::Absent) << 0u << QString();
    QTest::addRow("bye") << int(PrivateMessage::Type::Bye) << 0u << QString();
    QTest::addRow("identity") << int(PrivateMessage::Type::Identity) << 0u << QString();
}

void PrivateChannelTest::messagesReadBackAsWritten()
{
    QFETCH(int, type);
    QFETCH(quint32, id);
    QFETCH(QString, text);
    PrivateMessage written = PrivateMessage::of(PrivateMessage::Type(type), id, text);
    // Only an identity message is given a key and a signature. The two fill bytes differ, so
    // fields that were exchanged or read from the wrong offset would show. For the other types
    // both fields are compared as well and must read back as they were left.
    if (written.type == PrivateMessage::Type::Identity) {
        written.identityKey = QByteArray(PrivateMessage::IdentityKeyBytes, '\xA5');
        written.signature = QByteArray(PrivateMessage::SignatureBytes, '\x5A');
    }
    const std::optional<PrivateMessage> read = PrivateMessage::parse(written.encode());
    QVERIFY(read);
    QCOMPARE(int(read->type), type);
    QCOMPARE(read->id, id);
    QCOMPARE(read->text, text);
    QCOMPARE(read->identityKey, written.identityKey);
    QCOMPARE(read->signature, written.signature);
}

void PrivateChannelTest::malformedMessagesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("empty") << QByteArray();
    // The lengths are given because some of these strings hold NUL bytes, at which a plain literal
    // would end. The types in use lie in two ranges, 0x01 to 0x07 and 0x10 to 0x16; 0x00, 0x08,
    // 0x0F and 0x17 are the neighbours just outside.
    QTest::addRow("unknown type") << QByteArray("\x08", 1);
    QTest::addRow("type zero") << QByteArray(1, '\0');
    QTest::addRow("just below the transfer types") << QByteArray("\x0F", 1);
    QTest::addRow("just past the transfer types") << QByteArray("\x17", 1);
    QTest::addRow("transfer type, past the message limit") << QByteArray(PrivateMessage::MaxBytes + 1, '\x13');
    QTest::addRow("line without its number") << QByteArray("\x01\x00\x00\x01", 4);
    QTest::addRow("ack too short") << QByteArray("\x02\x00\x00\x01", 4);
    QTest::addRow("ack too long") << QByteArray("\x02\x00\x00\x00\x01\x00", 6);
    QTest::addRow("ping with a body") << QByteArray("\x03\x00", 2);
    QTest::addRow("bye with a body") << QByteArray("\x06x", 2);
    QTest::addRow("identity, no body") << QByteArray("\x07", 1);
    QTest::addRow("identity, one byte short") << QByteArray(PrivateMessage::IdentityBytes - 1, '\x07');
    QTest::addRow("identity, one byte long") << QByteArray(PrivateMessage::IdentityBytes + 1, '\x07');
    // A well-formed header precedes bad text: 0xC3 without a continuation byte, an overlong form
    // of '/', a three-byte character that lacks its last byte, and U+D800. Each must be refused as
    // a whole, not read with replacement characters.
    QTest::addRow("line, not UTF-8") << QByteArray("\x01\x00\x00\x00\x01\xC3\x28", 7);
    QTest::addRow("line, overlong UTF-8") << QByteArray("\x01\x00\x00\x00\x01\xC0\xAF", 7);
    QTest::addRow("line, cut UTF-8") << QByteArray("\x01\x00\x00\x00\x01\xE6\x97", 7);
    QTest::addRow("line, UTF-16 surrogate") << QByteArray("\x01\x00\x00\x00\x01\xED\xA0\x80", 8);
    QByteArray tooLong("\x01\x00\x00\x00\x01", 5);
    tooLong.append(PrivateMessage::MaxLineBytes + 1, 'a');
    QTest::addRow("line, one byte past the limit") << tooLong;
}

void PrivateChannelTest::malformedMessagesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!PrivateMessage::parse(bytes));
}

// ---------------------------------------------------------------------------------------------
// A conversation

void PrivateChannelTest::twoChannelsAgreeOnACodeAndTalk()
{
    // One pump() carries the whole handshake: the greeting, the caller's key, the host's reveal
    // with its proof, the caller's header with its proof. After the last of these the host is
    // ready too, so each side has raised one Ready event and nothing else.
    Pair pair;
    pair.pump();
    QCOMPARE(kindsOf(pair.hostEvents), QList<Kind>{Kind::Ready});
    QCOMPARE(kindsOf(pair.callerEvents), QList<Kind>{Kind::Ready});
    QCOMPARE(pair.host.code(), pair.caller.code());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4} \\d{4}$")).match(pair.host.code()).hasMatch());
    // Two copies of this program speak version 03 (files offered at once).
    QCOMPARE(int(pair.host.version()), 3);
    QCOMPARE(int(pair.caller.version()), 3);
    QCOMPARE(pair.hostEvents.first().text, pair.host.code());
    // Each side knows who proved itself at the other end.
    QCOMPARE(pair.host.peerIdentity(), pair.callerIdentity->publicKey());
    QCOMPARE(pair.caller.peerIdentity(), pair.hostIdentity->publicKey());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}$"))
                .match(PrivateIdentity::fingerprint(pair.host.peerIdentity()))
                .hasMatch());
    QVERIFY(PrivateIdentity::fingerprint(pair.host.peerIdentity())
            != PrivateIdentity::fingerprint(pair.caller.peerIdentity()));

    // The second argument is the wording that undelivered() gives back if the line is not
    // confirmed; without it, the whole line is given back.
    QCOMPARE(pair.caller.sendLine(QStringLiteral("Bob: hello"), QStringLiteral("hello")),
             PrivateChannel::SendResult::Sent);
    QCOMPARE(pair.host.sendLine(QStringLiteral("Ann: hi")), PrivateChannel::SendResult::Sent);
    QCOMPARE(pair.host.sendLine(QStringLiteral("Ann: how are you?")), PrivateChannel::SendResult::Sent);
    QCOMPARE(pair.host.undelivered().size(), 2);
    pair.pump();
    QCOMPARE(textsOf(pair.hostEvents, Kind::Line), QStringList{QStringLiteral("Bob: hello")});
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line),
             QStringList({QStringLiteral("Ann: hi"), QStringLiteral("Ann: how are you?")}));
    QCOMPARE(kindsOf(pair.hostEvents).count(Kind::Delivered), 2);
    QCOMPARE(kindsOf(pair.callerEvents).count(Kind::Delivered), 1);
    QVERIFY(pair.host.undelivered().isEmpty());
    QVERIFY(pair.caller.undelivered().isEmpty());
    QVERIFY(pair.host.isOpen() && pair.caller.isOpen());
}

void PrivateChannelTest::everyConnectionHasFreshKeys()
{
    Pair first;
    Pair second;
    first.pump();
    second.pump();
    // Same code by chance: once in 10^8.
    QVERIFY(first.host.code() != second.host.code());
    // A frame of one connection means nothing on the other.
    first.host.sendLine(QStringLiteral("Ann: secret"));
    // Neither connection has carried a frame since its handshake, so only the keys can tell this
    // frame from a valid one.
    second.caller.receive(first.host.takeOutgoing(), 0);
    second.collect();
    QCOMPARE(kindsOf(second.callerEvents), QList<Kind>({Kind::Ready, Kind::Failed}));
    QCOMPARE(second.callerEvents.last().text, PrivateChannel::TamperedNote);
}

void PrivateChannelTest::aHandshakeInPiecesOfOneByteWorks()
{
    Pair pair;
    for (int round = 0; round < 10; ++round) {
        // Output is taken at the start of a round, so the four handshake messages use rounds 0 to
        // 3. The lines queued in round 5, when both sides are open, cross in round 6 and their
        // confirmations in round 7; the last two rounds are to spare. In the first rounds the
        // lines would be refused as not open.
        const QByteArray fromHost = pair.host.takeOutgoing();
        const QByteArray fromCaller = pair.caller.takeOutgoing();
        for (const char byte : fromHost)
            pair.caller.receive(QByteArrayView(&byte, 1), 0);
        for (const char byte : fromCaller)
            pair.host.receive(QByteArrayView(&byte, 1), 0);
        if (round == 5) {
            pair.host.sendLine(QStringLiteral("Ann: one"));
            pair.caller.sendLine(QStringLiteral("Bob: two"));
        }
    }
    pair.collect();
    QCOMPARE(pair.host.code(), pair.caller.code());
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line), QStringList{QStringLiteral("Ann: one")});
    QCOMPARE(textsOf(pair.hostEvents, Kind::Line), QStringList{QStringLiteral("Bob: two")});
    QVERIFY(pair.host.undelivered().isEmpty() && pair.caller.undelivered().isEmpty());
}

void PrivateChannelTest::everyCharacterCrossesAndControlsStayOnOneLine()
{
    Pair pair;
    pair.pump();
    pair.host.sendLine(QStringLiteral("Zoë: ünï €ß 日本語 🙂 ← right-to-left \u05D0\u05D1"));
    // The tab becomes a space. Line feed, carriage return, U+2028, U+0085 and U+0001 each become
    // U+FFFD, one for one, so a single line cannot spread over several at the peer.
    pair.host.sendLine(QStringLiteral("Zoë: a\tb\nc\rd\u2028e\u0085f\x01g"));
    pair.pump();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line),
             QStringList({QStringLiteral("Zoë: ünï €ß 日本語 🙂 ← right-to-left \u05D0\u05D1"),
                          QStringLiteral("Zoë: a b\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg")}));
}

void PrivateChannelTest::aLineIsBoundedAtTheFrameLimit()
{
    Pair pair;
    pair.pump();
    const QString prefix = QStringLiteral("Ann: ");
    // The limit counts UTF-8 bytes and includes the name: five bytes of prefix and MaxLineBytes -
    // 5 letters fill it exactly. Replacing the last letter by é keeps the number of characters but
    // makes one byte too many.
    const QString atLimit = prefix + QString(PrivateMessage::MaxLineBytes - prefix.size(), QLatin1Char('a'));
    QCOMPARE(pair.host.sendLine(atLimit), PrivateChannel::SendResult::Sent);
    QCOMPARE(pair.host.sendLine(atLimit + QLatin1Char('a')), PrivateChannel::SendResult::TooLong);
    QCOMPARE(pair.host.sendLine(atLimit.repeated(20)), PrivateChannel::SendResult::TooLong);
    // A character of two UTF-8 bytes counts as two.
    QCOMPARE(pair.host.sendLine(atLimit.chopped(1) + QStringLiteral("é")), PrivateChannel::SendResult::TooLong);
    pair.pump();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line), QStringList{atLimit});
    // The refused lines were not kept: an entry for one of them would wait for ever, as no
    // confirmation could come.
    QCOMPARE(pair.host.undelivered().size(), 0);
}

void PrivateChannelTest::transferFramesCrossWholeBetweenLines()
{
    using Result = PrivateChannel::SendResult;
    Pair pair;
    QCOMPARE(pair.host.sendTransfer(QByteArray(1, '\x10')), Result::NotOpen);
    pair.pump();
    pair.hostEvents.clear();
    pair.callerEvents.clear();
    const QByteArray first(1, '\x10');
    QByteArray largest(PrivateMessage::MaxBytes, 'c');
    largest[0] = '\x13';
    const QByteArray last("\x16\x00\x00\x00\x01\x01", 6);
    QCOMPARE(pair.host.sendTransfer(first), Result::Sent);
    QCOMPARE(pair.host.sendLine(QStringLiteral("Ann: between")), Result::Sent);
    QCOMPARE(pair.host.sendTransfer(largest), Result::Sent);
    QCOMPARE(pair.host.sendTransfer(last), Result::Sent);
    // Only the transfer types, and at most one message: nothing goes.
    QCOMPARE(pair.host.sendTransfer(largest + 'c'), Result::TooLong);
    // TooLong also answers for an empty message and for a type outside 0x10 to 0x16. The last case
    // has the form of a chat line: sent this way it would bypass the numbering and confirmation of
    // lines.
    QCOMPARE(pair.host.sendTransfer(QByteArray()), Result::TooLong);
    QCOMPARE(pair.host.sendTransfer(QByteArray("\x0F", 1)), Result::TooLong);
    QCOMPARE(pair.host.sendTransfer(QByteArray("\x17", 1)), Result::TooLong);
    QCOMPARE(pair.host.sendTransfer(QByteArray("\x01\x00\x00\x00\x09x", 6)), Result::TooLong);
    pair.pump();
    // In order with the line, whole, and the channel judges nothing in them.
    QCOMPARE(kindsOf(pair.callerEvents), QList<Kind>({Kind::Transfer, Kind::Line, Kind::Transfer, Kind::Transfer}));
    QCOMPARE(pair.callerEvents[0].bytes, first);
    QCOMPARE(pair.callerEvents[1].text, QStringLiteral("Ann: between"));
    QCOMPARE(pair.callerEvents[2].bytes, largest);
    QCOMPARE(pair.callerEvents[3].bytes, last);
    QVERIFY(pair.host.isOpen() && pair.caller.isOpen());
    // Frames of files are not lines: nothing waits for a confirmation but the line.
    QCOMPARE(kindsOf(pair.hostEvents), QList<Kind>{Kind::Delivered});
}

void PrivateChannelTest::theGreetingReadsAsTheNoticeToAClassicCaller()
{
    PrivateChannel host(Role::Host, 0, newIdentity(), Quick);
    const QByteArray greeting = host.takeOutgoing();
    QCOMPARE(DecipherText(greeting), QByteArray("This host holds private conversations only"));
    // The part after the notice is binary. A classic caller must see nothing of it, so each byte
    // is checked by itself: a single one for which IsMember() is true would put a stray character
    // behind the notice.
    const QByteArray binary = greeting.mid(PrivateChannel::privateOnlyNotice().size());
    QCOMPARE(binary.size(), PrivateChannel::GreetingBytes);
    for (const char byte : binary)
        QVERIFY2(!IsMember(static_cast<unsigned char>(byte)), "the greeting must decipher to nothing");
}

// ---------------------------------------------------------------------------------------------
// A relay that changes what passes

void PrivateChannelTest::changedFramesAreDetected_data()
{
    // The first column picks a branch in changedFramesAreDetected(); a new row needs a branch
    // there, or the wire stays empty. The second lists the lines the caller may show before it
    // notices, and an empty note stands for a proper end.
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("note");
    const QStringList none;
    const QString tampered = PrivateChannel::TamperedNote;
    QTest::addRow("a byte of the length flipped") << "flip length" << none << tampered;
    QTest::addRow("a byte of the text flipped") << "flip text" << none << tampered;
    QTest::addRow("the last byte (tag) flipped") << "flip tag" << none << tampered;
    QTest::addRow("second frame flipped, first shown") << "flip second" << QStringList{"Ann: one"} << tampered;
    QTest::addRow("a frame replayed") << "replay" << QStringList{"Ann: one"} << tampered;
    QTest::addRow("two frames swapped") << "reorder" << none << tampered;
    QTest::addRow("a frame left out") << "drop" << none << tampered;
    QTest::addRow("a frame of another stream") << "splice" << none << tampered;
    // A missing last byte and a missing goodbye give no bad frame to refuse. They come to light
    // only when the transport ends, which is why the note differs from the rows above.
    QTest::addRow("cut inside a frame") << "truncate" << QStringList{"Ann: one"} << PrivateChannel::CutOffNote;
    QTest::addRow("cut between frames, no goodbye") << "cut" << QStringList{"Ann: one", "Ann: two"}
                                                    << PrivateChannel::CutOffNote;
    QTest::addRow("the goodbye passes: a clean end")
        << "final" << QStringList({"Ann: one", "Ann: two"}) << QString();
}

void PrivateChannelTest::changedFramesAreDetected()
{
    QFETCH(QString, attack);
    QFETCH(QStringList, shown);
    QFETCH(QString, note);
    Pair pair;
    pair.pump();
    pair.callerEvents.clear();
    pair.host.sendLine(QStringLiteral("Ann: one"));
    pair.host.sendLine(QStringLiteral("Ann: two"));
    QList<QByteArray> frames = framesOf(pair.host.takeOutgoing());
    QCOMPARE(frames.size(), 2);

    QByteArray wire;
    if (attack == QLatin1String("flip length")) {
        // The lowest length byte goes from 30 (5 of header, 8 of text, 17 of overhead) to 31. The
        // caller would then count the first byte of the next frame into this one, and the frame
        // cannot authenticate.
        frames[0][3] = char(frames[0][3] ^ 0x01);
        wire = frames.join();
    } else if (attack == QLatin1String("flip text")) {
        frames[0][8] = char(frames[0][8] ^ 0x40);
        wire = frames.join();
    } else if (attack == QLatin1String("flip tag")) {
        frames[0].back() = char(frames[0].back() ^ 0x80);
        wire = frames.join();
    } else if (attack == QLatin1String("flip second")) {
        frames[1][10] = char(frames[1][10] ^ 0x01);
        wire = frames.join();
    } else if (attack == QLatin1String("replay")) {
        // The stream has moved on after the first copy, so the second one fails though its bytes
        // are genuine.
        wire = frames[0] + frames[0] + frames[1];
    } else if (attack == QLatin1String("reorder")) {
        // To the caller, swapped frames look like a missing one: in both cases the first to arrive
        // is not the one its stream expects, and nothing is shown.
        wire = frames[1] + frames[0];
    } else if (attack == QLatin1String("drop")) {
        wire = frames[1];
    } else if (attack == QLatin1String("splice")) {
        Pair other;
        other.pump();
        other.host.sendLine(QStringLiteral("Ann: one"));
        wire = other.host.takeOutgoing() + frames[1];
    } else if (attack == QLatin1String("truncate")) {
        wire = frames[0] + frames[1].first(frames[1].size() - 1);
    } else if (attack == QLatin1String("cut")) {
        wire = frames.join();
    } else if (attack == QLatin1String("final")) {
        // The host ends properly; a relay that keeps the last frame back makes the end a cut.
        pair.host.close();
        // The lines were taken before, so the goodbye is the one frame left. It must follow both
        // lines, as it closes the stream.
        const QList<QByteArray> last = framesOf(pair.host.takeOutgoing());
        QCOMPARE(last.size(), 1);
        wire = frames.join() + last.first();
    }
    pair.caller.receive(wire, 0);
    if (attack == QLatin1String("truncate") || attack == QLatin1String("cut"))
        pair.caller.transportEnded();
    pair.collect();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line), shown);
    if (note.isEmpty()) {
        QCOMPARE(kindsOf(pair.callerEvents).last(), Kind::Ended);
    } else {
        QCOMPARE(kindsOf(pair.callerEvents).last(), Kind::Failed);
        QCOMPARE(pair.callerEvents.last().text, note);
    }
    QVERIFY(!pair.caller.isOpen());
    QVERIFY(pair.caller.hasEnded());
    // Nothing more is taken once it has ended.
    pair.caller.receive(frames.join(), 0);
    QVERIFY(pair.caller.takeEvents().isEmpty());
}

void PrivateChannelTest::frameLengthsAreCheckedBeforeAnythingIsHeld_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("refused");
    // FrameOverhead alone would mean a message of no bytes, and a message has at least its type
    // byte, so the smallest valid length is one more. The limit itself is allowed. 0x80000000 is
    // there because it turns negative when read as a signed number and would then pass a plain
    // comparison with the limit.
    const auto limit = quint32(PrivateChannel::MaxFrameBytes);
    QTest::addRow("zero") << 0u << true;
    QTest::addRow("only the tag, no message") << quint32(PrivateChannel::FrameOverhead) << true;
    QTest::addRow("the smallest message") << quint32(PrivateChannel::FrameOverhead + 1) << false;
    QTest::addRow("at the limit") << limit << false;
    QTest::addRow("just past the limit") << limit + 1 << true;
    QTest::addRow("16 MiB") << 16u * 1024 * 1024 << true;
    QTest::addRow("largest") << 0xFFFFFFFFu << true;
    QTest::addRow("sign bit") << 0x80000000u << true;
}

void PrivateChannelTest::frameLengthsAreCheckedBeforeAnythingIsHeld()
{
    QFETCH(quint32, length);
    QFETCH(bool, refused);
    Pair pair;
    pair.pump();
    pair.callerEvents.clear();
    char field[4];
    qToBigEndian(length, field);
    // Only the length: a length that is refused ends it before any byte of a body arrives.
    pair.caller.receive(QByteArrayView(field, 4), 0);
    pair.collect();
    QCOMPARE(pair.caller.hasEnded(), refused);
    if (refused) {
        QCOMPARE(kindsOf(pair.callerEvents), QList<Kind>{Kind::Failed});
        QCOMPARE(pair.callerEvents.first().text, PrivateChannel::TamperedNote);
        return;
    }
    // A length within the limit waits for its body; a body that does not authenticate ends it.
    pair.caller.receive(QByteArray(qsizetype(length) - 1, 'x'), 0);
    // One byte is still owed, so the channel has to wait; with the smallest length of 18 it has
    // been given 17. The next byte completes the frame, and only then can authentication fail.
    QVERIFY(!pair.caller.hasEnded());
    pair.caller.receive("x", 0);
    pair.collect();
    QCOMPARE(kindsOf(pair.callerEvents), QList<Kind>{Kind::Failed});
    QCOMPARE(pair.callerEvents.first().text, PrivateChannel::TamperedNote);
}

void PrivateChannelTest::changedHandshakesAreDetected_data()
{
    QTest::addColumn<int>("message"); // 0 greeting, 1 caller's key, 2 host's reveal, 3 caller's header
    // Messages 2 and 3 are longer than their names: the proof frame follows the reveal or the
    // header in the same bytes, and the offsets run on into it.
    QTest::addColumn<int>("offset");  // into the message
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("callerNote");
    QTest::addColumn<QString>("hostNote");
    QTest::addColumn<bool>("sameCode");
    // Lines shown afterwards: only a direction that nobody changed carries one.
    QTest::addColumn<int>("callerLines");
    QTest::addColumn<int>("hostLines");
    const int notice = int(PrivateChannel::privateOnlyNotice().size());
    const QString tampered = PrivateChannel::TamperedNote;
    const QString none;
    // The greeting: magic, version, nibbles of the commitment.
    QTest::addRow("greeting: magic") << 0 << notice << 0x01 << tampered << none << false << 0 << 0;
    // The mask turns version 3 into 1, which the caller refuses by name. A mask of 0x01 would make
    // it 2, a version the caller does accept, and the change would surface only in the host's
    // proof; identityProofsAreChecked covers that.
    QTest::addRow("greeting: version") << 0 << notice + 4 << 0x02
                                       << PrivateChannel::otherVersionNote(PrivateChannel::Version ^ 0x02) << none
                                       << false << 0 << 0;
    // The changed value is still a valid nibble, so the fault lies in the commitment alone: the
    // key revealed later does not match it. The next row sets a bit above 0x0F instead and leaves
    // the range of a nibble.
    QTest::addRow("greeting: a nibble of the commitment") << 0 << notice + 5 << 0x01 << tampered << none << false
                                                          << 0 << 0;
    QTest::addRow("greeting: a nibble out of range") << 0 << notice + 20 << 0x40 << tampered << none << false
                                                     << 0 << 0;
    QTest::addRow("greeting: the notice") << 0 << 3 << 0x01 << PrivateChannel::ClassicHostNote << none << false
                                          << 0 << 0;
    // The caller's key: the host derives other keys; the codes differ and the proofs fail.
    QTest::addRow("caller's key: type") << 1 << 0 << 0x10 << none << tampered << false << 0 << 0;
    QTest::addRow("caller's key: a bit") << 1 << 9 << 0x04 << tampered << tampered << false << 0 << 0;
    QTest::addRow("host's reveal: type") << 2 << 0 << 0x10 << tampered << none << false << 0 << 0;
    QTest::addRow("host's reveal: key") << 2 << 1 << 0x01 << tampered << none << false << 0 << 0;
    // A side whose peer's stream fails never opens, so neither side has a line to show.
    QTest::addRow("host's reveal: stream header") << 2 << 40 << 0x01 << tampered << none << true << 0 << 0;
    // The codes already exist when a proof fails, and the keys were not touched, so sameCode is
    // true in the rows below although the handshake does not complete.
    const int afterReveal = int(PrivateChannel::RevealBytes);
    QTest::addRow("host's proof: its length") << 2 << afterReveal + 3 << 0x01 << tampered << none << true << 0 << 0;
    QTest::addRow("host's proof: a byte") << 2 << afterReveal + 40 << 0x01 << tampered << none << true << 0 << 0;
    QTest::addRow("caller's header: type") << 3 << 0 << 0x10 << none << tampered << true << 0 << 0;
    QTest::addRow("caller's header: a byte") << 3 << 5 << 0x01 << none << tampered << true << 0 << 0;
    const int afterHeader = int(PrivateChannel::CallerHeaderBytes);
    QTest::addRow("caller's proof: a byte") << 3 << afterHeader + 60 << 0x01 << none << tampered << true << 0 << 0;
}

void PrivateChannelTest::changedHandshakesAreDetected()
{
    QFETCH(int, message);
    QFETCH(int, offset);
    QFETCH(int, mask);
    QFETCH(QString, callerNote);
    QFETCH(QString, hostNote);
    QFETCH(bool, sameCode);
    QFETCH(int, callerLines);
    QFETCH(int, hostLines);
    Pair pair;
    // The four handshake messages in turn, the chosen one changed; then one line each way.
    for (int step = 0; step < 4; ++step) {
        // Even steps go from host to caller, odd ones back, so the step equals the number in the
        // message column. Everything before the chosen step arrives unchanged, so the message to
        // be changed is there in full.
        PrivateChannel &from = step % 2 == 0 ? pair.host : pair.caller;
        PrivateChannel &to = step % 2 == 0 ? pair.caller : pair.host;
        QByteArray bytes = from.takeOutgoing();
        if (step == message)
            bytes[offset] = char(bytes[offset] ^ mask);
        to.receive(bytes, 0);
    }
    pair.host.sendLine(QStringLiteral("Ann: one"));
    pair.caller.sendLine(QStringLiteral("Bob: two"));
    pair.pump();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line).size(), callerLines);
    QCOMPARE(textsOf(pair.hostEvents, Kind::Line).size(), hostLines);
    QCOMPARE(textsOf(pair.callerEvents, Kind::Failed), callerNote.isEmpty() ? QStringList() : QStringList{callerNote});
    QCOMPARE(textsOf(pair.hostEvents, Kind::Failed), hostNote.isEmpty() ? QStringList() : QStringList{hostNote});
    // Two empty codes would compare equal, so both must exist before they count as the same.
    const bool bothReady = !pair.host.code().isEmpty() && !pair.caller.code().isEmpty();
    QCOMPARE(bothReady && pair.host.code() == pair.caller.code(), sameCode);
}

void PrivateChannelTest::aRelayInTheMiddleShowsDifferentCodes()
{
    // The relay runs its own handshake with each side: a host towards the caller, a caller
    // towards the host, and passes lines on. Everything works, except that the codes differ and
    // each side meets the relay's identity: a peer remembered by its identity would not be there.
    for (int run = 0; run < 20; ++run) {
        const Identity hostIdentity = newIdentity();
        const Identity callerIdentity = newIdentity();
        PrivateChannel host(Role::Host, 0, hostIdentity, Quick);
        PrivateChannel caller(Role::Caller, 0, callerIdentity, Quick);
        const Identity relayIdentity = newIdentity();
        PrivateChannel towardsCaller(Role::Host, 0, relayIdentity, Quick);
        PrivateChannel towardsHost(Role::Caller, 0, relayIdentity, Quick);
        // Each round carries bytes both ways on both links. The first brings the greeting and the
        // caller's key, the second the reveal and the caller's header, each with its proof. After
        // two rounds all four channels are open, and the others find nothing left to carry.
        for (int round = 0; round < 6; ++round) {
            towardsHost.receive(host.takeOutgoing(), 0);
            host.receive(towardsHost.takeOutgoing(), 0);
            caller.receive(towardsCaller.takeOutgoing(), 0);
            towardsCaller.receive(caller.takeOutgoing(), 0);
        }
        QVERIFY(host.isOpen() && caller.isOpen());
        QCOMPARE(host.code(), towardsHost.code());
        QCOMPARE(caller.code(), towardsCaller.code());
        // The code depends on the keys of its own link, and the relay has a separate exchange on
        // each side. Two codes of eight digits match by chance once in 10^8, so 20 runs raise a
        // false alarm about once in five million.
        QVERIFY2(host.code() != caller.code(), "a relay in the middle must show");
        QCOMPARE(host.peerIdentity(), relayIdentity->publicKey());
        QCOMPARE(caller.peerIdentity(), relayIdentity->publicKey());
        QVERIFY(caller.peerIdentity() != hostIdentity->publicKey());
    }
}

// ---------------------------------------------------------------------------------------------
// Classic peers

void PrivateChannelTest::aClassicHostIsNamed_data()
{
    QTest::addColumn<QByteArray>("fromHost");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QString>("failure");
    const QString absent = wording(AbsentNotice());
    const QString busy = wording(BusyNotice());
    const QString classic = PrivateChannel::ClassicHostNote;
    QTest::addRow("a line") << EncipherText("Bob: hi") << false << QStringList() << classic;
    QTest::addRow("one byte of a line") << EncipherText("B") << false << QStringList() << classic;
    // An empty failure still means one Failed event, but without a text: the note raised before it
    // already gives the reason.
    QTest::addRow("the busy notice, then the close") << BusyNotice() << true << QStringList{busy} << QString();
    // One notice at most, and the caller ends at once: no host can fill its page before a handshake.
    QTest::addRow("the absent notice, then a line") << AbsentNotice() + EncipherText("Bob: hi") << false
                                                    << QStringList{absent} << classic;
    QTest::addRow("the absent notice alone") << AbsentNotice() << false << QStringList{absent} << classic;
    QTest::addRow("absent notices without end") << AbsentNotice().repeated(1000) << false << QStringList{absent}
                                                << classic;
    QTest::addRow("the busy notice, then absent ones") << BusyNotice() + AbsentNotice().repeated(100) << false
                                                       << QStringList{busy} << QString();
    QTest::addRow("nothing, then the close") << QByteArray() << true << QStringList()
                                             << PrivateChannel::EndedEarlyNote;
    QTest::addRow("foreign bytes") << QByteArray("\x00\xFF\x10", 3) << false << QStringList() << classic;
    QTest::addRow("half the private notice, then a line")
        << PrivateChannel::privateOnlyNotice().first(10) + EncipherText("zz") << false << QStringList()
        << classic;
}

void PrivateChannelTest::aClassicHostIsNamed()
{
    QFETCH(QByteArray, fromHost);
    QFETCH(bool, closes);
    QFETCH(QStringList, notes);
    QFETCH(QString, failure);
    // In pieces of one byte, as a slow link may bring them.
    PrivateChannel caller(Role::Caller, 0, newIdentity(), Quick);
    // The caller may end while bytes remain. The rest of the loop then checks that an ended
    // channel takes nothing more, as a thousand absent notices must give one note.
    for (const char byte : fromHost)
        caller.receive(QByteArrayView(&byte, 1), 0);
    if (closes)
        caller.transportEnded();
    const QList<Event> events = caller.takeEvents();
    QCOMPARE(textsOf(events, Kind::Note), notes);
    QCOMPARE(textsOf(events, Kind::Line), QStringList());
    QCOMPARE(textsOf(events, Kind::Failed), QStringList{failure});
    QVERIFY(caller.hasEnded());
    // A caller never says anything before it has seen a private host's greeting.
    QVERIFY(caller.takeOutgoing().isEmpty());
}

void PrivateChannelTest::aClassicCallerIsNamed_data()
{
    QTest::addColumn<QByteArray>("fromCaller");
    QTest::addColumn<QString>("failure");
    // The host tells the two apart by the bytes: enciphered text, even one byte of it, means a
    // classic caller, while bytes that are neither that nor a private message count as tampering.
    QTest::addRow("a line") << EncipherText("Bob: hello") << PrivateChannel::ClassicCallerNote;
    QTest::addRow("one byte") << EncipherText("B") << PrivateChannel::ClassicCallerNote;
    QTest::addRow("foreign bytes") << QByteArray("\x7F\x00", 2) << PrivateChannel::TamperedNote;
}

void PrivateChannelTest::aClassicCallerIsNamed()
{
    QFETCH(QByteArray, fromCaller);
    QFETCH(QString, failure);
    PrivateChannel host(Role::Host, 0, newIdentity(), Quick);
    QVERIFY(host.takeOutgoing().startsWith(PrivateChannel::privateOnlyNotice()));
    host.receive(fromCaller, 0);
    const QList<Event> events = host.takeEvents();
    QCOMPARE(kindsOf(events), QList<Kind>{Kind::Failed});
    QCOMPARE(events.first().text, failure);
    QVERIFY(host.takeOutgoing().isEmpty());
}

void PrivateChannelTest::theHandshakeHasATimeLimit_data()
{
    // How far the handshake got: the bytes each side was given of what the other sent.
    QTest::addColumn<int>("toCaller"); // 0 nothing, 1 half the notice, 2 the greeting, 3 greeting and reveal
    QTest::addColumn<int>("toHost");   // 0 nothing, 1 half the caller's key, 2 the caller's key
    QTest::addColumn<QString>("callerNote"); // empty: the caller is open
    QTest::addColumn<QString>("hostNote");
    const QString classicHost = PrivateChannel::ClassicHostNote;
    const QString classicCaller = PrivateChannel::ClassicCallerNote;
    const QString slow = PrivateChannel::tooSlowNote(Quick.handshakeMs);
    // Silence from the start is how a classic peer behaves; anything else that stalls is slow.
    QTest::addRow("host silent (classic)") << 0 << 0 << classicHost << classicCaller;
    // The host has heard nothing in this row and the next, so it names a classic caller, even
    // though in the next one the caller did send its key.
    QTest::addRow("half the host's notice, then silence") << 1 << 0 << slow << classicCaller;
    QTest::addRow("caller's key lost after the greeting") << 2 << 0 << slow << classicCaller;
    QTest::addRow("half the caller's key, then silence") << 2 << 1 << slow << slow;
    QTest::addRow("host silent after the caller's key") << 2 << 2 << slow << slow;
    // The two sides may disagree: the host's proof is enough for the caller to open, while the
    // host goes on waiting for the caller's and runs into its limit.
    QTest::addRow("the caller's proof never comes") << 3 << 2 << QString() << slow;
}

void PrivateChannelTest::theHandshakeHasATimeLimit()
{
    QFETCH(int, toCaller);
    QFETCH(int, toHost);
    QFETCH(QString, callerNote);
    QFETCH(QString, hostNote);
    // Only the handshake's limit: an open side does not end for silence meanwhile.
    const PrivateChannel::Timing limitOnly{Quick.handshakeMs, 1'000'000, 1'000'000};
    Pair pair(limitOnly, limitOnly);
    // The steps follow what each message needs: the caller has a key to send only after the whole
    // greeting, and the host a reveal only after the whole key. In the rows that give the caller
    // less, its outgoing bytes are empty and toHost is 0.
    const QByteArray greeting = pair.host.takeOutgoing();
    if (toCaller == 1)
        pair.caller.receive(greeting.first(10), 0);
    if (toCaller >= 2)
        pair.caller.receive(greeting, 0);
    const QByteArray callerKey = pair.caller.takeOutgoing();
    if (toHost == 1)
        pair.host.receive(callerKey.first(callerKey.size() / 2), 0);
    if (toHost == 2)
        pair.host.receive(callerKey, 0);
    if (toCaller == 3)
        pair.caller.receive(pair.host.takeOutgoing(), 0);
    pair.collect();
    const qint64 limit = limitOnly.handshakeMs;
    QCOMPARE(pair.host.nextDeadline(), std::optional<qint64>(limit));
    // The limit is inclusive: at 999 ms both sides may still wait, at 1000 ms each side that is
    // not open fails.
    pair.tick(limit - 1);
    pair.collect();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Failed), QStringList());
    QCOMPARE(textsOf(pair.hostEvents, Kind::Failed), QStringList());
    pair.tick(limit);
    pair.collect();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Failed), callerNote.isEmpty() ? QStringList() : QStringList{callerNote});
    QCOMPARE(textsOf(pair.hostEvents, Kind::Failed), QStringList{hostNote});
    QCOMPARE(pair.caller.isOpen(), callerNote.isEmpty());
    pair.tick(limit * 10);
    pair.collect();
    QCOMPARE(kindsOf(pair.hostEvents).count(Kind::Failed), 1);
    QVERIFY(!pair.host.nextDeadline());
}

// ---------------------------------------------------------------------------------------------
// Keep-alive, confirmation, the end

void PrivateChannelTest::pingsKeepAQuietLinkAlive()
{
    Pair pair;
    pair.pump();
    // Ten minutes of quiet, in steps of the ping interval: nothing ends.
    for (qint64 at = Quick.pingMs; at <= 600'000; at += Quick.pingMs) {
        // Each step is 100 ms, so 6000 of them pass against a silence limit of 300 ms. The pump()
        // is what keeps the link alive, as it carries the Pings and brings back the Pongs; neither
        // may raise an event for the owner.
        pair.tick(at);
        pair.pump();
    }
    QVERIFY(pair.host.isOpen() && pair.caller.isOpen());
    QCOMPARE(kindsOf(pair.hostEvents), QList<Kind>{Kind::Ready});
}

void PrivateChannelTest::silenceEndsTheConversation_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("lost");
    QTest::addRow("just before the limit") << Quick.silenceMs - 1 << false;
    QTest::addRow("at the limit") << Quick.silenceMs << true;
    QTest::addRow("far past the limit") << Quick.silenceMs * 1000 << true;
}

void PrivateChannelTest::silenceEndsTheConversation()
{
    QFETCH(qint64, after);
    QFETCH(bool, lost);
    Pair pair;
    pair.pump();
    pair.caller.sendLine(QStringLiteral("Bob: are you there?"), QStringLiteral("are you there?"));
    // The host stops reading: the caller's pings go unanswered.
    for (qint64 at = 0; at < std::min(after, Quick.silenceMs); at += Quick.pingMs / 2) {
        // The ticks come every 50 ms, half a ping interval, so pings fall due on the way. The loop
        // stops at 250 ms at the latest; the tick after it is the one that reaches the time of the
        // row.
        pair.caller.tick(at);
        QVERIFY(!pair.caller.hasEnded());
    }
    pair.caller.tick(after);
    pair.collect();
    QCOMPARE(pair.caller.hasEnded(), lost);
    if (lost) {
        QCOMPARE(textsOf(pair.callerEvents, Kind::Failed), QStringList{PrivateChannel::lostNote(Quick.silenceMs)});
        QCOMPARE(pair.caller.undelivered(), QStringList{QStringLiteral("are you there?")});
    }
    QVERIFY(!pair.caller.takeOutgoing().isEmpty()); // its pings
}

void PrivateChannelTest::linesNotConfirmedAreUndelivered()
{
    Pair pair;
    pair.pump();
    pair.caller.sendLine(QStringLiteral("Bob: one"), QStringLiteral("one"));
    pair.pump();
    pair.caller.sendLine(QStringLiteral("Bob: two"), QStringLiteral("two"));
    pair.caller.sendLine(QStringLiteral("Bob: three"), QStringLiteral("three"));
    // The host gets the second line; its confirmation and the third line are lost with the link.
    const QList<QByteArray> frames = framesOf(pair.caller.takeOutgoing());
    pair.host.receive(frames[0], 0);
    pair.host.takeOutgoing();
    pair.caller.transportEnded();
    pair.host.transportEnded();
    pair.collect();
    // Undelivered means unconfirmed, not unseen: "two" is listed although the host has shown it.
    // The lines keep the order in which they were sent, and "one", confirmed earlier, is gone.
    QCOMPARE(pair.caller.undelivered(), QStringList({QStringLiteral("two"), QStringLiteral("three")}));
    QCOMPARE(textsOf(pair.hostEvents, Kind::Line), QStringList({QStringLiteral("Bob: one"), QStringLiteral("Bob: two")}));
    QCOMPARE(textsOf(pair.callerEvents, Kind::Failed), QStringList{PrivateChannel::CutOffNote});
    QCOMPARE(pair.caller.sendLine(QStringLiteral("Bob: four")), PrivateChannel::SendResult::NotOpen);
}

void PrivateChannelTest::oneConfirmationCoversARead()
{
    Pair pair;
    pair.pump();
    for (int i = 0; i < 100; ++i)
        pair.host.sendLine(QStringLiteral("Ann: line %1").arg(i));
    const QByteArray lines = pair.host.takeOutgoing();
    // The cut need not fall between frames. The lines make 10 frames of 37 bytes and 90 of 38,
    // 3790 in all, so the first half of 1895 bytes holds 50 whole frames and five bytes of the
    // next, which wait for the second read.
    pair.caller.receive(lines.first(lines.size() / 2), 0);
    pair.caller.receive(lines.sliced(lines.size() / 2), 0);
    // Two reads, two confirmations: a flood costs the sender one small frame per read.
    const QList<QByteArray> confirmations = framesOf(pair.caller.takeOutgoing());
    QCOMPARE(confirmations.size(), 2);
    pair.host.receive(confirmations.first(), 0);
    pair.collect();
    // The one event that is not a delivery is Ready, hence the - 1. What is left counts the lines
    // that the first confirmation covered, all at once.
    const qsizetype firstHalf = pair.hostEvents.count() - 1;
    QVERIFY(firstHalf > 0 && firstHalf < 100);
    QCOMPARE(pair.host.undelivered().size(), 100 - firstHalf);
    pair.host.receive(confirmations.last(), 0);
    pair.collect();
    QCOMPARE(kindsOf(pair.hostEvents).count(Kind::Delivered), 100);
    QVERIFY(pair.host.undelivered().isEmpty());
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line).size(), 100);
}

void PrivateChannelTest::closingTellsThePeer()
{
    Pair pair;
    pair.pump();
    pair.host.sendLine(QStringLiteral("Ann: bye now"));
    pair.host.close();
    QVERIFY(!pair.host.isOpen());
    // The host cannot learn any more whether the line arrived, so it stays listed as undelivered,
    // even though the caller shows it below.
    QCOMPARE(pair.host.undelivered(), QStringList{QStringLiteral("Ann: bye now")});
    pair.pump();
    pair.caller.transportEnded();
    pair.collect();
    QCOMPARE(textsOf(pair.callerEvents, Kind::Line), QStringList{QStringLiteral("Ann: bye now")});
    QCOMPARE(kindsOf(pair.callerEvents), QList<Kind>({Kind::Ready, Kind::Line, Kind::Ended}));
    // The caller has ended too: its confirmation never leaves, and it sends no goodbye of its own.
    QVERIFY(pair.caller.takeOutgoing().isEmpty());
}

void PrivateChannelTest::anAbsentHostSaysSo()
{
    Pair pair;
    pair.pump();
    pair.host.sendAbsent();
    pair.caller.sendAbsent(); // a caller has nothing to say about absence
    pair.pump();
    QCOMPARE(kindsOf(pair.callerEvents), QList<Kind>({Kind::Ready, Kind::Absent}));
    QCOMPARE(kindsOf(pair.hostEvents), QList<Kind>({Kind::Ready}));
}

// ---------------------------------------------------------------------------------------------
// Identity

void PrivateChannelTest::identityProofsAreChecked_data()
{
    // The first column selects how identityProofsAreChecked() builds the host's frames. A proof is
    // unproven when it is well formed but does not verify against this handshake; a message that
    // is not allowed at that point is not understood.
    QTest::addColumn<QString>("proof");
    QTest::addColumn<QString>("note"); // empty: the caller is open, with the host's identity
    const QString unproven = PrivateChannel::UnprovenNote;
    const QString notUnderstood = PrivateChannel::NotUnderstoodNote;
    QTest::addRow("this handshake, signed as the host") << "good" << QString();
    QTest::addRow("signed as the caller") << "role" << unproven;
    QTest::addRow("signed for version 01") << "version" << unproven;
    // The scripted host greets as 02: a relay that turned a 03 greeting into 02 (so that files
    // cross the older way) cannot make the real host's proof fit it.
    QTest::addRow("greeted as 02, signed for 03") << "downgraded" << unproven;
    QTest::addRow("another connection's handshake") << "other" << unproven;
    QTest::addRow("one identity's key, another's signature") << "swapped" << unproven;
    QTest::addRow("a signature with a bit changed") << "bit" << unproven;
    QTest::addRow("a line before the proof") << "line first" << notUnderstood;
    QTest::addRow("a ping before the proof") << "ping first" << notUnderstood;
    QTest::addRow("the proof as the last frame") << "final" << notUnderstood;
    QTest::addRow("a second proof once open") << "twice" << notUnderstood;
}

void PrivateChannelTest::identityProofsAreChecked()
{
    QFETCH(QString, proof);
    QFETCH(QString, note);
    const Identity hostIdentity = newIdentity();
    const Identity other = newIdentity();
    PrivateChannel caller(Role::Caller, 0, newIdentity(), Quick);
    ScriptedHost host;
    caller.receive(host.greeting(), 0);
    QByteArray wire = host.reveal(caller.takeOutgoing());
    QVERIFY(!wire.isEmpty());
    const QByteArray key = hostIdentity->publicKey();
    const QByteArray right = hostIdentity->sign(host.transcript(2, 'H'));
    if (proof == QLatin1String("good") || proof == QLatin1String("twice")) {
        wire += host.frame(ScriptedHost::proof(key, right));
    } else if (proof == QLatin1String("role")) {
        wire += host.frame(ScriptedHost::proof(key, hostIdentity->sign(host.transcript(2, 'C'))));
    } else if (proof == QLatin1String("version")) {
        wire += host.frame(ScriptedHost::proof(key, hostIdentity->sign(host.transcript(1, 'H'))));
    } else if (proof == QLatin1String("downgraded")) {
        wire += host.frame(ScriptedHost::proof(key, hostIdentity->sign(host.transcript(3, 'H'))));
    } else if (proof == QLatin1String("other")) {
        // What a relay has: the real host's proof of the relay's own handshake with it.
        ScriptedHost elsewhere;
        // Only the caller's key matters here: reveal() stores it so that the transcript can be
        // built, and its result is not used. The 32 bytes stand for the key of some other
        // connection.
        elsewhere.reveal(QByteArray(1, '\x02') + QByteArray(32, '\x09'));
        wire += host.frame(ScriptedHost::proof(key, hostIdentity->sign(elsewhere.transcript(2, 'H'))));
    } else if (proof == QLatin1String("swapped")) {
        wire += host.frame(ScriptedHost::proof(key, other->sign(host.transcript(2, 'H'))));
    } else if (proof == QLatin1String("bit")) {
        QByteArray changed = right;
        changed[20] = char(changed[20] ^ 0x01);
        wire += host.frame(ScriptedHost::proof(key, changed));
    } else if (proof == QLatin1String("line first")) {
        wire += host.frame(PrivateMessage::of(PrivateMessage::Type::Line, 1, QStringLiteral("Eve: hello")).encode());
        wire += host.frame(ScriptedHost::proof(key, right));
    } else if (proof == QLatin1String("ping first")) {
        wire += host.frame(PrivateMessage::of(PrivateMessage::Type::Ping).encode());
    } else if (proof == QLatin1String("final")) {
        wire += host.frame(ScriptedHost::proof(key, right), true);
    }
    // The second proof is framed after the first, because the stream state has moved on. Repeating
    // the first frame's bytes would fail as tampering and not reach the rule under test.
    if (proof == QLatin1String("twice"))
        wire += host.frame(ScriptedHost::proof(key, right));
    caller.receive(wire, 0);
    const QList<Event> events = caller.takeEvents();
    QCOMPARE(textsOf(events, Kind::Line), QStringList());
    if (note.isEmpty()) {
        QCOMPARE(kindsOf(events), QList<Kind>{Kind::Ready});
        QVERIFY(caller.isOpen());
        QCOMPARE(caller.peerIdentity(), key);
        // A host of version 02 is talked to in its version (its files cross as version 1 frames).
        QCOMPARE(int(caller.version()), 2);
        return;
    }
    QCOMPARE(textsOf(events, Kind::Failed), QStringList{note});
    // Only a proof that passed opens the channel, and then only that one.
    QCOMPARE(kindsOf(events).contains(Kind::Ready), proof == QLatin1String("twice"));
    QVERIFY(caller.hasEnded());
}

// ---------------------------------------------------------------------------------------------
// What a peer can make this side hold

void PrivateChannelTest::aPeerThatOnlyPingsIsEndedForSilence_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("lost");
    QTest::addRow("just before the silence limit") << Quick.silenceMs - 1 << false;
    QTest::addRow("at the limit") << Quick.silenceMs << true;
    QTest::addRow("far past the limit") << Quick.silenceMs * 100 << true;
}

void PrivateChannelTest::aPeerThatOnlyPingsIsEndedForSilence()
{
    QFETCH(qint64, after);
    QFETCH(bool, lost);
    // The host pings every millisecond and never reads what the caller sends: its pings are
    // frames from the peer, but none of them shows that the peer reads.
    Pair pair(PrivateChannel::Timing{1000, 1, 1'000'000'000}, Quick);
    pair.pump();
    qsizetype held = 0;
    // At every millisecond the caller reads a fresh Ping and then looks at the clock. What it
    // sends is taken and discarded, so no Pong comes back, and that silence is what counts: the
    // caller ends at 300 ms and the loop stops there, also in the row that allows 30000.
    for (qint64 at = 1; at <= after; ++at) {
        pair.host.tick(at);
        pair.caller.receive(pair.host.takeOutgoing(), at);
        pair.caller.tick(at);
        // The largest single output is kept. Twice a frame of one byte, 2 * 22 = 44 bytes, leaves
        // room for a Pong together with the caller's own Ping, which falls due every 100 ms.
        held = std::max(held, pair.caller.takeOutgoing().size());
        if (pair.caller.hasEnded())
            break;
    }
    pair.collect();
    QCOMPARE(pair.caller.hasEnded(), lost);
    QCOMPARE(textsOf(pair.callerEvents, Kind::Failed),
             lost ? QStringList{PrivateChannel::lostNote(Quick.silenceMs)} : QStringList());
    // Each read of pings is answered by one Pong at most.
    QVERIFY(held <= 2 * (PrivateChannel::FrameLengthBytes + 1 + PrivateChannel::FrameOverhead));
}

void PrivateChannelTest::onePongIsOwedAtATime()
{
    // The host pings every millisecond; the caller answers.
    Pair pair(PrivateChannel::Timing{1000, 1, 1'000'000'000}, PrivateChannel::Timing{1000, 1'000'000, 1'000'000'000});
    pair.pump();
    // 4 bytes of length, 1 of type and 17 of overhead make 22. The caller's own ping interval is
    // set so high that its output here holds Pongs alone.
    const qsizetype pong = PrivateChannel::FrameLengthBytes + 1 + PrivateChannel::FrameOverhead;
    auto pings = [&](int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            pair.host.tick(pair.now += 1);
            bytes += pair.host.takeOutgoing();
        }
        return bytes;
    };
    // An owner that does not tell a backlog: everything leaves at once, one Pong per read.
    pair.caller.receive(pings(1000), pair.now);
    QCOMPARE(pair.caller.takeOutgoing().size(), pong);
    for (int read = 0; read < 3; ++read) {
        pair.caller.receive(pings(1), pair.now);
        QCOMPARE(pair.caller.takeOutgoing().size(), pong);
    }
    // An owner that tells: a Pong handed over is owed until the connection has been empty.
    pair.caller.transportBacklog(0);
    // The first report of a backlog changes the rule. This Pong goes out, and until an empty
    // connection is reported again it counts as unsent: the next ten Pings get nothing, nor do
    // those after a report of 1 byte. The report of 0 settles it.
    pair.caller.receive(pings(10), pair.now);
    QCOMPARE(pair.caller.takeOutgoing().size(), pong);
    pair.caller.receive(pings(10), pair.now);
    QCOMPARE(pair.caller.takeOutgoing().size(), 0);
    pair.caller.transportBacklog(1);
    pair.caller.receive(pings(10), pair.now);
    QCOMPARE(pair.caller.takeOutgoing().size(), 0);
    pair.caller.transportBacklog(0);
    pair.caller.receive(pings(10), pair.now);
    QCOMPARE(pair.caller.takeOutgoing().size(), pong);
    QVERIFY(pair.caller.isOpen());
}

void PrivateChannelTest::unsentOutputIsBounded_data()
{
    QTest::addColumn<qint64>("backlog"); // told before the line is sent
    QTest::addColumn<bool>("ends");
    const QString line = QStringLiteral("Ann: hello");
    // The text is plain ASCII, so its size in characters is its size in bytes: 4 + 5 + 10 + 17 =
    // 36. A backlog of MaxUnsentBytes - 36 leaves just enough room, one byte more does not.
    const qint64 frame = PrivateChannel::FrameLengthBytes + PrivateMessage::HeaderBytes + line.size()
                         + PrivateChannel::FrameOverhead;
    QTest::addRow("the line fills the bound exactly") << PrivateChannel::MaxUnsentBytes - frame << false;
    QTest::addRow("one byte past the bound") << PrivateChannel::MaxUnsentBytes - frame + 1 << true;
    QTest::addRow("at the bound before the line") << PrivateChannel::MaxUnsentBytes << true;
    QTest::addRow("far past the bound") << PrivateChannel::MaxUnsentBytes * 64 << true;
}

void PrivateChannelTest::unsentOutputIsBounded()
{
    QFETCH(qint64, backlog);
    QFETCH(bool, ends);
    Pair pair;
    pair.pump();
    pair.host.sendLine(QStringLiteral("Ann: confirmed"));
    pair.pump();
    // This line leaves the channel and goes nowhere, so it stays unconfirmed; the one before it
    // was confirmed by pump() and must not turn up in the list below.
    pair.host.sendLine(QStringLiteral("Ann: waiting"));
    pair.host.takeOutgoing();
    pair.host.transportBacklog(backlog);
    // Past the bound the report alone must end the conversation, so no line is tried and the
    // expected answer is filled in. At the bound exactly a line is still tried, and must be
    // refused.
    const PrivateChannel::SendResult sent = backlog > PrivateChannel::MaxUnsentBytes
                                                ? PrivateChannel::SendResult::NotOpen
                                                : pair.host.sendLine(QStringLiteral("Ann: hello"));
    pair.collect();
    QCOMPARE(sent, ends ? PrivateChannel::SendResult::NotOpen : PrivateChannel::SendResult::Sent);
    QCOMPARE(pair.host.hasEnded(), ends);
    QCOMPARE(textsOf(pair.hostEvents, Kind::Failed),
             ends ? QStringList{PrivateChannel::StoppedReadingNote} : QStringList());
    // What was sent and not confirmed is named; the refused line is not among them.
    QCOMPARE(pair.host.undelivered(), ends ? QStringList{QStringLiteral("Ann: waiting")}
                                           : QStringList({QStringLiteral("Ann: waiting"), QStringLiteral("Ann: hello")}));
    if (ends)
        QVERIFY(pair.host.takeOutgoing().isEmpty());
}

void PrivateChannelTest::aLineFloodThatNeverReadsEndsAtTheBound()
{
    // The host sends lines and never reads the caller's confirmations, which the caller's
    // connection cannot send: they wait there until the bound ends the conversation.
    Pair pair;
    pair.pump();
    qint64 backlog = 0;
    int reads = 0;
    while (!pair.caller.hasEnded() && reads < 1'000'000) {
        pair.host.sendLine(QStringLiteral("Ann: flood %1").arg(reads));
        pair.caller.transportBacklog(backlog);
        pair.caller.receive(pair.host.takeOutgoing(), 0);
        // The connection sends nothing, so the backlog only grows, by 26 bytes for each
        // confirmation (4 + 5 + 17). It is reported before the next read, and the channel has to
        // end before its own output would carry the total past the bound.
        backlog += pair.caller.takeOutgoing().size();
        QVERIFY(backlog <= PrivateChannel::MaxUnsentBytes);
        ++reads;
    }
    pair.collect();
    QVERIFY(pair.caller.hasEnded());
    // Dividing by 40 in the last check leaves room above 26 bytes a read, but not for two
    // confirmations, which would take 52 and halve the number of reads.
    QCOMPARE(textsOf(pair.callerEvents, Kind::Failed), QStringList{PrivateChannel::StoppedReadingNote});
    // One confirmation per read: the bound comes after about MaxUnsentBytes / 30 reads.
    QVERIFY(reads > PrivateChannel::MaxUnsentBytes / 40);
}

void PrivateChannelTest::theProtocolTellsAtOnceWhenALineEndedIt()
{
    // A host protocol and a caller channel; the host's connection holds more than the bound.
    const Identity hostIdentity = newIdentity();
    const Identity callerIdentity = newIdentity();
    PrivateProtocol host(Role::Host, Quick, hostIdentity);
    qint64 backlog = 0;
    host.watchBacklog([&backlog] { return backlog; });
    PrivateChannel caller(Role::Caller, 0, callerIdentity, Quick);
    // Joins the bytes of all events, which suits only events that hold output. Secured keeps the
    // peer's public key in the same field, so the events that open the host are kept apart and
    // looked at directly.
    auto sent = [](const WireProtocol::Events &events) {
        QByteArray bytes;
        for (const WireProtocol::Event &event : events)
            bytes += event.bytes;
        return bytes;
    };
    // The host's greeting, the caller's key, the host's reveal with its proof: after these two
    // lines the caller is open, while the host still waits for the caller's header and proof.
    caller.receive(sent(host.open(0)), 0);
    caller.receive(sent(host.receive(caller.takeOutgoing(), 0)), 0);
    QVERIFY(caller.isOpen());
    const WireProtocol::Events opened = host.receive(caller.takeOutgoing(), 0);
    QCOMPARE(opened.last().kind, WireProtocol::Event::Kind::Secured);
    QCOMPARE(opened.last().text, caller.code());
    QCOMPARE(opened.last().bytes, callerIdentity->publicKey());
    QCOMPARE(caller.peerIdentity(), hostIdentity->publicKey());
    backlog = PrivateChannel::MaxUnsentBytes;
    // With the bound already reached, a line of any length is too much. It gets only a refusal
    // without bytes; the reason for the ending comes as an event from the next tick(), which is
    // why the protocol has to ask for one at once.
    const WireProtocol::OutgoingLine line = host.encodeLine(QStringLiteral("Ann"), QStringLiteral("hello"), 0);
    QCOMPARE(line.refusal, PrivateProtocol::EndedRefusal);
    QVERIFY(line.bytes.isEmpty());
    // The connection asks for tick() at once, and hears why.
    QCOMPARE(host.nextTickMs(), 0);
    const WireProtocol::Events ended = host.tick(1);
    QCOMPARE(ended, WireProtocol::Events{WireProtocol::Event::end(PrivateChannel::StoppedReadingNote)});
    QCOMPARE(host.nextTickMs(), WireProtocol::NoTick);
}

QTEST_GUILESS_MAIN(PrivateChannelTest)
#include "tst_privatechannel.moc"
