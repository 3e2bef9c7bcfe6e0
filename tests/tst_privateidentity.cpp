// A copy's identity and the peers a person remembered, in their files: made once and kept, read
// back the same, and refused (never replaced) when damaged, another user's or open to others.
#include "identitystore.h"
#include "owneronlyfile.h"
#include "privateidentity.h"
#include "rememberedpeers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = RememberedPeers::Lookup::Kind;

// The mode is masked with 07777, which drops the file type: a plain file's 0100600 comes out as
// 0600. stat follows a link, so for a link this is the mode of what it leads to. A missing file
// gives -1, which equals no mode a test expects.
int modeOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// A file that cannot be opened and an empty one both give an empty array, so only a comparison
// with bytes that are not empty also shows that the file is still there.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the file held before is gone. The mode is set by chmod at the end and not left to the
// creation: the umask cuts the mode of a new file, and an existing file keeps its old one.
bool writeWithMode(const QString &path, const QByteArray &bytes, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Closing flushes what QFile still buffers. Until then a full count from write() does not mean
    // that the bytes have reached the file.
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// A key of the right length with every byte the same, so that tests can name peers by small
// numbers: keyOf('\x01') is Ann throughout. It belongs to no generated identity; the list of peers
// asks only for the length.
QByteArray keyOf(char fill)
{
    return QByteArray(PrivateIdentity::PublicKeyBytes, fill);
}

// Two copies of the program sharing one data folder (tests/privatefilescopy.cpp), each doing one
// step, released together once both have read what a conversation reads first. Returns what each
// printed after its step.
QStringList runTogether(const QList<QStringList> &steps)
{
    // The helper program is looked for beside the test's own executable, so both must be built
    // into one folder. applicationDirPath() needs the application object that the main macro at
    // the end creates.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/privatefilescopy");
    // A QProcess can be neither copied nor moved, so the vector holds pointers. It also owns them:
    // on an early return the destructors end whichever copies are still running.
    std::vector<std::unique_ptr<QProcess>> copies;
    // start() does not wait, so the copies come up side by side before the first is asked for its
    // line.
    for (const QStringList &step : steps) {
        copies.push_back(std::make_unique<QProcess>());
        copies.back()->start(program, step);
    }
    // A copy that does not start, stays silent past the default wait or says something else gives
    // an empty list. Both callers notice it, since they compare with a list of two entries.
    for (const auto &copy : copies)
        if (!copy->waitForStarted() || !copy->waitForReadyRead() || copy->readLine() != "ready\n")
            return {};
    // Written to each before any is waited for, so that both go within a fraction of a millisecond.
    for (const auto &copy : copies)
        copy->write("go\n");
    // No event loop runs inside a test function, so these waits are what pushes the buffered line
    // into each pipe.
    for (const auto &copy : copies)
        copy->waitForBytesWritten();
    QStringList said;
    for (const auto &copy : copies) {
        // The "ready" line was already taken by readLine(), so what is left is the output of the
        // step itself. A copy that printed nothing adds an empty string, which keeps the answers
        // in the order of the steps.
        copy->waitForFinished();
        said << QString::fromUtf8(copy->readAllStandardOutput()).trimmed();
    }
    return said;
}

} // namespace

// Qt Test calls the private slots in the order declared, and one with a partner ending in _data
// runs once for each row of that partner. Tests that touch files make their own temporary folder,
// so no test relies on what another left behind.
class PrivateIdentityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void signaturesAndFingerprints();
    void anIdentityIsMadeOnceAndKept();
    void aDamagedIdentityIsRefusedAndLeftAsItIs_data();
    void aDamagedIdentityIsRefusedAndLeftAsItIs();
    void aFileOthersCanReachIsRefused_data();
    void aFileOthersCanReachIsRefused();
    void aFileThatCannotBeWrittenSaysSo();
    void twoCopiesStartingTogetherMakeOneIdentity();

    void aLookupSaysWhoThePeerIs_data();
    void aLookupSaysWhoThePeerIs();
    void rememberedPeersAreKeptAndForgotten();
    void twoCopiesNeverUndoEachOther_data();
    void twoCopiesNeverUndoEachOther();
    void namesAreOneShortLine_data();
    void namesAreOneShortLine();
    void theNumberOfPeersIsBounded_data();
    void theNumberOfPeersIsBounded();
    void aDamagedPeersFileIsNeverReplaced_data();
    void aDamagedPeersFileIsNeverReplaced();
};

// Qt Test runs this by its name before the other tests, and a failure here stops them all.
// sodium_init() gives 0 the first time, 1 if the library was already set up and -1 on failure,
// hence the comparison with zero.
void PrivateIdentityTest::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
}

