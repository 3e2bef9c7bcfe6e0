// File transfers with no socket: the frames, the received name, and two FileTransfers wired back to
// back in memory writing real files in a temporary folder.
#include "filetransfers.h"
#include "receivedname.h"
#include "transferframe.h"
#include "transfernotes.h"
#include "transferprogress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <cerrno>
#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using Frame = TransferFrame;
using Type = TransferFrame::Type;
using Reason = TransferFrame::Reason;
using Kind = TransferEvent::Kind;
using Direction = TransferEvent::Direction;
using Hash = std::array<unsigned char, TransferFrame::HashBytes>;

namespace {

// The unit in which the tests below size files and count frames, tied to the frame limit so that
// the boundary cases move with it.
constexpr qsizetype Chunk = TransferFrame::MaxChunkBytes;

// Gives the value a sender puts in its frames, so tests can build offers and Dones by hand. The
// null key with length 0 makes crypto_generichash compute a plain, unkeyed hash.
Hash hashOf(const QByteArray &bytes)
{
    Hash hash {};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                       size_t(bytes.size()), nullptr, 0);
    return hash;
}

// Bytes that differ at every position, so that a chunk out of place changes the hash.
QByteArray pattern(qint64 size, int seed = 7)
{
    // Left uninitialized because the loop writes each position. A size of 0 gives an empty array
    // and the loop does not run.
    QByteArray bytes(size, Qt::Uninitialized);
    // The bytes depend on size and seed alone, so calling again with the same arguments gives the
    // same content, and a shorter pattern is the start of a longer one with the same seed. The
    // arithmetic is unsigned, so overflow wraps modulo 2^32 by definition.
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte of the state, because the low bits of a generator of this kind repeat
        // after very few steps.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Creates the file, or empties an existing one, since WriteOnly truncates. The QFile's destructor
// closes and flushes it before the caller goes on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An absent file and an empty one both come back as an empty array, so a test of an empty file
// must also look at namesIn() to know that the file is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every name in a folder, hidden ones too.
QStringList namesIn(const QString &folder)
{
    // Hidden covers names that start with a dot, such as a temporary file; System covers pipes and
    // links that point nowhere. With both, an empty list means that nothing at all was left. The
    // list is sorted by name, so it can be compared as a whole.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Collects the texts in the order of their events. Progress is left out because how often it comes
// depends on timing, which would make the list impossible to compare exactly.
QStringList notesOf(const TransferEvents &events)
{
    QStringList notes;
    for (const TransferEvent &event : events)
        if (event.kind != Kind::Progress && !event.note.isEmpty())
            notes << event.note;
    return notes;
}

// Searches from the back for the event that closed a transfer. A Violation counts as well, so a
// test that expects Cancelled or Failed also fails when a later frame was taken as misbehaviour.
// The result points into the list handed in and is valid while that list lives unchanged; it is
// null when nothing ended.
const TransferEvent *lastEnding(const TransferEvents &events)
{
    for (auto it = events.crbegin(); it != events.crend(); ++it)
        if (it->ends() || it->kind == Kind::Violation)
            return &*it;
    return nullptr;
}

// A sender and a receiver wired back to back; the wire may look at (and change) every frame.
struct Pair
{
    // The two ends hold no reference to each other. Bytes cross between them in pump(), or by hand
    // in the tests that need a certain order.
    FileTransfers sender;
    FileTransfers receiver;
    TransferEvents senderEvents;
    TransferEvents receiverEvents;
    // Simulated time in milliseconds, moved on by pump() and by some tests. No real clock is
    // involved, so timeouts and speeds come out the same on a slow machine.
    qint64 nowMs = 0;
    // Return false to drop the frame.
    std::function<bool(QByteArray &frame, bool toReceiver)> wire;
    // Counts chunk frames as the sender hands them out, before the wire sees them, so a dropped
    // chunk is counted too.
    qint64 chunksCarried = 0;

    // Both ends get the same limits and the same protocol version. The version has to be set on
    // each, since a frame does not say which version it was written in.
    explicit Pair(FileTransfers::Limits limits = {}, int version = TransferFrame::FirstVersion)
        : sender(limits), receiver(limits)
    {
        sender.setVersion(version);
        receiver.setVersion(version);
    }

    // takeEvents() empties an object's list, so events are gathered here to let a test look back
    // over the whole run.
    void collect()
    {
        senderEvents += sender.takeEvents();
        receiverEvents += receiver.takeEvents();
    }

    // Carries frames both ways until both are quiet, or `stop` says so; at most `maxFrames`.
    void pump(const std::function<bool()> &stop = {}, qint64 maxFrames = -1)
    {
        for (qint64 frames = 0; maxFrames < 0 || frames < maxFrames;) {
            // Asked at the start of each round, after the previous round's events were collected.
            // A round takes at most one frame from the sender, so a condition such as
            // chunksCarried == 20 is seen exactly when it holds and cannot be jumped over.
            if (stop && stop())
                return;
            bool moved = false;
            // Works off pending hashing first. Under version 1 the offer cannot leave before the
            // file has been hashed, so without this the pair would look quiet too early.
            while (sender.hasWork()) {
                sender.work(nowMs);
                moved = true;
            }
            // The receiver's frame is carried before the sender's, so the sender hears an
            // acceptance, acknowledgement or cancel before it is asked for its next frame.
            if (receiver.hasFrame()) {
                QByteArray frame = receiver.nextFrame(nowMs);
                if (!wire || wire(frame, false))
                    sender.receive(frame, nowMs);
                // A frame that the wire dropped still counts as movement, because taking it out
                // changed the state of its sender and more may follow.
                moved = true;
                ++frames;
            }
            if (sender.hasFrame()) {
                QByteArray frame = sender.nextFrame(nowMs);
                // The first byte of an encoded frame is its type, which is enough to recognise a
                // chunk without parsing it.
                if (frame.front() == char(Type::Chunk))
                    ++chunksCarried;
                if (!wire || wire(frame, true))
                    receiver.receive(frame, nowMs);
                moved = true;
                ++frames;
            }
            nowMs += 1;
            collect();
            // A round with no work and no frame either way means that both ends are quiet. Nothing
            // can change without outside action, so this is the normal way out.
            if (!moved)
                return;
        }
    }

    // Offers the file and waits for the offer to arrive; the receiver's id for it.
    quint32 offer(const QString &path)
    {
        QString refusal;
        // An id of 0 means that the file was refused and why is in the text. Otherwise the number
        // is the same on both sides, so the tests pass it to the receiver's accept() as well.
        const quint32 id = sender.send(path, nowMs, &refusal);
        if (id == 0)
            qWarning() << refusal;
        // Runs until quiet, so transfers accepted earlier move on too, not just the new offer. A
        // test that needs several offers waiting together has to make them all before it accepts
        // one.
        pump();
        return id;
    }
};

bool hasEvent(const TransferEvents &events, Kind kind)
{
    return std::any_of(events.cbegin(), events.cend(), [&](const TransferEvent &event) { return event.kind == kind; });
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data fills the table for the test of the same name. Each test builds its own objects and
// empties the folders it asks for, so a test does not lean on what another one left.
class FileTransferTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. libsodium must be initialised before its functions are used;
    // sodium_init() returns 0 the first time, 1 if it was done already and a negative number on
    // failure.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void frameRoundTrip_data();
    void frameRoundTrip();
    void frameRefused_data();
    void frameRefused();

    void cleanName_data();
    void cleanName();

    void sizeText_data();
    void sizeText();
    void progress();

    void transfer_data();
    void transfer();
    void transferGigabyteSparse();
    void bothWaysAtOnce();

    void cancel_data();
    void cancel();
    void connectionLost_data();
    void connectionLost();
    void changedChunk_data();
    void changedChunk();
    void offerGoesAtOnce();
    void chunkBeforeAccept();
    void framesForUnknownTransfers();
    void offerFlood_data();
    void offerFlood();
    void offerFloodUnread_data();
    void offerFloodUnread();
    void sendRefusesWhatIsNotAFile();
    void cancelWhileHashing();
    void sizeLies_data();
    void sizeLies();

    void noSpaceBeforeAccepting();
    void diskFillsDuringWrite();
    void diskFillsOnTmpfs();
    void existingFile();
    void linkAtTheName();
    void plantedLinkToTheFolder();

    void sourceChanges_data();
    void sourceChanges();

    void windowBoundsUnacknowledged_data();
    void windowBoundsUnacknowledged();
    void filesShareTheWindow();
    void controlFramesBeforeChunksAndChunksTakeTurns();

    void stalled_data();
    void stalled();
    void leftoversOfAnEndedCopyAreRemoved();
    void folderMovedAfterAccepting_data();
    void folderMovedAfterAccepting();

private:
    // Lives as long as the test object and is deleted with its contents when that is destroyed.
    QTemporaryDir m_dir;
    // A fresh folder for each test's files.
    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // The same few names are used by many tests and by each row of a table, so what the
        // previous run left is removed first. Without this, a check that a folder is empty would
        // see old files.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }
};

// One row for each kind of frame and for the ends of the ranges: no name, the longest name, no
// bytes, the largest size, the highest number and a full chunk. A frame that both sides may send
// appears once for each direction.
void FileTransferTest::frameRoundTrip_data()
{
    QTest::addColumn<TransferFrame>("frame");
    const Hash hash = hashOf("x");
    // Version 2: the offer without its hash, the sender's Done with it.
    const auto late = [](TransferFrame frame) {
        // The frame came in by value, so this changes a copy; the version decides how encode()
        // lays out the bytes.
        frame.version = TransferFrame::LateHashVersion;
        return frame;
    };
    // The hash is left at its default because a version 2 offer does not carry one: a hash set
    // here would be lost on the way and the parsed frame would not equal this one.
    QTest::newRow("v2 offer") << late(Frame::offer(1, 2'400'000, {}, QStringLiteral("report.pdf")));
    QTest::newRow("v2 offer, longest name") << late(Frame::offer(2, 5, {}, QString(TransferFrame::MaxNameBytes, QLatin1Char('n'))));
    TransferFrame done = late(Frame::simple(Type::Done, 4, false));
    done.hash = hash;
    QTest::newRow("v2 done from the sender, with the hash") << done;
    QTest::newRow("v2 done from the receiver") << late(Frame::simple(Type::Done, 4, true));
    QTest::newRow("v2 chunk") << late(Frame::chunk(1, 0, "a"));
    QTest::newRow("v2 cancel, stalled") << late(Frame::cancel(5, true, Reason::Stalled));
    QTest::newRow("offer") << Frame::offer(1, 2'400'000, hash, QStringLiteral("report.pdf"));
    QTest::newRow("offer, no name, no bytes") << Frame::offer(7, 0, hash, QString());
    QTest::newRow("offer, longest name") << Frame::offer(2, 5, hash, QString(TransferFrame::MaxNameBytes, QLatin1Char('n')));
    QTest::newRow("offer, largest size") << Frame::offer(3, TransferFrame::MaxFileBytes, hash, QStringLiteral("big"));
    QTest::newRow("offer, highest number") << Frame::offer(TransferFrame::MaxNumber, 1, hash, QStringLiteral("n"));
    QTest::newRow("accept") << Frame::simple(Type::Accept, 1, true);
    QTest::newRow("decline") << Frame::simple(Type::Decline, 9, true);
    QTest::newRow("chunk, one byte") << Frame::chunk(1, 0, "a");
    QTest::newRow("chunk, longest") << Frame::chunk(1, 1 << 20, QByteArray(Chunk, 'c'));
    // The count is larger than 2^32 (4,294,967,296), so it comes back right only if the field is
    // wider than 32 bits.
    QTest::newRow("ack") << Frame::ack(4, 123456789012);
    // Both sides send a Done. On the wire they differ in the top bit of the number, which is set
    // when the frame comes from the receiving side of that file.
    QTest::newRow("done from the sender") << Frame::simple(Type::Done, 4, false);
    QTest::newRow("done from the receiver") << Frame::simple(Type::Done, 4, true);
    QTest::newRow("cancel from the sender") << Frame::cancel(5, false, Reason::SourceChanged);
    QTest::newRow("cancel from the receiver") << Frame::cancel(5, true, Reason::DiskFull);
}

void FileTransferTest::frameRoundTrip()
{
    QFETCH(TransferFrame, frame);
    const QByteArray bytes = frame.encode();
    QVERIFY(bytes.size() <= TransferFrame::MaxBytes);
    // The reader has to be told the version, since nothing in the bytes gives it. It is agreed for
    // the conversation as a whole.
    const std::optional<TransferFrame> parsed = TransferFrame::parse(bytes, frame.version);
    QVERIFY(parsed);
    QVERIFY(*parsed == frame);
}

// Each row is wrong in one respect and is otherwise close to a good frame. The hand-written ones
// show the layout: one byte of type, then four bytes of number with the top bit marking the
// receiver. So 11 80000001 is an Accept from the receiver for transfer 1.
void FileTransferTest::frameRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("version");
    const Hash hash = hashOf("x");
    const QByteArray offer = Frame::offer(1, 10, hash, QStringLiteral("a")).encode();
    const QByteArray chunk = Frame::chunk(1, 0, "abc").encode();
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("type only") << QByteArray(1, char(Type::Accept)) << 1;
    // 0x0f and 0x17 lie just outside the types in use, which run from the offer's 0x10 to the
    // cancel's 0x16.
    QTest::newRow("unknown type 0x0f") << QByteArray::fromHex("0f80000001") << 1;
    QTest::newRow("unknown type 0x17") << QByteArray::fromHex("1780000001") << 1;
    QTest::newRow("a chat line's type") << QByteArray::fromHex("0100000001") << 1;
    // The receiver's bit is set but the number itself is 0, which is not a valid transfer; send()
    // uses 0 to say that it refused a file.
    QTest::newRow("number 0") << QByteArray::fromHex("1180000000") << 1;
    QTest::newRow("accept without the receiver's bit") << QByteArray::fromHex("1100000001") << 1;
    QTest::newRow("ack without the receiver's bit") << QByteArray::fromHex("14000000010000000000000000") << 1;
    // Byte 1 is the top byte of the number, so 00 00 00 01 becomes 80 00 00 01: still transfer 1,
    // but now claimed to come from the receiver, who does not send offers. The array is copied
    // first because replace() works in place.
    QTest::newRow("offer with the receiver's bit") << QByteArray(offer).replace(1, 1, "\x80") << 1;
    QTest::newRow("chunk with the receiver's bit") << QByteArray(chunk).replace(1, 1, "\x80") << 1;
    QTest::newRow("accept, a byte too many") << QByteArray::fromHex("118000000100") << 1;
    // An acknowledgement is 13 bytes: type, number and an 8-byte count. This one has 12.
    QTest::newRow("ack, a byte short") << QByteArray::fromHex("148000000100000000000000") << 1;
    QTest::newRow("cancel without reason") << QByteArray::fromHex("1680000001") << 1;
    // One byte less than the fixed part of a version 1 offer, so the name is gone and the hash
    // ends early.
    QTest::newRow("offer cut in its hash") << offer.left(TransferFrame::OfferFixedBytes - 1) << 1;
    QTest::newRow("offer name a byte too long")
        << Frame::offer(1, 10, hash, QString(TransferFrame::MaxNameBytes + 1, QLatin1Char('n'))).encode() << 1;
    QTest::newRow("offer name far too long") << offer + QByteArray(100000, 'n') << 1;
    QTest::newRow("offer name not UTF-8") << offer + "\xff\xfe" << 1;
    // The size is the eight bytes from offset 5, after type and number. The value written here is
    // 2^50 + 1, most significant byte first.
    QTest::newRow("offer size past the largest")
        << Frame::offer(1, 10, hash, {}).encode().replace(5, 8, QByteArray::fromHex("0004000000000001")) << 1;
    // Eight bytes of ff read as -1 in a signed 64-bit number, so a check against the upper bound
    // alone would let it through.
    QTest::newRow("offer size negative")
        << Frame::offer(1, 10, hash, {}).encode().replace(5, 8, QByteArray::fromHex("ffffffffffffffff")) << 1;
    QTest::newRow("chunk with no bytes") << chunk.left(TransferFrame::ChunkHeaderBytes) << 1;
    QTest::newRow("chunk a byte too long") << Frame::chunk(1, 0, QByteArray(Chunk + 1, 'c')).encode() << 1;
    QTest::newRow("chunk far too long") << Frame::chunk(1, 0, QByteArray(60000, 'c')).encode() << 1;
    // The offset alone is within bounds, but three bytes from MaxFileBytes - 2 end one byte past
    // the largest file. The end of the chunk has to be checked, not just its start.
    QTest::newRow("chunk past the largest file")
        << Frame::chunk(1, TransferFrame::MaxFileBytes - 2, "abc").encode() << 1;
    // The two versions differ in the offer and the sender's Done only; each is read as its own.
    TransferFrame lateDone = Frame::simple(Type::Done, 4, false);
    lateDone.version = TransferFrame::LateHashVersion;
    // Type and number as in version 1, followed by the hash. The next rows cut it, lengthen it and
    // read it under the wrong version.
    const QByteArray doneWithHash = lateDone.encode();
    QTest::newRow("v2 sender's done without its hash") << QByteArray::fromHex("1500000004") << 2;
    QTest::newRow("v2 sender's done, hash a byte short") << doneWithHash.chopped(1) << 2;
    QTest::newRow("v2 sender's done, a byte too many") << doneWithHash + "x" << 2;
    // The hash goes from the sender to the receiver and not back, so the receiver's Done stays at
    // five bytes in version 2 as well.
    QTest::newRow("v2 receiver's done with a hash") << QByteArray::fromHex("1580000004") + QByteArray(32, 'h') << 2;
    QTest::newRow("v1 sender's done with a hash") << doneWithHash << 1;
    // Type 10, number 1, then two of the eight bytes of the size.
    QTest::newRow("v2 offer cut in its size") << QByteArray::fromHex("10000000010000") << 2;
    TransferFrame lateOffer = Frame::offer(1, 10, {}, QString(TransferFrame::MaxNameBytes + 1, QLatin1Char('n')));
    lateOffer.version = TransferFrame::LateHashVersion;
    QTest::newRow("v2 offer name a byte too long") << lateOffer.encode() << 2;
}

void FileTransferTest::frameRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, version);
    // A refusal is an empty optional and gives no reason, so a row shows that its bytes are
    // rejected but not which check did it.
    QVERIFY(!TransferFrame::parse(bytes, version));
}