// One good signature is checked first, then one input at a time is changed: the key, the message,
// the key's length and the signature's length. Each must turn the answer to false, and the wrong
// lengths must be refused in the same quiet way as a wrong signature.
void PrivateIdentityTest::signaturesAndFingerprints()
{
    const auto identity = PrivateIdentity::generate();
    const auto other = PrivateIdentity::generate();
    QVERIFY(identity && other);
    const QByteArray message("Confabo 121 private: identity, a transcript");
    const QByteArray signature = identity->sign(message);
    QCOMPARE(signature.size(), PrivateIdentity::SignatureBytes);
    QVERIFY(PrivateIdentity::verify(identity->publicKey(), message, signature));
    QVERIFY(!PrivateIdentity::verify(other->publicKey(), message, signature));
    QVERIFY(!PrivateIdentity::verify(identity->publicKey(), message + 'x', signature));
    QVERIFY(!PrivateIdentity::verify(identity->publicKey().chopped(1), message, signature));
    QVERIFY(!PrivateIdentity::verify(identity->publicKey(), message, signature.chopped(1)));
    // The seed makes the same identity again, and nothing else does.
    const auto again = PrivateIdentity::fromSeed(identity->seed().view());
    QVERIFY(again);
    QCOMPARE(again->publicKey(), identity->publicKey());
    // A seed of the wrong length gives no identity at all; it is neither padded nor cut to fit.
    QVERIFY(!PrivateIdentity::fromSeed(identity->seed().view().chopped(1)));
    // A fingerprint is the key's, always the same, and short.
    const QString fingerprint = PrivateIdentity::fingerprint(identity->publicKey());
    QCOMPARE(fingerprint.size(), 19);
    QCOMPARE(PrivateIdentity::fingerprint(again->publicKey()), fingerprint);
    QVERIFY(PrivateIdentity::fingerprint(other->publicKey()) != fingerprint);
}

// The folder lies two levels below the temporary one and neither level exists yet, so the first
// loadOrMake() has to create the whole path before it can write the file.
void PrivateIdentityTest::anIdentityIsMadeOnceAndKept()
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("share/Confabo 121"));
    const IdentityStore store(folder);
    const IdentityStore::Loaded first = store.loadOrMake();
    QVERIFY2(first.identity, qPrintable(first.error));
    QVERIFY(first.made);
    QCOMPARE(store.filePath(), QDir(folder).filePath(QStringLiteral("identity")));
    // The user's alone, from the folder down; nothing else left beside it.
    QCOMPARE(modeOf(store.filePath()), 0600);
    QCOMPARE(modeOf(folder), 0700);
    // Hidden entries are listed too, so a temporary or lock file left in the folder would fail
    // this even if its name began with a dot.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("identity")});
    const QByteArray written = contentsOf(store.filePath());
    QVERIFY(written.startsWith("Confabo 121 identity\nsecret "));
    // Read at every start after: the same identity, the file untouched.
    for (int start = 0; start < 3; ++start) {
        // A new store each round, so that nothing kept in memory can answer: the identity has to
        // come from the file.
        const IdentityStore::Loaded again = IdentityStore(folder).loadOrMake();
        QVERIFY2(again.identity, qPrintable(again.error));
        QVERIFY(!again.made);
        QCOMPARE(again.identity->publicKey(), first.identity->publicKey());
    }
    QCOMPARE(contentsOf(store.filePath()), written);
    // Another folder, another identity.
    const IdentityStore::Loaded elsewhere = IdentityStore(home.filePath(QStringLiteral("other"))).loadOrMake();
    QVERIFY(elsewhere.identity);
    QVERIFY(elsewhere.identity->publicKey() != first.identity->publicKey());
}

// The rows hold only a name for each kind of damage. The bytes depend on an identity made afresh
// in the test, so the damage itself is worked out there.
void PrivateIdentityTest::aDamagedIdentityIsRefusedAndLeftAsItIs_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addRow("empty") << "empty";
    QTest::addRow("heading changed") << "heading";
    QTest::addRow("a character of the secret changed") << "secret";
    QTest::addRow("a character of the public key changed") << "public";
    QTest::addRow("the public line missing") << "no public";
    QTest::addRow("a line more") << "extra line";
    QTest::addRow("the secret not Base64") << "not base64";
    QTest::addRow("the secret one byte short") << "short secret";
    QTest::addRow("cut in the middle") << "cut";
    // This one is within the permitted size, so it has to be refused for its contents; the next
    // two rows go over the limit.
    QTest::addRow("at the size limit, of spaces") << "at limit";
    QTest::addRow("one byte past the size limit") << "past limit";
    QTest::addRow("a megabyte") << "far past limit";
}

void PrivateIdentityTest::aDamagedIdentityIsRefusedAndLeftAsItIs()
{
    QFETCH(QString, damage);
    QTemporaryDir folder;
    const IdentityStore store(folder.path());
    QVERIFY(store.loadOrMake().identity);
    QByteArray bytes = contentsOf(store.filePath());
    // Both labels are seven characters long with their space, so adding 7 gives the place of the
    // first Base64 character. Going back 7 from publicAt finds the start of the public line, which
    // is where the "no public" case cuts.
    const qsizetype secretAt = bytes.indexOf("secret ") + 7;
    const qsizetype publicAt = bytes.indexOf("public ") + 7;
    // An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change and the
    // text stays valid Base64 of the same length. What gives the damage away is that the secret
    // and the public key no longer belong together.
    auto swapCharacter = [&](qsizetype at) { bytes[at] = bytes[at] == 'A' ? 'B' : 'A'; };
    // A name that no branch knows would leave the bytes good, and the test would then fail because
    // an identity is loaded. The short secret is decoded, cut by a byte and encoded again, so that
    // only its length is wrong: 31 and 32 bytes both take 44 Base64 characters, and the length
    // shows only after decoding.
    if (damage == QLatin1String("empty"))
        bytes.clear();
    else if (damage == QLatin1String("heading"))
        bytes.replace("identity", "identitz");
    else if (damage == QLatin1String("secret"))
        swapCharacter(secretAt + 5);
    else if (damage == QLatin1String("public"))
        swapCharacter(publicAt + 5);
    else if (damage == QLatin1String("no public"))
        bytes.truncate(publicAt - 7);
    else if (damage == QLatin1String("extra line"))
        bytes.append("more\n");
    else if (damage == QLatin1String("not base64"))
        bytes[secretAt + 3] = '*';
    else if (damage == QLatin1String("short secret"))
        bytes.replace(secretAt, bytes.indexOf('\n', secretAt) - secretAt,
                      QByteArray::fromBase64(bytes.mid(secretAt, bytes.indexOf('\n', secretAt) - secretAt)).chopped(1).toBase64());
    else if (damage == QLatin1String("cut"))
        bytes.truncate(bytes.size() / 2);
    else if (damage == QLatin1String("at limit"))
        bytes = QByteArray(IdentityStore::MaxFileBytes, ' ');
    else if (damage == QLatin1String("past limit"))
        bytes = QByteArray(IdentityStore::MaxFileBytes + 1, ' ');
    else if (damage == QLatin1String("far past limit"))
        bytes = QByteArray(1024 * 1024, 'A');
    // The mode is the one the store itself uses, so a refusal can only be about the contents.
    QVERIFY(writeWithMode(store.filePath(), bytes, 0600));
    // Tried twice, because the first refusal must not leave anything behind that lets the next
    // start make a new identity.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const IdentityStore::Loaded loaded = store.loadOrMake();
        QVERIFY(!loaded.identity);
        QVERIFY(!loaded.made);
        QVERIFY2(loaded.error.contains(QLatin1String("damaged")), qPrintable(loaded.error));
        QVERIFY2(loaded.error.contains(QDir::toNativeSeparators(store.filePath())), qPrintable(loaded.error));
        // Never silently replaced: a peer who remembered this copy would meet a stranger.
        QCOMPARE(contentsOf(store.filePath()), bytes);
    }
}

// Any permission bit for the group or for others is enough for a refusal, even one that does not
// allow reading: 0640 & 077 is 040 and 0601 & 077 is 01, while 0600 and 0400 give 0. The owner's
// own bits may be fewer than usual.
void PrivateIdentityTest::aFileOthersCanReachIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("reason"); // empty: read
    const QString others = QStringLiteral("can be read or changed by other users");
    QTest::addRow("0600: the owner's alone") << 0600 << false << false << QString();
    QTest::addRow("0400: read-only, the owner's") << 0400 << false << false << QString();
    QTest::addRow("0640: the group reads") << 0640 << false << false << others;
    QTest::addRow("0620: the group writes") << 0620 << false << false << others;
    QTest::addRow("0604: everybody reads") << 0604 << false << false << others;
    QTest::addRow("0644") << 0644 << false << false << others;
    QTest::addRow("0601: everybody may run it") << 0601 << false << false << others;
    QTest::addRow("another user's") << 0600 << true << false << QStringLiteral("belongs to another user");
    QTest::addRow("a link to a good file") << 0600 << false << true << QStringLiteral("is a link");
}