// Pairs of a name as a peer might send it and the name that is proposed for saving. The table is
// the fullest statement of the rules: the last path part is kept, invisible characters go,
// forbidden ones are replaced, blanks collapse, and the length is limited in bytes.
void FileTransferTest::cleanName_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("cleaned");
    const QString defaultName = ReceivedName::DefaultName;
    QTest::newRow("plain") << "report.pdf" << "report.pdf";
    QTest::newRow("unicode") << QStringLiteral("Übersicht €.txt") << QStringLiteral("Übersicht €.txt");
    QTest::newRow("up a folder") << "../x" << "x";
    QTest::newRow("absolute") << "/etc/passwd" << "passwd";
    QTest::newRow("windows path") << "C:\\Windows\\system.ini" << "system.ini";
    // The colon divides like a slash, so after "C:" nothing is left and the default name stands
    // in. By the same rule "file.txt:secret" below keeps its last part.
    QTest::newRow("windows drive only") << "C:" << defaultName;
    QTest::newRow("stream") << "file.txt:secret" << "secret";
    // Windows reserves these device names whatever their case and extension, so the part before
    // the first dot is compared, with trailing spaces ignored: "nul .tar.gz" counts as nul. An
    // underscore in front makes it an ordinary name, while com10 and console are left alone.
    QTest::newRow("con") << "con" << "_con";
    QTest::newRow("CON.txt") << "CON.txt" << "_CON.txt";
    QTest::newRow("nul with spaces") << "nul .tar.gz" << "_nul .tar.gz";
    QTest::newRow("aux") << "Aux" << "_Aux";
    QTest::newRow("com1") << "com1.log" << "_com1.log";
    QTest::newRow("lpt9") << "LPT9" << "_LPT9";
    QTest::newRow("com10 is a name") << "com10" << "com10";
    QTest::newRow("console") << "console" << "console";
    // U+202E makes the text after it display from right to left, so this name would be shown as if
    // it ended in "png". Such characters are taken out rather than replaced.
    QTest::newRow("right-to-left override") << QStringLiteral("a\u202Egnp.exe") << "agnp.exe";
    QTest::newRow("bidi isolates and marks") << QStringLiteral("\u2067a\u200Fb\u2069.txt") << "ab.txt";
    QTest::newRow("zero width") << QStringLiteral("in\u200Bvoice.pdf") << "invoice.pdf";
    // The length 7 is given because the text holds a NUL; without it, the conversion would stop
    // after the "a".
    QTest::newRow("NUL inside") << QString::fromUtf16(u"a\0b.txt", 7) << "ab.txt";
    QTest::newRow("newline") << "two\nlines.txt" << "twolines.txt";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "ab";
    // The escape character alone is removed. The rest of the sequence is ordinary text and
    // harmless to a terminal without it.
    QTest::newRow("escape sequence") << "\x1b[31mred" << "[31mred";
    QTest::newRow("windows forbidden") << "a<b>c\"d|e?f*g" << "a_b_c_d_e_f_g";
    QTest::newRow("empty") << "" << defaultName;
    QTest::newRow("dot") << "." << defaultName;
    QTest::newRow("dot dot") << ".." << defaultName;
    QTest::newRow("only slashes") << "///" << defaultName;
    QTest::newRow("only controls") << "\x01\x02\t" << defaultName;
    QTest::newRow("hidden") << ".bashrc" << "bashrc";
    QTest::newRow("leading dots and spaces") << " . ..x" << "x";
    QTest::newRow("trailing dots and spaces") << "x. . " << "x";
    // The part after the last slash is empty, so the default name is used rather than falling back
    // to "b".
    QTest::newRow("folder at the end") << "a/b/" << defaultName;
    // Blanks pushing a real extension out of sight collapse to one space, so the extension shows.
    QTest::newRow("two spaces stay apart as one") << "my  notes.txt" << "my notes.txt";
    QTest::newRow("150 spaces before .exe") << "invoice.pdf" + QString(150, QLatin1Char(' ')) + ".exe"
                                            << "invoice.pdf .exe";
    // Unicode classes U+3164 as a letter and, below, U+2800 as a symbol, though both look blank. A
    // test for white space alone would therefore miss them.
    QTest::newRow("Hangul fillers before .exe") << "invoice.pdf" + QString(150, QChar(0x3164)) + ".exe"
                                               << "invoice.pdf .exe";
    QTest::newRow("blank Braille before .exe") << "invoice.pdf" + QString(150, QChar(0x2800)) + ".exe"
                                              << "invoice.pdf .exe";
    QTest::newRow("mixed blanks before .scr")
        << QStringLiteral("photo.jpg\u00A0\u3000\u2003\uFFA0\u115F\u1160\u2800 \u3164.scr") << "photo.jpg .scr";
    QTest::newRow("one Hangul filler alone") << QStringLiteral("\u3164") << defaultName;

    // Four bytes short of the limit, so that with ".pdf" the name is exactly at it. One more "s"
    // in the next row must come off the stem and not off the extension.
    const QString stem200(ReceivedName::MaxBytes - 4, QLatin1Char('s'));
    QTest::newRow("at the longest") << stem200 + ".pdf" << stem200 + ".pdf";
    QTest::newRow("a byte past the longest") << stem200 + "s.pdf" << stem200 + ".pdf";
    QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('a')) + ".jpeg"
                                       << QString(ReceivedName::MaxBytes - 5, QLatin1Char('a')) + ".jpeg";
    QTest::newRow("10,000 characters, no extension") << QString(10000, QLatin1Char('a'))
                                                     << QString(ReceivedName::MaxBytes, QLatin1Char('a'));
    // An extension of 40 letters is treated as part of the name and cut away with the rest, so the
    // result is filled up with the stem.
    QTest::newRow("long extension is not kept")
        << QString(300, QLatin1Char('a')) + "." + QString(40, QLatin1Char('e'))
        << QString(ReceivedName::MaxBytes, QLatin1Char('a'));
    // Three bytes each: cut between characters, never inside one.
    QTest::newRow("long, three-byte characters")
        << QString(100, QChar(0x20AC)) + ".txt" << QString((ReceivedName::MaxBytes - 4) / 3, QChar(0x20AC)) + ".txt";
    // Each of these characters takes four bytes in UTF-8 and two units in a QString. Cutting
    // between the two units would leave half a character, so the expected text is built from whole
    // code points.
    QTest::newRow("long, four-byte characters")
        << QString::fromUcs4(std::u32string(100, U'\U0001F600').data(), 100)
        << QString::fromUcs4(std::u32string(ReceivedName::MaxBytes / 4, U'\U0001F600').data(),
                             ReceivedName::MaxBytes / 4);
}