// The identity file and the peers file are brought into the same state, one after the other, and
// then read by new calls. An empty reason means both must be read as usual; otherwise both errors
// must contain the reason and both files must keep their bytes.
void PrivateIdentityTest::aFileOthersCanReachIsRefused()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, link);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    // The store gets a folder of its own inside the temporary one, so that the real files behind
    // the links can lie outside it.
    const IdentityStore store(folder.filePath(QStringLiteral("a")));
    const IdentityStore::Loaded made = store.loadOrMake();
    QVERIFY(made.identity);
    if (link) {
        const QString real = folder.filePath(QStringLiteral("real"));
        // The file is moved and a link put in its place. What the link leads to is still a good
        // identity with the right mode, so the link alone is the reason for the refusal.
        QVERIFY(QFile::rename(store.filePath(), real));
        QVERIFY(QFile::link(real, store.filePath()));
    }
    // chmod follows a link, so in the link row it acts on the file behind it and the link stays a
    // link.
    QVERIFY(::chmod(QFile::encodeName(store.filePath()).constData(), mode_t(mode)) == 0 || link);
    // An ordinary user may not give files away, so the row is skipped there. Where it succeeds,
    // the test runs as the superuser, who can still read the file for the comparisons below.
    if (otherOwner && ::chown(QFile::encodeName(store.filePath()).constData(), 65534, 65534) != 0)
        QSKIP("only the superuser can give a file to another user here");
    const QByteArray before = contentsOf(store.filePath());
    // The same rules for both files.
    const QString peersPath = folder.filePath(QStringLiteral("a/peers.json"));
    // The peer is remembered while its file is still in order. Changing the mode, owner or path
    // comes after, since otherwise this write would be refused itself.
    RememberedPeers peers(peersPath);
    QVERIFY(peers.remember(keyOf('\x01'), QStringLiteral("Ann"), QString()).isEmpty());
    const QByteArray peersBefore = contentsOf(peersPath);
    if (link) {
        QFile::rename(peersPath, folder.filePath(QStringLiteral("realpeers")));
        // A link cannot be made over an existing name, so this check also fails if the rename
        // before it did not work.
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("realpeers")), peersPath));
    } else {
        QVERIFY(::chmod(QFile::encodeName(peersPath).constData(), mode_t(mode)) == 0);
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(peersPath).constData(), 65534, 65534) == 0);
    }

    const IdentityStore::Loaded loaded = store.loadOrMake();
    // A second object for the same path: the first still has Ann in memory and would not show
    // whether the file can be read.
    RememberedPeers reread(peersPath);
    const QString peersError = reread.load();
    if (reason.isEmpty()) {
        QVERIFY2(loaded.identity, qPrintable(loaded.error));
        QCOMPARE(loaded.identity->publicKey(), made.identity->publicKey());
        QVERIFY2(peersError.isEmpty(), qPrintable(peersError));
        QCOMPARE(reread.peers().size(), 1);
        return;
    }
    QVERIFY(!loaded.identity);
    QVERIFY2(loaded.error.contains(reason), qPrintable(loaded.error));
    QVERIFY2(peersError.contains(reason), qPrintable(peersError));
    // A refused file gives an empty list, so no peer from it is taken for a known one.
    QVERIFY(reread.peers().isEmpty());
    // Nothing is remembered or forgotten over it, and it stays as it was.
    QVERIFY(!reread.remember(keyOf('\x02'), QStringLiteral("Bob"), QString()).isEmpty());
    QVERIFY(!reread.forget(keyOf('\x01')).isEmpty());
    QCOMPARE(contentsOf(store.filePath()), before);
    QCOMPARE(contentsOf(peersPath), peersBefore);
}

// The path leads through an ordinary file, which no user can create anything under. Taking away
// write permission would not do as well, since it does not stop the superuser.
void PrivateIdentityTest::aFileThatCannotBeWrittenSaysSo()
{
    QTemporaryDir folder;
    // The place of the folder is a file: neither can be made.
    const QString blocked = folder.filePath(QStringLiteral("blocked"));
    QVERIFY(writeWithMode(blocked, "x", 0600));
    const IdentityStore::Loaded loaded = IdentityStore(blocked + QStringLiteral("/inside")).loadOrMake();
    QVERIFY(!loaded.identity);
    QVERIFY2(loaded.error.contains(QLatin1String("could not")), qPrintable(loaded.error));
    RememberedPeers peers(blocked + QStringLiteral("/inside/peers.json"));
    QVERIFY(!peers.remember(keyOf('\x01'), QStringLiteral("Ann"), QString()).isEmpty());
    // The list in memory follows the file: a peer that could not be written must not look
    // remembered until the program ends.
    QVERIFY(peers.peers().isEmpty());
}

// Two windows of one user come to their first private conversation together: one identity is
// made, and both use it (the other, made and then replaced, was lost without a word before).
void PrivateIdentityTest::twoCopiesStartingTogetherMakeOneIdentity()
{
    // The race is a matter of a few milliseconds: several rounds make it all but certain.
    for (int round = 0; round < 8; ++round) {
        // A new folder each round. In a used one the identity would already exist, and both copies
        // would just read it with nothing to race for.
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("data"));
        const QStringList said = runTogether({{QStringLiteral("identity"), folder}, {QStringLiteral("identity"), folder}});
        QCOMPARE(said.size(), 2);
        // Each copy prints the public key it ended up with as Base64, or a line beginning with
        // "error". The check for an empty answer comes first because two silent copies would also
        // agree with each other.
        QVERIFY2(!said[0].isEmpty() && !said[0].startsWith(QLatin1String("error")), qPrintable(said[0]));
        QCOMPARE(said[1], said[0]);
        // A third reader, in this process, must find the identity already made and the same as the
        // one both copies reported. This rules out that they agreed on a key which the file does
        // not hold.
        const IdentityStore::Loaded kept = IdentityStore(folder).loadOrMake();
        QVERIFY(kept.identity && !kept.made);
        QCOMPARE(QString::fromLatin1(kept.identity->publicKey().toBase64()), said[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// Remembered peers

void PrivateIdentityTest::aLookupSaysWhoThePeerIs_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("kind");
    // For a verified peer this is the name the key is remembered under. For a changed key it is
    // the name that belongs to the address, which is whom the caller expected to reach.
    QTest::addColumn<QString>("name");
    // Filled only when the key that answered belongs to another remembered peer: Bob answering at
    // Ann's address gives "Ann" as the name and "Bob" here. A stranger there leaves it empty.
    QTest::addColumn<QString>("answeredName");
    // Remembered: Ann (key 1) at 203.0.113.5, Bob (key 2) at no address (he called), Cy (key 4) at host.example.
    QTest::addRow("Ann where she was verified") << keyOf('\x01') << "203.0.113.5" << int(Kind::Verified) << "Ann" << "";
    // The key decides, and nobody else is remembered at this address, so a peer who has moved is
    // still verified.
    QTest::addRow("Ann elsewhere") << keyOf('\x01') << "198.51.100.7" << int(Kind::Verified) << "Ann" << "";
    QTest::addRow("Ann, no address") << keyOf('\x01') << "" << int(Kind::Verified) << "Ann" << "";
    // Remembered under another name is still not the identity verified at this address.
    QTest::addRow("Bob at Ann's address") << keyOf('\x02') << "203.0.113.5" << int(Kind::KeyChanged) << "Ann" << "Bob";
    QTest::addRow("Cy at Ann's address") << keyOf('\x04') << "203.0.113.5" << int(Kind::KeyChanged) << "Ann" << "Cy";
    QTest::addRow("Bob calling") << keyOf('\x02') << "" << int(Kind::Verified) << "Bob" << "";
    QTest::addRow("a stranger at Ann's address") << keyOf('\x03') << "203.0.113.5" << int(Kind::KeyChanged) << "Ann" << "";
    // Cy was remembered at "host.example". Host names do not depend on case, so the other spelling
    // must still find him and report the changed key.
    QTest::addRow("a stranger at Ann's host name, other case") << keyOf('\x03') << "HOST.example" << int(Kind::KeyChanged)
                                                               << "Cy" << "";
    // Unknown needs both to fail: the key is not in the list, and the address belongs to nobody in
    // it.
    QTest::addRow("a stranger elsewhere") << keyOf('\x03') << "198.51.100.7" << int(Kind::Unknown) << "" << "";
    QTest::addRow("a stranger, no address") << keyOf('\x03') << "" << int(Kind::Unknown) << "" << "";
}

void PrivateIdentityTest::aLookupSaysWhoThePeerIs()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, address);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, answeredName);
    QTemporaryDir folder;
    RememberedPeers peers(folder.filePath(QStringLiteral("peers.json")));
    // A file that does not exist yet is no error: load() gives an empty text, its sign of success,
    // and an empty list. remember() and forget() report in the same way.
    QCOMPARE(peers.load(), QString());
    QCOMPARE(peers.remember(keyOf('\x01'), QStringLiteral("Ann"), QStringLiteral("203.0.113.5")), QString());
    QCOMPARE(peers.remember(keyOf('\x02'), QStringLiteral("Bob"), QString()), QString());
    QCOMPARE(peers.remember(keyOf('\x04'), QStringLiteral("Cy"), QStringLiteral("host.example")), QString());
    // Read back from the file, as at the next start.
    RememberedPeers reread(peers.filePath());
    QCOMPARE(reread.load(), QString());
    const RememberedPeers::Lookup lookup = reread.lookup(key, address);
    QCOMPARE(int(lookup.kind), kind);
    QCOMPARE(lookup.name, name);
    QCOMPARE(lookup.answeredName, answeredName);
}