void FileTransferTest::cleanName()
{
    QFETCH(QString, offered);
    QFETCH(QString, cleaned);
    const QString name = ReceivedName::clean(offered);
    QCOMPARE(name, cleaned);
    // Measured in UTF-8 bytes and not in characters, since that is how a Linux file system limits
    // a name.
    QVERIFY(name.toUtf8().size() <= ReceivedName::MaxBytes);
    QCOMPARE(ReceivedName::clean(name), name); // cleaning is done once and for all
}

// Units go up in steps of 1000, not 1024, so 1 GiB (1,073,741,824 bytes) reads "1.1 GB".
void FileTransferTest::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 bytes";
    QTest::newRow("1") << qint64(1) << "1 byte";
    QTest::newRow("999") << qint64(999) << "999 bytes";
    QTest::newRow("1000") << qint64(1000) << "1.0 kB";
    QTest::newRow("2.4 MB") << qint64(2'400'000) << "2.4 MB";
    // 999.96 kB rounded to one decimal would be 1000.0 kB, so the unit has to be chosen with the
    // rounding in mind: 1.0 MB.
    QTest::newRow("999.96 kB rounds up a unit") << qint64(999'960) << "1.0 MB";
    QTest::newRow("150 MB") << qint64(150'000'000) << "150 MB";
    QTest::newRow("1 GiB") << qint64(1) * 1024 * 1024 * 1024 << "1.1 GB";
}

void FileTransferTest::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(TransferNotes::sizeText(bytes), text);
}