void PrivateIdentityTest::rememberedPeersAreKeptAndForgotten()
{
    QTemporaryDir folder;
    // The folder "data" does not exist yet, so the first remember() has to create it along with
    // the file.
    const QString path = folder.filePath(QStringLiteral("data/peers.json"));
    RememberedPeers peers(path);
    QCOMPARE(peers.load(), QString());
    QVERIFY(peers.peers().isEmpty());
    QVERIFY(!QFile::exists(path)); // nothing written until something is remembered
    QCOMPARE(peers.remember(keyOf('\x01'), QStringLiteral("  Ann  "), QStringLiteral("203.0.113.5")), QString());
    QCOMPARE(peers.remember(keyOf('\x02'), QStringLiteral("Zoë 日本"), QString()), QString());
    QCOMPARE(modeOf(path), 0600);
    // Renamed where verified again; the address stays when the new one is unknown.
    QCOMPARE(peers.remember(keyOf('\x01'), QStringLiteral("Ann at work"), QString()), QString());
    // An address verified with another identity now belongs to that one.
    QCOMPARE(peers.remember(keyOf('\x03'), QStringLiteral("Cy"), QStringLiteral("203.0.113.5")), QString());
    // Ann keeps her first place though she was renamed later, so the order is that of first
    // remembering. Her address was kept through the renaming and then passed to Cy, which leaves
    // hers empty: an address belongs to one peer at a time.
    const QList<RememberedPeers::Peer> expected{{keyOf('\x01'), QStringLiteral("Ann at work"), QString()},
                                                {keyOf('\x02'), QStringLiteral("Zoë 日本"), QString()},
                                                {keyOf('\x03'), QStringLiteral("Cy"), QStringLiteral("203.0.113.5")}};
    QCOMPARE(peers.peers(), expected);
    RememberedPeers reread(path);
    QCOMPARE(reread.load(), QString());
    QCOMPARE(reread.peers(), expected);
    QCOMPARE(reread.forget(keyOf('\x02')), QString());
    QCOMPARE(reread.forget(keyOf('\x09')), QString()); // not there: nothing changes
    RememberedPeers third(path);
    QCOMPARE(third.load(), QString());
    // Bob's entry is gone and the other two are unchanged and in their old order. The second
    // forget(), for a key not in the list, took nothing away.
    QCOMPARE(third.peers(), QList<RememberedPeers::Peer>({expected[0], expected[2]}));
    QCOMPARE(int(third.lookup(keyOf('\x02'), QString()).kind), int(Kind::Unknown));
    // A wrong key or name is refused, and the file does not change.
    const QByteArray before = contentsOf(path);
    // Three refusals, each for one wrong part: a key one byte short, a name with nothing left
    // after cleaning, and an address with a line break in it. The other parts are good each time.
    QVERIFY(!third.remember(keyOf('\x05').chopped(1), QStringLiteral("Dee"), QString()).isEmpty());
    QVERIFY(!third.remember(keyOf('\x05'), QStringLiteral("\n"), QString()).isEmpty());
    QVERIFY(!third.remember(keyOf('\x05'), QStringLiteral("Dee"), QStringLiteral("a\nb")).isEmpty());
    QCOMPARE(contentsOf(path), before);
}

void PrivateIdentityTest::twoCopiesNeverUndoEachOther_data()
{
    // Each copy read the list (as its conversation began) before the other wrote it.
    QTest::addColumn<QList<QStringList>>("steps"); // after the folder: what each copy does
    QTest::addColumn<QStringList>("before");       // names remembered before, keys 1, 2, 3 ...
    QTest::addColumn<QStringList>("after");
    using Steps = QList<QStringList>;
    // If a copy wrote back the list it had read at its start, the later one would undo the
    // earlier: Ann and Eve would be left and Dee lost. Each has to bring in the other's change
    // before it writes.
    QTest::addRow("both remember") << Steps{{"remember", "4", "Dee"}, {"remember", "5", "Eve"}} << QStringList{"Ann"}
                                   << QStringList{"Ann", "Dee", "Eve"};
    QTest::addRow("one remembers, one forgets") << Steps{{"remember", "4", "Dee"}, {"forget", "1"}}
                                                << QStringList{"Ann", "Bob"} << QStringList{"Bob", "Dee"};
    QTest::addRow("both forget") << Steps{{"forget", "1"}, {"forget", "2"}} << QStringList{"Ann", "Bob", "Cy"}
                                 << QStringList{"Cy"};
    // Each copy renames a different peer. Here a stale list would not lose an entry but would
    // quietly bring back an old name.
    QTest::addRow("both rename one") << Steps{{"remember", "1", "Ann A"}, {"remember", "2", "Bob B"}}
                                     << QStringList{"Ann", "Bob"} << QStringList{"Ann A", "Bob B"};
}

void PrivateIdentityTest::twoCopiesNeverUndoEachOther()
{
    QFETCH(QList<QStringList>, steps);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("peers.json"));
    RememberedPeers peers(path);
    // Keys are counted from 1, so the first name gets keyOf('\x01'). The numbers in the steps
    // refer to these keys.
    for (qsizetype i = 0; i < before.size(); ++i)
        QCOMPARE(peers.remember(keyOf(char(i + 1)), before[i], QString()), QString());
    QList<QStringList> commands;
    // Each step is taken as a copy, so the fetched row stays as it is. The folder goes in second:
    // {"remember", "4", "Dee"} becomes {"remember", folder, "4", "Dee"}.
    for (QStringList step : steps) {
        step.insert(1, folder.path());
        commands << step;
    }
    const QStringList said = runTogether(commands);
    // A copy prints nothing when its step succeeds, so two empty strings are expected. The empty
    // list that runTogether() gives when a copy does not come up is not equal to that.
    QCOMPARE(said, QStringList(steps.size(), QString()));
    RememberedPeers reread(path);
    QCOMPARE(reread.load(), QString());
    QStringList names;
    for (const RememberedPeers::Peer &peer : reread.peers())
        names << peer.name;
    // Which copy writes first is left to chance, and so is the order of new entries in the file.
    // The expected names are listed in sorted order to match.
    names.sort();
    QCOMPARE(names, after);
}

void PrivateIdentityTest::namesAreOneShortLine_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept"); // empty: refused
    const QString limit(RememberedPeers::MaxNameCharacters, QLatin1Char('n'));
    QTest::addRow("a name") << "Ann" << "Ann";
    // Spaces at the ends are dropped and a run of them inside becomes one.
    QTest::addRow("spaces around and inside") << "  Ann   Lee " << "Ann Lee";
    QTest::addRow("a line break") << "Ann\nLee" << "Ann Lee";
    QTest::addRow("a paragraph separator") << "Ann\u2029Lee" << "Ann Lee";
    // A control character at the end leaves nothing behind, not even a space.
    QTest::addRow("a control character") << QStringLiteral("Ann\x01") << "Ann";
    QTest::addRow("nothing") << "" << "";
    QTest::addRow("only spaces and tabs") << " \t " << "";
    QTest::addRow("at the length limit") << limit << limit;
    // A name that is too long is refused as a whole. It is not cut, so nobody is remembered under
    // a name that was not typed.
    QTest::addRow("one past the length limit") << limit + QLatin1Char('n') << "";
    QTest::addRow("far past the length limit") << limit.repeated(100) << "";
}

void PrivateIdentityTest::namesAreOneShortLine()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(RememberedPeers::cleanName(typed), kept);
}

void PrivateIdentityTest::theNumberOfPeersIsBounded_data()
{
    QTest::addColumn<int>("count");
    QTest::addRow("at the limit") << int(RememberedPeers::MaxPeers);
    QTest::addRow("one past the limit") << int(RememberedPeers::MaxPeers + 1);
    QTest::addRow("far past the limit") << int(RememberedPeers::MaxPeers * 5);
}

// A list longer than this program keeps (by hand, or another version) is no damage: every peer in
// it is still recognised and can be forgotten; only a new one cannot be added.
void PrivateIdentityTest::theNumberOfPeersIsBounded()
{
    QFETCH(int, count);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("peers.json"));
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        // The index goes into the first two bytes, low byte first, and the rest stay zero: peer
        // 300 has 0x2C and 0x01. The keys are therefore distinct for as long as the count fits in
        // 16 bits, and none can equal keyOf('\x7F'), used below as the newcomer.
        QByteArray key(PrivateIdentity::PublicKeyBytes, '\0');
        key[0] = char(i & 0xFF);
        key[1] = char(i >> 8);
        entries.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
                                   {QStringLiteral("name"), QStringLiteral("Peer %1").arg(i)},
                                   {QStringLiteral("address"), QStringLiteral("10.0.%1.%2").arg(i >> 8).arg(i & 0xFF)}});
    }
    // The file is put together here because remember() would stop at the limit and could never
    // produce the longer lists.
    const QByteArray file = QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("Confabo 121 remembered peers")},
                                                      {QStringLiteral("version"), 1},
                                                      {QStringLiteral("peers"), entries}})
                                .toJson();
    // Even the longest list has to stay within the size limit, or load() would refuse the file for
    // its size and the limit on the number would not be tested.
    QVERIFY(file.size() <= RememberedPeers::MaxFileBytes);
    QVERIFY(writeWithMode(path, file, 0600));
    RememberedPeers peers(path);
    const QString said = peers.load();
    const int over = count - int(RememberedPeers::MaxPeers);
    if (over <= 0) {
        QCOMPARE(said, QString());
    } else {
        // What is wrong, and what to do; not "damaged".
        QVERIFY2(said.contains(QStringLiteral("%1, more than the %2").arg(count).arg(RememberedPeers::MaxPeers)), qPrintable(said));
        // One more than the surplus has to go before there is room. With one peer too many,
        // forgetting one only brings the list down to the limit, and forgetting a second frees a
        // place.
        QVERIFY2(said.contains(QStringLiteral("until %1 of them are forgotten").arg(over + 1)), qPrintable(said));
        QVERIFY(!said.contains(QLatin1String("damaged")));
        // load() returned a notice, but error() stays empty: the list is in use, and the later
        // calls are not blocked as they are after a damaged file.
        QCOMPARE(peers.error(), QString());
    }
    QCOMPARE(peers.peers().size(), count);
    const QByteArray lastKey = peers.peers().last().key;
    QCOMPARE(int(peers.lookup(lastKey, QString()).kind), int(Kind::Verified));
    QCOMPARE(int(peers.lookup(keyOf('\x7F'), QStringLiteral("10.0.0.0")).kind), int(Kind::KeyChanged));
    const QByteArray before = contentsOf(path);
    // Refused in the first row as well, since a list exactly at the limit has no free place.
    QVERIFY(peers.remember(keyOf('\x7F'), QStringLiteral("One more"), QString()).contains(QLatin1String("At most")));
    QCOMPARE(contentsOf(path), before);
    // Renaming one already there still works, and so does forgetting: nobody else is lost.
    QCOMPARE(peers.remember(peers.peers().first().key, QStringLiteral("Renamed"), QString()), QString());
    QCOMPARE(peers.forget(lastKey), QString());
    RememberedPeers reread(path);
    // The result is not checked, because the longest list is still over the limit after one peer
    // is forgotten and gives its notice again.
    reread.load();
    QCOMPARE(reread.peers().size(), count - 1);
    QCOMPARE(reread.peers().first().name, QStringLiteral("Renamed"));
    QCOMPARE(int(reread.lookup(lastKey, QString()).kind), int(Kind::Unknown));
}