// Follows one transfer of 1000 bytes that starts at 10,000 ms. advance() takes the bytes that are
// new since the last call, not the total, and says whether the change is worth telling.
void FileTransferTest::progress()
{
    TransferProgress progress(1000, 10'000);
    QVERIFY(progress.advance(10, 10'000)); // 1 %: worth showing
    QVERIFY(!progress.advance(1, 10'001)); // same percentage, no time passed
    QVERIFY(progress.advance(0, 10'000 + TransferProgress::ReportEveryMs)); // time passed
    // 10 + 1 + 0 + 489 makes 500 bytes, which is 50 percent, reached 500 ms after the start.
    QVERIFY(progress.advance(489, 10'500));
    TransferProgress::Figures figures = progress.figures();
    QCOMPARE(figures.bytes, 500);
    QCOMPARE(figures.percent, 50);
    QCOMPARE(figures.bytesPerSecond, 1000); // 500 bytes in half a second
    // Later the speed follows the last seconds only.
    for (int second = 1; second <= 10; ++second)
        progress.advance(second == 1 ? 400 : 0, 10'500 + second * 1000);
    QCOMPARE(progress.figures().bytesPerSecond, 0);
    QVERIFY(progress.advance(100, 21'000));
    QCOMPARE(progress.figures().percent, 100);

    // With a total of 0 there is nothing to divide by; an empty file counts as complete from the
    // beginning.
    TransferProgress empty(0, 0);
    QCOMPARE(empty.figures().percent, 100);
    TransferProgress huge(TransferFrame::MaxFileBytes, 0);
    // Checks that the percentage stays right at the largest size, where the intermediate numbers
    // are at their biggest.
    huge.advance(TransferFrame::MaxFileBytes / 2, 1000);
    QCOMPARE(huge.figures().percent, 50);
}

// The sizes sit on either side of the points where the number of chunks changes: none for an empty
// file, one for a single byte or a full chunk, two for one byte more. Each runs under both
// protocol versions.
void FileTransferTest::transfer_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("version");
    for (const int version : {1, 2}) {
        QTest::addRow("v%d, 0 bytes", version) << qint64(0) << version;
        QTest::addRow("v%d, 1 byte", version) << qint64(1) << version;
        QTest::addRow("v%d, one chunk", version) << qint64(Chunk) << version;
        QTest::addRow("v%d, one chunk + 1", version) << qint64(Chunk + 1) << version;
        QTest::addRow("v%d, 10 MB", version) << qint64(10'000'000) << version;
    }
}

// Follows a whole successful transfer from the offer through acceptance to the end, checking
// events, notes, files and remaining state on both sides.
void FileTransferTest::transfer()
{
    QFETCH(qint64, size);
    QFETCH(int, version);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    const QByteArray content = pattern(size);
    QVERIFY(writeFile(from + "/report.pdf", content));

    Pair pair({}, version);
    const quint32 id = pair.offer(from + "/report.pdf");
    QCOMPARE(pair.receiverEvents.size(), 1);
    // Taken out of the list, so that after acceptance the first event left must be Started. The
    // sender's Offered is removed below for the same reason.
    const TransferEvent offered = pair.receiverEvents.takeFirst();
    QCOMPARE(offered.kind, Kind::Offered);
    QCOMPARE(offered.id, id);
    QCOMPARE(offered.size, size);
    QCOMPARE(offered.note, TransferNotes::offered(QStringLiteral("report.pdf"), size));
    QCOMPARE(pair.receiver.suggestedName(id), QStringLiteral("report.pdf"));
    QVERIFY(namesIn(to).isEmpty()); // nothing is written before the person accepts
    QCOMPARE(pair.senderEvents.size(), 1);
    QCOMPARE(pair.senderEvents.constFirst().kind, Kind::Offered);
    QCOMPARE(pair.senderEvents.takeFirst().note, TransferNotes::offering(QStringLiteral("report.pdf"), size));

    // The person's choice: a full path, and false for not replacing a file that has the name. The
    // Accept is queued here and travels in the pump() that follows.
    const FileSink::Opening opening = pair.receiver.accept(id, to + "/report.pdf", false, pair.nowMs);
    QCOMPARE(opening.verdict, FileSink::Verdict::Ready);
    pair.pump();
    QCOMPARE(pair.senderEvents.constFirst().kind, Kind::Started);
    QCOMPARE(pair.receiverEvents.constFirst().kind, Kind::Started);
    QCOMPARE(pair.receiverEvents.constFirst().path, to + "/report.pdf");

    QCOMPARE(readFile(to + "/report.pdf"), content);
    QCOMPARE(namesIn(to), QStringList {QStringLiteral("report.pdf")}); // no temporary file left
    // No read permission for group or others: a received file belongs to the person alone until
    // they decide otherwise.
    QCOMPARE(QFileInfo(to + "/report.pdf").permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    const TransferEvent *saved = lastEnding(pair.receiverEvents);
    QVERIFY(saved);
    QCOMPARE(saved->kind, Kind::Saved);
    QCOMPARE(saved->path, to + "/report.pdf");
    QCOMPARE(saved->note, TransferNotes::saved(QStringLiteral("report.pdf"), to + "/report.pdf"));
    const TransferEvent *sent = lastEnding(pair.senderEvents);
    QVERIFY(sent);
    QCOMPARE(sent->kind, Kind::Sent);
    QCOMPARE(sent->progress.bytes, size);
    QCOMPARE(sent->progress.percent, 100);
    // Division rounded up: Chunk + 1 bytes need two chunks and 0 bytes need none.
    QCOMPARE(pair.chunksCarried, (size + Chunk - 1) / Chunk);
    // Progress is told as it moves, a percent or a quarter of a second at a time, never backwards.
    qint64 lastBytes = -1;
    int progressEvents = 0;
    for (const TransferEvent &event : pair.receiverEvents) {
        if (event.kind != Kind::Progress)
            continue;
        // Strictly greater, so an event that repeats the last figure fails as well as one that
        // goes back.
        QVERIFY(event.progress.bytes > lastBytes);
        lastBytes = event.progress.bytes;
        ++progressEvents;
    }
    // An upper bound: one event for each percentage from 0 to 100, one for each reporting interval
    // of simulated time, and one to spare for rounding.
    QVERIFY(progressEvents <= 101 + pair.nowMs / TransferProgress::ReportEveryMs + 1);
    // An empty file goes straight from Started to its end; any other must report progress at least
    // once.
    QCOMPARE(progressEvents > 0, size > 0);
    QCOMPARE(pair.sender.active(Direction::Outgoing), 0);
    QCOMPARE(pair.receiver.active(Direction::Incoming), 0);
    QVERIFY(!pair.sender.hasFrame());
    QVERIFY(!pair.receiver.hasFrame());
}

void FileTransferTest::transferGigabyteSparse()
{
    // In memory where the machine has it: what is measured is the transfer, not the disk's
    // speed at writing a gigabyte (shared with whatever else the machine does).
    QTemporaryDir memory(QStringLiteral("/dev/shm/tst_filetransfer-XXXXXX"));
    // The word struct is needed because a function has the same name as the type.
    struct statvfs space {};
    // The checks run in order and stop at the first failure, so the figures are read only after
    // statvfs() filled them in. f_bavail counts blocks of f_frsize bytes, and more than 3 GiB must
    // be free for a file of 1 GiB and its copy.
    const bool inMemory = memory.isValid() && ::statvfs("/dev/shm", &space) == 0
                          && qint64(space.f_bavail) * qint64(space.f_frsize) > (qint64(3) << 30);
    const QString from = inMemory ? memory.filePath(QStringLiteral("from")) : folder(QStringLiteral("from"));
    const QString to = inMemory ? memory.filePath(QStringLiteral("to")) : folder(QStringLiteral("to"));
    QDir().mkpath(from);
    QDir().mkpath(to);
    constexpr qint64 Size = qint64(1) << 30;
    {
        // The inner block closes the file before it is offered, so the sender sees its final size
        // and bytes.
        QFile file(from + "/disk.img");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(Size)); // holes read as zeros
        QVERIFY(file.seek(Size / 2));
        file.write("middle"); // a few bytes that are not zero, in the middle
    }
    // As a conversation of today carries it: one pass over the bytes on each side.
    Pair pair({}, TransferFrame::LateHashVersion);
    const quint32 id = pair.offer(from + "/disk.img");
    QCOMPARE(pair.receiver.accept(id, to + "/disk.img", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    pair.pump();
    const TransferEvent *saved = lastEnding(pair.receiverEvents);
    QVERIFY(saved);
    QCOMPARE(saved->kind, Kind::Saved); // the receiver checked the hash of the whole gigabyte
    QCOMPARE(QFileInfo(to + "/disk.img").size(), Size);
    QFile file(to + "/disk.img");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Together with the matching size, finding the word at the same offset shows that the bytes
    // landed at their place and not merely in the right number.
    QVERIFY(file.seek(Size / 2));
    QCOMPARE(file.read(6), QByteArray("middle"));
    QCOMPARE(lastEnding(pair.senderEvents)->kind, Kind::Sent);
    QCOMPARE(namesIn(to).size(), 1);
}

// Two files crossing, one each way, on the same two objects.
void FileTransferTest::bothWaysAtOnce()
{
    const QString a = folder(QStringLiteral("a"));
    const QString b = folder(QStringLiteral("b"));
    // Four chunks one way and two the other, both with a short last chunk, so one direction goes
    // on after the other has finished.
    const QByteArray one = pattern(3 * Chunk + 5, 1);
    const QByteArray two = pattern(2 * Chunk - 5, 2);
    QVERIFY(writeFile(a + "/one", one));
    QVERIFY(writeFile(b + "/two", two));
    FileTransfers left;
    FileTransfers right;
    QString refusal;
    const quint32 oneId = left.send(a + "/one", 0, &refusal);
    const quint32 twoId = right.send(b + "/two", 0, &refusal);
    QCOMPARE(oneId, 1u);
    // Both files have number 1, so on each object an outgoing and an incoming transfer share it.
    // They are kept apart by direction, which the receiver's bit carries in a frame.
    QCOMPARE(twoId, 1u); // each side numbers its own offers
    const auto pump = [&] {
        // Bounded, so that two sides that kept answering each other would make the test fail
        // instead of running for ever.
        for (int round = 0; round < 1000; ++round) {
            while (left.hasWork())
                left.work(0);
            while (right.hasWork())
                right.work(0);
            if (!left.hasFrame() && !right.hasFrame())
                return;
            if (left.hasFrame())
                right.receive(left.nextFrame(0), 0);
            if (right.hasFrame())
                left.receive(right.nextFrame(0), 0);
        }
    };
    pump();
    // The same number 1 means the incoming file here, although this side also has an outgoing one
    // with that number.
    QCOMPARE(left.accept(twoId, a + "/two", false, 0).verdict, FileSink::Verdict::Ready);
    QCOMPARE(right.accept(oneId, b + "/one", false, 0).verdict, FileSink::Verdict::Ready);
    pump();
    QCOMPARE(readFile(b + "/one"), one);
    QCOMPARE(readFile(a + "/two"), two);
    const TransferEvents leftEvents = left.takeEvents();
    QVERIFY(hasEvent(leftEvents, Kind::Sent));
    QVERIFY(hasEvent(leftEvents, Kind::Saved));
}

// Eight rows: each side cancels at each of four moments, namely while the offer waits, right after
// acceptance, halfway, and with all bytes delivered but not yet confirmed.
void FileTransferTest::cancel_data()
{
    QTest::addColumn<bool>("bySender");
    QTest::addColumn<QString>("when");
    for (const bool bySender : {true, false}) {
        for (const char *when : {"offered", "start", "middle", "end"}) {
            QTest::addRow("%s, %s", bySender ? "sender" : "receiver", when) << bySender << QString::fromLatin1(when);
        }
    }
}

void FileTransferTest::cancel()
{
    QFETCH(bool, bySender);
    QFETCH(QString, when);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    constexpr qint64 Size = 40 * Chunk;
    QVERIFY(writeFile(from + "/f.bin", pattern(Size)));

    Pair pair;
    const quint32 id = pair.offer(from + "/f.bin");
    if (when != QLatin1String("offered")) {
        // In the "start" rows nothing is pumped after this, so the Accept is still queued when the
        // cancel comes. When the sender cancels, that Accept then reaches a side that has already
        // given up, and must not be taken as misbehaviour.
        QCOMPARE(pair.receiver.accept(id, to + "/f.bin", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
        if (when == QLatin1String("middle"))
            pair.pump([&] { return pair.chunksCarried == 20; });
        if (when == QLatin1String("end")) {
            // Every chunk is there; the sender's Done is not.
            pair.wire = [](QByteArray &frame, bool toReceiver) {
                // Drops the sender's Done, so the receiver holds every byte but cannot finish,
                // while the sender believes that it has said everything.
                return !(toReceiver && frame.front() == char(Type::Done));
            };
            pair.pump();
            pair.wire = {};
            QCOMPARE(pair.chunksCarried, 40);
        }
    }
    if (bySender)
        pair.sender.cancel(Direction::Outgoing, id);
    else
        pair.receiver.cancel(Direction::Incoming, id);
    pair.pump();

    // Holds for all eight rows, even where the receiver already had the complete content: without
    // the Done nothing takes its final name, and the temporary file goes too.
    QVERIFY(namesIn(to).isEmpty());
    const TransferEvent *senderEnd = lastEnding(pair.senderEvents);
    const TransferEvent *receiverEnd = lastEnding(pair.receiverEvents);
    QVERIFY(senderEnd && receiverEnd);
    QCOMPARE(senderEnd->kind, Kind::Cancelled);
    QCOMPARE(receiverEnd->kind, Kind::Cancelled);
    // The two ends tell the same event from opposite sides, so exactly one of them says that the
    // peer cancelled.
    QCOMPARE(senderEnd->byPeer, !bySender);
    QCOMPARE(receiverEnd->byPeer, bySender);
    QCOMPARE(senderEnd->note, TransferNotes::cancelled(QStringLiteral("f.bin"), false, !bySender));
    QCOMPARE(receiverEnd->note, TransferNotes::cancelled(QStringLiteral("f.bin"), true, bySender));
    QVERIFY(!senderEnd->peerMisbehaved() && !receiverEnd->peerMisbehaved());
    QCOMPARE(pair.sender.active(Direction::Outgoing), 0);
    QCOMPARE(pair.receiver.active(Direction::Incoming), 0);
    // Nothing more follows, and a second cancel changes nothing.
    pair.sender.cancel(Direction::Outgoing, id);
    pair.receiver.cancel(Direction::Incoming, id);
    // pump() has already taken the earlier frames and events, so anything found here could only
    // come from the second cancel.
    QVERIFY(!pair.sender.hasFrame() && !pair.receiver.hasFrame());
    QVERIFY(pair.sender.takeEvents().isEmpty() && pair.receiver.takeEvents().isEmpty());
}

void FileTransferTest::connectionLost_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("a file with no name") << true;
    QTest::newRow("no unnamed files there: a hidden one") << false;
}

void FileTransferTest::connectionLost()
{
    QFETCH(bool, unnamedFiles);
    FileSink::setUnnamedFilesAllowed(unnamedFiles);
    // The setting belongs to the class and not to one object, so it would carry over into later
    // tests. The guard also restores it when a failed check returns early.
    const auto restore = qScopeGuard([] { FileSink::setUnnamedFilesAllowed(true); });
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    QVERIFY(writeFile(from + "/a", pattern(30 * Chunk)));
    QVERIFY(writeFile(from + "/b", pattern(10)));
    Pair pair;
    const quint32 a = pair.offer(from + "/a");
    pair.offer(from + "/b"); // still waiting for the person
    QCOMPARE(pair.receiver.accept(a, to + "/a", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    // Stops with 10 of 30 chunks carried, so the loss meets one transfer in the middle and one
    // offer that still waits for an answer.
    pair.pump([&] { return pair.chunksCarried == 10; });
    if (unnamedFiles) {
        QVERIFY(namesIn(to).isEmpty()); // nothing that a crash could leave
    } else {
        QCOMPARE(namesIn(to).size(), 1); // the hidden temporary file
        QVERIFY(namesIn(to).constFirst().startsWith(QLatin1Char('.')));
    }

    pair.sender.connectionLost();
    pair.receiver.connectionLost();
    // Gathered directly and not through pump(), since after a lost connection no frame can cross.
    // For the same reason neither side may queue a cancel.
    pair.collect();
    QVERIFY(namesIn(to).isEmpty());
    QVERIFY(!pair.sender.hasFrame() && !pair.receiver.hasFrame());
    // The complete list for the sender: Started is not in it, so it adds no line to the page. The
    // failures come in the order of the offers.
    QStringList expectedSender {TransferNotes::offering("a", 30 * Chunk), TransferNotes::offering("b", 10),
                                TransferNotes::failed("a", false, false, Reason::ConnectionLost),
                                TransferNotes::failed("b", false, false, Reason::ConnectionLost)};
    QCOMPARE(notesOf(pair.senderEvents), expectedSender);
    QStringList receiverNotes = notesOf(pair.receiverEvents);
    // Looks at the last two notes, which are the ones that the loss produced.
    QCOMPARE(receiverNotes.mid(receiverNotes.size() - 2),
             (QStringList {TransferNotes::failed("a", true, false, Reason::ConnectionLost),
                           TransferNotes::failed("b", true, false, Reason::ConnectionLost)}));
    QCOMPARE(pair.receiver.active(Direction::Incoming), 0);
}

void FileTransferTest::changedChunk_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("v1: the hash in the offer") << 1;
    QTest::newRow("v2: the hash with the last byte") << 2;
}

void FileTransferTest::changedChunk()
{
    QFETCH(int, version);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    QVERIFY(writeFile(from + "/f", pattern(5 * Chunk)));
    Pair pair({}, version);
    const quint32 id = pair.offer(from + "/f");
    pair.receiver.accept(id, to + "/f", false, pair.nowMs);
    int chunks = 0;
    // The counter rises only for chunks, because the conditions before it are checked first.
    // Flipping one bit in the middle of the third chunk leaves its length and position correct, so
    // the frame still parses and the damage shows only in the hash of the whole file.
    pair.wire = [&](QByteArray &frame, bool toReceiver) {
        if (toReceiver && frame.front() == char(Type::Chunk) && ++chunks == 3)
            frame[frame.size() / 2] = char(frame[frame.size() / 2] ^ 1);
        return true;
    };
    pair.pump();
    QVERIFY(namesIn(to).isEmpty());
    const TransferEvent *failed = lastEnding(pair.receiverEvents);
    QVERIFY(failed);
    QCOMPARE(failed->kind, Kind::Failed);
    QCOMPARE(failed->reason, Reason::Mismatch);
    QVERIFY(failed->note.contains(QLatin1String("tampered")));
    QVERIFY(failed->peerMisbehaved()); // the conversation ends for it
    // The sender hears of it through the receiver's Cancel, which is why its own failure is marked
    // as coming from the peer.
    const TransferEvent *told = lastEnding(pair.senderEvents);
    QCOMPARE(told->kind, Kind::Failed);
    QVERIFY(told->byPeer);
    QVERIFY(told->note.contains(QLatin1String("tampered")));
}

void FileTransferTest::chunkBeforeAccept()
{
    const QString to = folder(QStringLiteral("to"));
    FileTransfers receiver;
    receiver.receive(Frame::offer(1, 3, hashOf("abc"), QStringLiteral("f")).encode(), 0);
    // Throws away the Offered event, so the count below covers only what the early chunk caused.
    receiver.takeEvents();
    receiver.receive(Frame::chunk(1, 0, "abc").encode(), 0);
    const TransferEvents events = receiver.takeEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].kind, Kind::Failed);
    QCOMPARE(events[0].reason, Reason::BadFrame);
    QVERIFY(events[0].peerMisbehaved());
    // The answer carries the receiver's bit and the reason, so the sender can end its side as
    // well.
    QCOMPARE(TransferFrame::parse(receiver.nextFrame(0)), Frame::cancel(1, true, Reason::BadFrame));
    // The offer is gone: accepting it now writes nothing.
    QCOMPARE(receiver.accept(1, to + "/f", false, 0).verdict, FileSink::Verdict::Refused);
    QVERIFY(namesIn(to).isEmpty());
    // Transfer 1 is known but over. Frames for it may have been on the way when it ended, so they
    // are passed over in silence, unlike frames for a number that was never used, as in the next
    // test.
    receiver.receive(Frame::chunk(1, 3, "more").encode(), 0); // after the end: ignored
    QVERIFY(receiver.takeEvents().isEmpty());
}

void FileTransferTest::framesForUnknownTransfers()
{
    FileTransfers side;
    const QList<QByteArray> frames {
        Frame::chunk(5, 0, "x").encode(),               // bytes of a file never offered
        Frame::simple(Type::Done, 5, false).encode(),
        Frame::simple(Type::Accept, 1, true).encode(),  // an answer about a file this side never offered
        Frame::ack(3, 10).encode(),
        Frame::cancel(2, true, Reason::Cancelled).encode(),
        QByteArray("\x13garbage"),                       // not a frame at all
    };
    for (const QByteArray &frame : frames) {
        // The events are taken after each frame, so every one of these must lead to exactly one
        // violation by itself.
        side.receive(frame, 0);
        const TransferEvents events = side.takeEvents();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].kind, Kind::Violation);
        QVERIFY(events[0].peerMisbehaved());
    }
    // Offers must come in the order of their numbers.
    side.receive(Frame::offer(4, 1, hashOf("a"), "a").encode(), 0);
    QCOMPARE(side.takeEvents().constFirst().kind, Kind::Offered);
    side.receive(Frame::offer(4, 1, hashOf("a"), "a").encode(), 0);
    QCOMPARE(side.takeEvents().constFirst().kind, Kind::Violation);
    side.receive(Frame::offer(3, 1, hashOf("a"), "a").encode(), 0);
    QCOMPARE(side.takeEvents().constFirst().kind, Kind::Violation);
    // The offer that was properly made still waits; the two bad ones neither replaced nor removed
    // it.
    QCOMPARE(side.waitingOffers(), 1);
    QVERIFY(!side.hasFrame()); // a violation is not answered: the conversation ends
}

void FileTransferTest::offerFlood_data()
{
    QTest::addColumn<int>("offers");
    QTest::newRow("8, the most that wait") << 8;
    QTest::newRow("9, one past") << 9;
    QTest::newRow("1000") << 1000;
}

void FileTransferTest::offerFlood()
{
    QFETCH(int, offers);
    FileTransfers receiver;
    const QByteArray longName(TransferFrame::MaxNameBytes, 'n');
    for (int i = 1; i <= offers; ++i)
        receiver.receive(Frame::offer(quint32(i), 1'000'000, hashOf("x"), QString::fromLatin1(longName)).encode(), 0);
    const TransferEvents events = receiver.takeEvents();
    const int waiting = qMin(offers, 8);
    // One event for each offer, refused or not. What is limited is the text, not the count.
    QCOMPARE(events.size(), offers);
    QCOMPARE(std::count_if(events.cbegin(), events.cend(), [](const auto &e) { return e.kind == Kind::Offered; }), waiting);
    QCOMPARE(receiver.waitingOffers(), waiting);
    QCOMPARE(receiver.active(Direction::Incoming), waiting); // nothing more is held
    int refusals = 0;
    while (receiver.hasFrame()) {
        const std::optional<TransferFrame> frame = TransferFrame::parse(receiver.nextFrame(0));
        QVERIFY(frame);
        // The refusals leave in the order the offers came: with 8 waiting, the first is for number
        // 9, the next for 10. With 1000 offers, 992 of them are queued here without a violation,
        // so the limit on queued frames must not be lower than that.
        QCOMPARE(*frame, Frame::cancel(quint32(waiting + 1 + refusals), true, Reason::TooManyOffers));
        ++refusals;
    }
    QCOMPARE(refusals, offers - waiting);
    if (offers > waiting) {
        QCOMPARE(events[waiting].kind, Kind::Refused);
        QCOMPARE(events[waiting].note, TransferNotes::refused(ReceivedName::clean(QString::fromLatin1(longName)), 8));
    }
    // However many are refused, the page gets one line for them.
    QCOMPARE(notesOf(events).size(), waiting + (offers > waiting ? 1 : 0));
    QCOMPARE(std::count_if(events.cbegin(), events.cend(), [](const auto &e) { return e.kind == Kind::Violation; }), 0);
    // Once one is declined, a new offer may wait again; the next refusal is noted again.
    receiver.decline(1);
    receiver.receive(Frame::offer(quint32(offers + 1), 1, hashOf("x"), "y").encode(), 0);
    QCOMPARE(receiver.takeEvents().constLast().kind, Kind::Offered);
    receiver.receive(Frame::offer(quint32(offers + 2), 1, hashOf("x"), "z").encode(), 0);
    const TransferEvent refused = receiver.takeEvents().constLast();
    QCOMPARE(refused.kind, Kind::Refused);
    QCOMPARE(refused.note, TransferNotes::refused("z", 8));
}

// A peer that floods offers and never reads the refusals cannot make this side queue without end.
void FileTransferTest::offerFloodUnread_data()
{
    QTest::addColumn<int>("offers");
    QTest::addColumn<bool>("violation");
    // Read from the default limits so that the rows follow them. The first eight offers wait and
    // need no answer, so most + 8 offers queue exactly as many refusals as are allowed.
    const int most = int(FileTransfers::Limits {}.maxQueuedFrames);
    QTest::newRow("refusals at the most that queue") << most + 8 << false;
    QTest::newRow("one past") << most + 9 << true;
    QTest::newRow("far past") << 20 * most << true;
}

void FileTransferTest::offerFloodUnread()
{
    QFETCH(int, offers);
    QFETCH(bool, violation);
    FileTransfers receiver;
    int violations = 0;
    for (int i = 1; i <= offers; ++i) {
        receiver.receive(Frame::offer(quint32(i), 1, hashOf("x"), "f").encode(), 0);
        // Events are taken after each offer while frames are left alone, so the only thing that
        // can pile up is the queue of answers.
        for (const TransferEvent &event : receiver.takeEvents())
            violations += event.kind == Kind::Violation;
    }
    QCOMPARE(violations > 0, violation);
    int queued = 0;
    while (receiver.hasFrame()) {
        receiver.nextFrame(0);
        ++queued;
    }
    // However many offers came in, the queue stays within its limit; what comes beyond it is a
    // violation and not another queued frame.
    QVERIFY(queued <= FileTransfers::Limits {}.maxQueuedFrames);
}

void FileTransferTest::sendRefusesWhatIsNotAFile()
{
    const QString from = folder(QStringLiteral("from"));
    FileTransfers sender;
    QString refusal;
    QCOMPARE(sender.send(from + "/missing", 0, &refusal), 0u);
    QVERIFY(!refusal.isEmpty());
    refusal.clear();
    QCOMPARE(sender.send(from, 0, &refusal), 0u);
    QCOMPARE(refusal, QStringLiteral("Only a file can be sent, not a folder or a device."));
    // A pipe with no writer: refused at once instead of waiting for one.
    QVERIFY(::mkfifo(QFile::encodeName(from + "/pipe").constData(), 0600) == 0);
    // Cleared, so the text from the folder above cannot make the next comparison pass.
    refusal.clear();
    QCOMPARE(sender.send(from + "/pipe", 0, &refusal), 0u);
    QCOMPARE(refusal, QStringLiteral("Only a file can be sent, not a folder or a device."));
    QVERIFY(!sender.hasWork() && !sender.hasFrame());
}

// Cancelled while it is still being hashed: no offer ever goes.
void FileTransferTest::cancelWhileHashing()
{
    const QString from = folder(QStringLiteral("from"));
    QVERIFY(writeFile(from + "/f", pattern(3 * 1024 * 1024)));
    FileTransfers::Limits limits;
    // One third of the file for each call of work(), so after one call the hashing is certainly
    // unfinished.
    limits.hashStepBytes = 1024 * 1024;
    FileTransfers sender(limits);
    QString refusal;
    const quint32 id = sender.send(from + "/f", 0, &refusal);
    sender.work(0);
    QVERIFY(sender.hasWork()); // a step at a time
    sender.cancel(Direction::Outgoing, id);
    QVERIFY(!sender.hasWork() && !sender.hasFrame());
    const TransferEvents events = sender.takeEvents();
    // The cancel is the one thing reported: the sender tells of an offer once it goes out, and
    // this one did not.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].note, TransferNotes::cancelled("f", false, false));
    // The next offer takes the next number; the receiver sees numbers that only go up.
    QCOMPARE(sender.send(from + "/f", 0, &refusal), id + 1);
}

// What arrives differs from the size in the offer, by too much or too little. The first two rows
// fail at a chunk, the last two not until the Done.
void FileTransferTest::sizeLies_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<qint64>("offeredSize");
    QTest::addColumn<QString>("detail");
    QTest::newRow("a byte more") << QByteArray("abcdef") << qint64(5) << "more bytes than offered";
    QTest::newRow("a chunk more") << pattern(2 * Chunk) << qint64(Chunk) << "more bytes than offered";
    QTest::newRow("a byte fewer") << QByteArray("abcd") << qint64(5) << "fewer bytes than offered";
    // accept() checks the free space for the offered size, so this row needs a gigabyte free in
    // the temporary folder although no byte is written.
    QTest::newRow("nothing of a gigabyte") << QByteArray() << (qint64(1) << 30) << "fewer bytes than offered";
}

void FileTransferTest::sizeLies()
{
    QFETCH(QByteArray, sent);
    QFETCH(qint64, offeredSize);
    QFETCH(QString, detail);
    const QString to = folder(QStringLiteral("to"));
    FileTransfers receiver;
    // The hash is that of the bytes really sent, so it would match, and the failure can come only
    // from the size.
    receiver.receive(Frame::offer(1, offeredSize, hashOf(sent), QStringLiteral("f")).encode(), 0);
    QCOMPARE(receiver.accept(1, to + "/f", false, 0).verdict, FileSink::Verdict::Ready);
    for (qint64 at = 0; at < sent.size(); at += Chunk)
        receiver.receive(Frame::chunk(1, at, sent.mid(at, Chunk)).encode(), 0);
    // In the rows with too many bytes the transfer is already over when this arrives. It must then
    // be ignored: lastEnding() would return a violation caused by it instead of the failure.
    receiver.receive(Frame::simple(Type::Done, 1, false).encode(), 0);
    const TransferEvents events = receiver.takeEvents();
    const TransferEvent *failed = lastEnding(events);
    QVERIFY(failed);
    QCOMPARE(failed->kind, Kind::Failed);
    QCOMPARE(failed->reason, Reason::BadFrame);
    QVERIFY2(failed->note.contains(detail), qPrintable(failed->note));
    QVERIFY(namesIn(to).isEmpty());
}

void FileTransferTest::noSpaceBeforeAccepting()
{
    const QString to = folder(QStringLiteral("to"));
    FileTransfers receiver;
    receiver.receive(Frame::offer(1, TransferFrame::MaxFileBytes, hashOf("x"), QStringLiteral("huge")).encode(), 0);
    // The offer is for the largest size a frame may carry, far more than the test machine is
    // expected to have free.
    const FileSink::Opening opening = receiver.accept(1, to + "/huge", false, 0);
    QCOMPARE(opening.verdict, FileSink::Verdict::NoSpace);
    QVERIFY(namesIn(to).isEmpty());
    QVERIFY(!receiver.hasFrame()); // the offer still waits: the person may choose another folder
    QCOMPARE(receiver.waitingOffers(), 1);
}

void FileTransferTest::diskFillsDuringWrite()
{
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    QVERIFY(writeFile(from + "/f", pattern(10 * Chunk)));
    Pair pair;
    qint64 room = 4 * Chunk + 100; // the disk fills in the fifth chunk
    // Stands in for write() on the receiver's side. Once four chunks are written 100 bytes of room
    // are left, so the next write is cut to 100 and the one after it fails with ENOSPC. The
    // receiver thus meets a short write first and an error second, as on a real disk.
    pair.receiver.setWriteFunction([&](int fd, const char *data, size_t size) -> long {
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        const long written = long(::write(fd, data, qMin<size_t>(size, size_t(room))));
        room -= written;
        return written;
    });
    const quint32 id = pair.offer(from + "/f");
    QCOMPARE(pair.receiver.accept(id, to + "/f", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    pair.pump();
    QVERIFY(namesIn(to).isEmpty());
    const TransferEvent *failed = lastEnding(pair.receiverEvents);
    QCOMPARE(failed->kind, Kind::Failed);
    QCOMPARE(failed->reason, Reason::DiskFull);
    QCOMPARE(failed->note, TransferNotes::failed("f", true, false, Reason::DiskFull));
    const TransferEvent *told = lastEnding(pair.senderEvents);
    QCOMPARE(told->kind, Kind::Failed);
    // The sender's text differs from the receiver's in both flags: it was sending, and the failure
    // was the peer's.
    QCOMPARE(told->note, TransferNotes::failed("f", false, true, Reason::DiskFull));
}

void FileTransferTest::diskFillsOnTmpfs()
{
    if (::geteuid() != 0)
        QSKIP("Mounting a small disk needs root");
    const QString from = folder(QStringLiteral("from"));
    const QString disk = folder(QStringLiteral("disk"));
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        QSKIP("tmpfs cannot be mounted here");
    // MNT_DETACH takes the disk out of the folder tree at once even if a file on it is still open.
    // Declared before the pair, the guard runs after the pair has been destroyed.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });

    // 800 KiB fits the 1 MiB disk when accept() looks. The other file then takes 600 KiB, leaving
    // at most 424 KiB, so the transfer must fail while writing.
    QVERIFY(writeFile(from + "/f", pattern(800 * 1024)));
    Pair pair;
    const quint32 id = pair.offer(from + "/f");
    QCOMPARE(pair.receiver.accept(id, disk + "/f", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    // Someone else fills the disk after the free space was checked.
    QVERIFY(writeFile(disk + "/other", QByteArray(600 * 1024, 'o')));
    pair.pump();
    QCOMPARE(namesIn(disk), QStringList {QStringLiteral("other")});
    QCOMPARE(lastEnding(pair.receiverEvents)->reason, Reason::DiskFull);

    // With the room gone, a new offer of that size is refused before anything is created.
    QVERIFY(writeFile(from + "/g", pattern(800 * 1024)));
    const quint32 next = pair.offer(from + "/g");
    QCOMPARE(pair.receiver.accept(next, disk + "/g", false, pair.nowMs).verdict, FileSink::Verdict::NoSpace);
    QCOMPARE(namesIn(disk), QStringList {QStringLiteral("other")});
}

void FileTransferTest::existingFile()
{
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    const QByteArray content = pattern(3 * Chunk);
    QVERIFY(writeFile(from + "/f.txt", content));
    QVERIFY(writeFile(to + "/f.txt", "earlier"));

    Pair pair;
    quint32 id = pair.offer(from + "/f.txt");
    // Exists is a question and not an end: the offer stays open, and the same id can be accepted
    // again with the third argument true.
    QCOMPARE(pair.receiver.accept(id, to + "/f.txt", false, pair.nowMs).verdict, FileSink::Verdict::Exists);
    QCOMPARE(namesIn(to), QStringList {QStringLiteral("f.txt")});
    QVERIFY(!pair.receiver.hasFrame()); // nothing goes before the person answers
    // The person agrees to replace it.
    QCOMPARE(pair.receiver.accept(id, to + "/f.txt", true, pair.nowMs).verdict, FileSink::Verdict::Ready);
    pair.pump();
    QCOMPARE(readFile(to + "/f.txt"), content);

    // A file that takes the name while the transfer runs is kept; the new one gets a number.
    QVERIFY(writeFile(to + "/g.txt", "x"));
    QFile::remove(to + "/g.txt");
    id = pair.offer(from + "/f.txt");
    QCOMPARE(pair.receiver.accept(id, to + "/g.txt", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    // Takes the name between acceptance and the last byte. The person did not agree to replace
    // anything, so the finished file has to notice this when it gets its name.
    QVERIFY(writeFile(to + "/g.txt", "someone else's"));
    pair.pump();
    QCOMPARE(readFile(to + "/g.txt"), QByteArray("someone else's"));
    // The number goes before the extension, so the file keeps its type.
    QCOMPARE(readFile(to + "/g (2).txt"), content);
    QCOMPARE(lastEnding(pair.receiverEvents)->path, to + "/g (2).txt");
}

void FileTransferTest::linkAtTheName()
{
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    const QString elsewhere = folder(QStringLiteral("elsewhere"));
    QVERIFY(writeFile(elsewhere + "/target", "untouched"));
    // The first argument is what the link points at, the second is where the link is made.
    QVERIFY(QFile::link(elsewhere + "/target", to + "/f"));
    QVERIFY(writeFile(from + "/f", "new"));
    Pair pair;
    const quint32 id = pair.offer(from + "/f");
    // A link at the name counts as something that exists, so the person is asked before it is
    // replaced.
    QCOMPARE(pair.receiver.accept(id, to + "/f", false, pair.nowMs).verdict, FileSink::Verdict::Exists);
    QCOMPARE(pair.receiver.accept(id, to + "/f", true, pair.nowMs).verdict, FileSink::Verdict::Ready);
    pair.pump();
    // The link was replaced by the file; what it pointed at is as it was.
    QVERIFY(!QFileInfo(to + "/f").isSymLink());
    QCOMPARE(readFile(to + "/f"), QByteArray("new"));
    QCOMPARE(readFile(elsewhere + "/target"), QByteArray("untouched"));
}

// A link that another user planted in a shared folder is not followed to the folder it names, as
// for a saved log.
void FileTransferTest::plantedLinkToTheFolder()
{
    if (::geteuid() != 0)
        QSKIP("Making a link owned by another user needs root");
    const QString shared = folder(QStringLiteral("shared"));
    const QString victim = folder(QStringLiteral("victim"));
    // Writable by everyone with the sticky bit set, like /tmp: others may add names but not remove
    // those of someone else.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    const QString link = shared + "/downloads";
    QVERIFY(QFile::link(victim, link));
    // lchown() changes the owner of the link itself, where chown() would follow it to the folder.
    // Giving a file away needs root.
    QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
    const QString from = folder(QStringLiteral("from"));
    QVERIFY(writeFile(from + "/f", "x"));
    Pair pair;
    const quint32 id = pair.offer(from + "/f");
    const FileSink::Opening opening = pair.receiver.accept(id, link + "/f", false, pair.nowMs);
    QCOMPARE(opening.verdict, FileSink::Verdict::Refused);
    QVERIFY2(opening.reason.contains(QLatin1String("link")), qPrintable(opening.reason));
    QVERIFY(namesIn(victim).isEmpty());
    // Refusing the place does not refuse the offer: the person can still pick another folder.
    QCOMPARE(pair.receiver.waitingOffers(), 1);
}

// The reason is stored as an int, which a test table can hold without registering the type. Each
// way of changing the file is tried under both protocol versions.
void FileTransferTest::sourceChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("version");
    for (const int version : {1, 2}) {
        QTest::addRow("v%d, grows", version) << "grow" << int(Reason::SourceChanged) << version;
        QTest::addRow("v%d, shrinks", version) << "shrink" << int(Reason::SourceChanged) << version;
        QTest::addRow("v%d, deleted", version) << "delete" << int(Reason::SourceGone) << version;
        QTest::addRow("v%d, replaced by another file", version) << "replace" << int(Reason::SourceChanged) << version;
        QTest::addRow("v%d, bytes changed, time put back", version) << "rewrite" << int(Reason::SourceChanged) << version;
        QTest::addRow("v%d, bytes changed after the last read", version) << "after" << int(Reason::SourceChanged) << version;
    }
}

void FileTransferTest::sourceChanges()
{
    QFETCH(QString, change);
    QFETCH(int, reason);
    QFETCH(int, version);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    const QString path = from + "/f";
    QVERIFY(writeFile(path, pattern(20 * Chunk)));
    Pair pair({}, version);
    const quint32 id = pair.offer(path);
    QCOMPARE(pair.receiver.accept(id, to + "/f", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    if (change == QLatin1String("after")) {
        // Every byte read and sent, the Done not yet: what was sent is the file as it was, and a
        // version 1 sender's hash says so; a version 2 sender must not vouch for a file that changed.
        pair.pump([&] { return pair.chunksCarried == 20; });
        QFile file(path);
        // ReadWrite does not truncate, so seven bytes at the start are overwritten and the size
        // stays the same.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write("changed");
        file.close();
        pair.pump();
        const TransferEvent *ending = lastEnding(pair.senderEvents);
        QVERIFY(ending);
        if (version == 1) {
            QCOMPARE(ending->kind, Kind::Sent);
            return;
        }
        QCOMPARE(ending->kind, Kind::Failed);
        QCOMPARE(int(ending->reason), reason);
        QVERIFY(namesIn(to).isEmpty());
        return;
    }
    // Half of the file is across, so the change falls between two reads of the same transfer.
    pair.pump([&] { return pair.chunksCarried == 10; });

    if (change == QLatin1String("grow")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("more");
    } else if (change == QLatin1String("shrink")) {
        // Cut to 5 chunks when 10 were already sent, so the next position to read lies beyond the
        // new end.
        QVERIFY(QFile::resize(path, 5 * Chunk));
    } else if (change == QLatin1String("delete")) {
        // On Linux a file that is open stays readable after its name is removed, so reading on
        // would not by itself reveal this. It has a reason of its own, SourceGone.
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("replace")) {
        QVERIFY(QFile::remove(path));
        // The same bytes under the same name, but a different file. The sender must give up
        // although the content would have matched.
        QVERIFY(writeFile(path, pattern(20 * Chunk)));
    } else {
        // The same size and modification time, other bytes near the end: only the hash tells.
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // In the last chunk, which has not been sent yet, so the receiver would be given the new
        // bytes after the old beginning.
        file.seek(19 * Chunk);
        file.write("changed");
        file.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Puts the access and modification times back to the nanosecond. The inode's change time
        // cannot be set this way; the kernel moves it on with this very call.
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    }
    pair.pump();
    QVERIFY(namesIn(to).isEmpty());
    const TransferEvent *failed = lastEnding(pair.senderEvents);
    QCOMPARE(failed->kind, Kind::Failed);
    QCOMPARE(int(failed->reason), reason);
    // The sender finds the change itself and cancels, so the failure is its own here and the
    // peer's on the receiving side.
    QVERIFY(!failed->byPeer);
    const TransferEvent *told = lastEnding(pair.receiverEvents);
    QCOMPARE(told->kind, Kind::Failed);
    QVERIFY(told->byPeer);
    QCOMPARE(told->note, TransferNotes::failed("f", true, true, Reason(reason)));
}

void FileTransferTest::windowBoundsUnacknowledged_data()
{
    QTest::addColumn<qint64>("window");
    QTest::addColumn<int>("chunks");
    QTest::newRow("the default") << FileTransfers::Limits {}.windowBytes << 128;
    QTest::newRow("a chunk") << qint64(Chunk) << 1;
    // A chunk goes only if it fits into the window whole: one byte short of two chunks gives one
    // chunk, not one and a part.
    QTest::newRow("a byte short of two chunks") << qint64(2 * Chunk - 1) << 1;
    QTest::newRow("two chunks") << qint64(2 * Chunk) << 2;
}

void FileTransferTest::windowBoundsUnacknowledged()
{
    QFETCH(qint64, window);
    QFETCH(int, chunks);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    // More chunks than the largest window in the table, so the sender stops because of the window
    // and not because the file has ended.
    QVERIFY(writeFile(from + "/f", pattern(200 * Chunk)));
    FileTransfers::Limits limits;
    limits.windowBytes = window;
    Pair pair(limits);
    const quint32 id = pair.offer(from + "/f");
    pair.receiver.accept(id, to + "/f", false, pair.nowMs);
    pair.sender.receive(pair.receiver.nextFrame(0), 0); // the Accept
    int sent = 0;
    QList<QByteArray> held;
    // Frames are taken out but not delivered, so no acknowledgement can come back. hasFrame()
    // turns false when the window is full.
    while (pair.sender.hasFrame()) {
        held << pair.sender.nextFrame(0);
        ++sent;
    }
    QCOMPARE(sent, chunks);
    // One acknowledgement answers every chunk that arrived; then the window opens again.
    for (const QByteArray &frame : held)
        pair.receiver.receive(frame, 0);
    const std::optional<TransferFrame> ack = TransferFrame::parse(pair.receiver.nextFrame(0));
    // The count is the total received so far and not the size of one chunk, so a newer
    // acknowledgement replaces an older one that was still waiting to go.
    QCOMPARE(*ack, Frame::ack(id, chunks * Chunk));
    QVERIFY(!pair.receiver.hasFrame());
    pair.sender.receive(ack->encode(), 0);
    // The window was full a moment ago, so a frame can be ready now only because the
    // acknowledgement made room.
    QVERIFY(pair.sender.hasFrame());
    pair.pump();
    QCOMPARE(lastEnding(pair.receiverEvents)->kind, Kind::Saved);
}

// Files sent together share one window: more files do not mean more bytes in flight.
void FileTransferTest::filesShareTheWindow()
{
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    FileTransfers::Limits limits;
    limits.windowBytes = 4 * Chunk;
    Pair pair(limits);
    for (const char *name : {"a", "b", "c"}) {
        QVERIFY(writeFile(from + "/" + name, pattern(10 * Chunk)));
        const quint32 id = pair.offer(from + "/" + name);
        pair.receiver.accept(id, to + "/" + name, false, 0);
    }
    while (pair.receiver.hasFrame())
        pair.sender.receive(pair.receiver.nextFrame(0), 0); // the Accepts
    QList<QByteArray> inFlight;
    while (pair.sender.hasFrame())
        inFlight << pair.sender.nextFrame(0);
    QCOMPARE(inFlight.size(), 4);
    for (const QByteArray &frame : inFlight)
        pair.receiver.receive(frame, 0);
    pair.pump();
    QCOMPARE(std::count_if(pair.receiverEvents.cbegin(), pair.receiverEvents.cend(),
                           [](const auto &e) { return e.kind == Kind::Saved; }),
             3);
}

// Frames are passed by hand to see the exact order in which the sender hands them out, with two
// files running and a third being offered.
void FileTransferTest::controlFramesBeforeChunksAndChunksTakeTurns()
{
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    QVERIFY(writeFile(from + "/a", pattern(4 * Chunk, 1)));
    QVERIFY(writeFile(from + "/b", pattern(4 * Chunk, 2)));
    QVERIFY(writeFile(from + "/c", pattern(10, 3)));
    Pair pair;
    const quint32 a = pair.offer(from + "/a");
    const quint32 b = pair.offer(from + "/b");
    pair.receiver.accept(a, to + "/a", false, 0);
    pair.receiver.accept(b, to + "/b", false, 0);
    pair.sender.receive(pair.receiver.nextFrame(0), 0);
    pair.sender.receive(pair.receiver.nextFrame(0), 0);
    QString refusal;
    // Under version 1 this file has to be hashed first. work() is not called yet, so its offer is
    // not ready and the next two frames are chunks of the files already accepted.
    pair.sender.send(from + "/c", 0, &refusal);
    QList<TransferFrame> frames;
    frames << *TransferFrame::parse(pair.sender.nextFrame(0));
    frames << *TransferFrame::parse(pair.sender.nextFrame(0));
    while (pair.sender.hasWork())
        pair.sender.work(0);
    // The offer of c comes before the next chunk; the chunks of a and b alternate.
    for (int i = 0; i < 4; ++i)
        frames << *TransferFrame::parse(pair.sender.nextFrame(0));
    QCOMPARE(frames[0].type, Type::Chunk);
    QCOMPARE(frames[1].type, Type::Chunk);
    QVERIFY(frames[0].id != frames[1].id);
    QCOMPARE(frames[2].type, Type::Offer);
    QCOMPARE(frames[3].type, Type::Chunk);
    // The offer that came between does not disturb the turns: the file that went first goes first
    // again, then the other.
    QCOMPARE(frames[3].id, frames[0].id);
    QCOMPARE(frames[4].id, frames[1].id);
}

// A side that stops (a sender that sends no more, or a receiver that acknowledges no more) while
// the connection lives is noticed after stallMs, not at once and not never; meanwhile the speed
// shown falls to what arrives.
void FileTransferTest::stalled_data()
{
    QTest::addColumn<bool>("senderStops");
    QTest::addColumn<qint64>("silentMs");
    QTest::addColumn<bool>("ends");
    // The rows at stall - 1 and at stall fix the bound to the millisecond: silence of exactly
    // stallMs already ends the transfer.
    const qint64 stall = FileTransfers::Limits {}.stallMs;
    for (const bool senderStops : {true, false}) {
        const char *who = senderStops ? "sender stops" : "receiver stops";
        QTest::addRow("%s, a second", who) << senderStops << qint64(1000) << false;
        QTest::addRow("%s, just before the bound", who) << senderStops << stall - 1 << false;
        QTest::addRow("%s, at the bound", who) << senderStops << stall << true;
        QTest::addRow("%s, an hour", who) << senderStops << qint64(3'600'000) << true;
    }
}

void FileTransferTest::stalled()
{
    QFETCH(bool, senderStops);
    QFETCH(qint64, silentMs);
    QFETCH(bool, ends);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    QVERIFY(writeFile(from + "/f", pattern(40 * Chunk)));
    Pair pair;
    const quint32 id = pair.offer(from + "/f");
    QCOMPARE(pair.receiver.accept(id, to + "/f", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    // A chunk every 10 ms for a while: 1.6 MB/s.
    pair.sender.receive(pair.receiver.nextFrame(pair.nowMs), pair.nowMs);
    // Twenty of the forty chunks, in 200 ms. If the sender is the one to stop, the
    // acknowledgements stay with the receiver; twenty chunks fit into the default window of 128,
    // so the sender does not need them.
    for (int i = 0; i < 20; ++i) {
        pair.nowMs += 10;
        pair.receiver.receive(pair.sender.nextFrame(pair.nowMs), pair.nowMs);
        if (!senderStops)
            pair.sender.receive(pair.receiver.nextFrame(pair.nowMs), pair.nowMs);
    }
    pair.collect();
    QVERIFY(pair.receiver.needsTicks() && pair.sender.needsTicks());
    const qint64 speed = pair.receiverEvents.constLast().progress.bytesPerSecond;
    QVERIFY(speed > 1'000'000);

    // Then nothing moves (a receiver that stops still lets the sender fill its window); time is
    // told every second, as the conversation does.
    const qint64 stoppedAt = pair.nowMs;
    // Takes out the frames that the sender can still give and throws them away. From then on it
    // waits for an acknowledgement that does not come.
    if (!senderStops)
        while (pair.sender.hasFrame())
            pair.sender.nextFrame(pair.nowMs);
    // The side under test is the one left waiting. It alone is told the time, as the other is
    // taken to have stopped.
    FileTransfers &waiting = senderStops ? pair.receiver : pair.sender;
    TransferEvents events;
    // Ticks up to but not including the end of the silence, and stops early once the transfer is
    // over, as in the row of an hour. The last tick, after the loop, falls exactly on the bound.
    for (qint64 at = stoppedAt + FileTransfers::TickMs; at < stoppedAt + silentMs; at += FileTransfers::TickMs) {
        waiting.tick(at);
        events += waiting.takeEvents();
        if (!waiting.needsTicks())
            break;
    }
    waiting.tick(stoppedAt + silentMs);
    events += waiting.takeEvents();
    const TransferEvent *ended = lastEnding(events);
    QCOMPARE(ended != nullptr, ends);
    if (!ends) {
        // Still under way, and the speed shown fell.
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.constLast().kind, Kind::Progress);
        // No byte arrives, so the speed can fall only because the ticks themselves bring the
        // figures up to date.
        QVERIFY2(events.constLast().progress.bytesPerSecond < speed, qPrintable(QString::number(events.constLast().progress.bytesPerSecond)));
        QCOMPARE(waiting.active(senderStops ? Direction::Incoming : Direction::Outgoing), 1);
        return;
    }
    QCOMPARE(ended->kind, Kind::Failed);
    QCOMPARE(ended->reason, Reason::Stalled);
    QCOMPARE(ended->note, TransferNotes::failed("f", senderStops, false, Reason::Stalled));
    QCOMPARE(ended->note, senderStops ? QStringLiteral("f was not received: nothing arrived for 60 seconds.")
                                      : QStringLiteral("f was not sent: the peer took nothing for 60 seconds."));
    QVERIFY(!waiting.needsTicks());
    // The other side hears why, and no part of the file is left.
    const std::optional<TransferFrame> cancel = TransferFrame::parse(waiting.nextFrame(pair.nowMs));
    QVERIFY(cancel);
    QCOMPARE(cancel->type, Type::Cancel);
    QCOMPARE(cancel->reason, Reason::Stalled);
    FileTransfers &other = senderStops ? pair.sender : pair.receiver;
    other.receive(cancel->encode(), pair.nowMs);
    const TransferEvent *told = lastEnding(other.takeEvents());
    QVERIFY(told);
    QCOMPARE(told->note, senderStops ? QStringLiteral("f was not sent: nothing reached the peer for 60 seconds.")
                                     : QStringLiteral("f was not received: the peer heard nothing back for 60 seconds."));
    QVERIFY(namesIn(to).isEmpty());
}

// A receiving copy killed or crashed on a file system with no unnamed files leaves its hidden file;
// the next run removes it, and leaves alone the one a running copy still writes.
void FileTransferTest::leftoversOfAnEndedCopyAreRemoved()
{
    const QString to = folder(QStringLiteral("to"));
    const QString records = folder(QStringLiteral("records"));
    // Set before the fork, so the child has it too and writes a hidden file with a name, the kind
    // that can be left behind.
    FileSink::setUnnamedFilesAllowed(false);
    const auto restore = qScopeGuard([] { FileSink::setUnnamedFilesAllowed(true); });
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        FileSink::Opening opening = FileSink::open(to + "/killed.bin", 100, false, {}, records);
        // The exit status tells the parent whether the file was opened and written, since a failed
        // check in the child would not reach the test report.
        const bool written = opening.sink && opening.sink->write(QByteArray(100, 'x'));
        ::_exit(written ? 0 : 1); // no destructor, no cleanup: as if killed
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Makes sure that the child really left something; otherwise the counts that follow would mean
    // nothing.
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(namesIn(to).size(), 1);
    QVERIFY(namesIn(to).constFirst().endsWith(QLatin1String(".part")));
    // A copy that runs (this one) writes another.
    FileSink::Opening running = FileSink::open(to + "/running.bin", 100, false, {}, records);
    QVERIFY(running.sink);
    QCOMPARE(namesIn(to).size(), 2);
    // One record for each hidden file, and both in the same folder, so removeLeftovers() has to
    // tell the ended copy from the running one.
    QCOMPARE(namesIn(records).size(), 2);

    QCOMPARE(FileSink::removeLeftovers(records), 1);
    QCOMPARE(namesIn(to), QStringList {QString::fromLatin1(running.sink->temporaryName())});
    QCOMPARE(namesIn(records).size(), 1);
    // Finished normally, its record goes with it.
    QVERIFY(running.sink->write("done"));
    QVERIFY(running.sink->commit());
    QCOMPARE(namesIn(to), QStringList {QStringLiteral("running.bin")});
    QVERIFY(namesIn(records).isEmpty());
    QCOMPARE(FileSink::removeLeftovers(records), 0);
}

// The folder chosen is renamed, or renamed and swapped for a link to elsewhere, between Save and
// the last byte: the file lands in the folder that was opened, and the note says where that is now.
void FileTransferTest::folderMovedAfterAccepting_data()
{
    QTest::addColumn<bool>("swappedForLink");
    QTest::newRow("renamed") << false;
    QTest::newRow("renamed, a link in its place") << true;
}

void FileTransferTest::folderMovedAfterAccepting()
{
    QFETCH(bool, swappedForLink);
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    const QString elsewhere = folder(QStringLiteral("elsewhere"));
    // This folder comes into being through a rename and not through folder(), so what an earlier
    // row may have left has to go first, or the rename would fail.
    QDir(m_dir.filePath(QStringLiteral("moved"))).removeRecursively();
    const QString moved = m_dir.filePath(QStringLiteral("moved"));
    const QByteArray content = pattern(3 * Chunk);
    QVERIFY(writeFile(from + "/f.txt", content));
    Pair pair;
    const quint32 id = pair.offer(from + "/f.txt");
    QCOMPARE(pair.receiver.accept(id, to + "/f.txt", false, pair.nowMs).verdict, FileSink::Verdict::Ready);
    // Done after the acceptance and before any chunk is carried, so the whole content is written
    // after the path has changed its meaning.
    QVERIFY(QDir().rename(to, moved));
    if (swappedForLink)
        QVERIFY(QFile::link(elsewhere, to));
    pair.pump();
    const TransferEvent *saved = lastEnding(pair.receiverEvents);
    QVERIFY(saved);
    QCOMPARE(saved->kind, Kind::Saved);
    QCOMPARE(saved->path, moved + "/f.txt");
    QCOMPARE(saved->note, TransferNotes::saved(QStringLiteral("f.txt"), moved + "/f.txt"));
    QCOMPARE(readFile(moved + "/f.txt"), content);
    // In the row with the link, opening the chosen path again at the end would have put the file
    // here.
    QVERIFY(namesIn(elsewhere).isEmpty());
    // Removes the link, not the folder behind it; in the row without a link there is nothing at
    // this name and the call has no effect. A later test that asks for this folder would otherwise
    // find a link there.
    QFile::remove(to);
    QDir(moved).removeRecursively();
}

// Version 2: the offer goes the moment the person sends, however large the file, hashed by no one
// before; the file still arrives checked whole.
void FileTransferTest::offerGoesAtOnce()
{
    const QString from = folder(QStringLiteral("from"));
    const QString to = folder(QStringLiteral("to"));
    const QString path = from + "/disk.img";
    {
        QFile file(path);
        // Sparse, so it takes up hardly any disk space, yet hashing it would take long enough to
        // be noticed.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 30)); // 64 GiB, sparse
    }
    FileTransfers sender;
    sender.setVersion(TransferFrame::LateHashVersion);
    QString refusal;
    const quint32 id = sender.send(path, 0, &refusal);
    QVERIFY(id);
    // This is the point of the test: right after send() nothing is left to compute and the offer
    // is ready. Under version 1 the hashing would come first.
    QVERIFY(!sender.hasWork());
    QVERIFY(sender.hasFrame());
    // Must be read as version 2, since a version 1 reader would expect a hash between the size and
    // the name.
    const std::optional<TransferFrame> offer = TransferFrame::parse(sender.nextFrame(0), TransferFrame::LateHashVersion);
    QVERIFY(offer);
    QCOMPARE(offer->type, Type::Offer);
    QCOMPARE(offer->size, qint64(64) << 30);
    QCOMPARE(offer->name, QStringLiteral("disk.img"));
    const TransferEvents events = sender.takeEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.constFirst().kind, Kind::Offered);
    QVERIFY(namesIn(to).isEmpty());
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The file included
// below is what moc generates for the class, needed here because a class with Q_OBJECT is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(FileTransferTest)
#include "tst_filetransfer.moc"