void PrivateIdentityTest::aDamagedPeersFileIsNeverReplaced_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The beginning of a valid file, with the list still open. Rows add an entry and the closing
    // "]}", so only the part named in the row is wrong; by itself it is the "cut short" case.
    const QByteArray good = R"({"format": "Confabo 121 remembered peers", "version": 1, "peers": [)";
    const QByteArray key = keyOf('\x01').toBase64();
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("not JSON") << QByteArray("peers: Ann");
    QTest::addRow("cut short") << good;
    QTest::addRow("another format") << QByteArray(R"({"format": "x", "version": 1, "peers": []})");
    QTest::addRow("another version") << QByteArray(R"({"format": "Confabo 121 remembered peers", "version": 2, "peers": []})");
    // "AAAA" is valid Base64 but decodes to just three bytes, so the length is what is wrong here.
    QTest::addRow("a key too short") << good + R"({"key": "AAAA", "name": "Ann", "address": ""}]})";
    QTest::addRow("a key not Base64") << good + R"({"key": "*", "name": "Ann", "address": ""}]})";
    // In a raw string \n stays a backslash and an n. JSON turns it into a line break only when
    // parsed, so the text is valid JSON and the name itself has to be refused.
    QTest::addRow("a name on two lines") << good + R"({"key": ")" + key + R"(", "name": "A\nB", "address": ""}]})";
    QTest::addRow("an empty name") << good + R"({"key": ")" + key + R"(", "name": "", "address": ""}]})";
    QTest::addRow("a number for a name") << good + R"({"key": ")" + key + R"(", "name": 7, "address": ""}]})";
    QTest::addRow("no address") << good + R"({"key": ")" + key + R"(", "name": "Ann"}]})";
    // The names differ, so keeping either entry would mean guessing who the key belongs to. The
    // whole file is refused.
    QTest::addRow("the same key twice") << good + R"({"key": ")" + key + R"(", "name": "Ann", "address": ""},)"
                                               + R"({"key": ")" + key + R"(", "name": "Bob", "address": ""}]})";
    QTest::addRow("one byte past the size limit") << QByteArray(RememberedPeers::MaxFileBytes + 1, ' ');
}

// The bad file must survive every way of using the list: load(), then remember() and forget() on
// the object that failed to load, then remember() on one that never loaded. A write from any of
// them would replace whatever could still be rescued by hand.
void PrivateIdentityTest::aDamagedPeersFileIsNeverReplaced()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("peers.json"));
    QVERIFY(writeWithMode(path, bytes, 0600));
    RememberedPeers peers(path);
    const QString error = peers.load();
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    QVERIFY(peers.peers().isEmpty());
    QCOMPARE(int(peers.lookup(keyOf('\x01'), QString()).kind), int(Kind::Unknown));
    // The same text as from load(), so a person who tries to remember a peer is told which file is
    // in the way.
    QCOMPARE(peers.remember(keyOf('\x01'), QStringLiteral("Ann"), QString()), error);
    QCOMPARE(peers.forget(keyOf('\x01')), error);
    QCOMPARE(contentsOf(path), bytes);
    // A list that has not been read yet reads before it writes, and so refuses too.
    RememberedPeers unread(path);
    QVERIFY(!unread.remember(keyOf('\x02'), QStringLiteral("Bob"), QString()).isEmpty());
    QCOMPARE(contentsOf(path), bytes);
}

// Creates a QCoreApplication without any GUI, which the helper processes and applicationDirPath()
// need. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(PrivateIdentityTest)
#include "tst_privateidentity.moc"
