// What a window says of its private peer: the code until the codes are compared, a remembered
// identity by its name, a remembered address that answers with another identity, loudly; nothing
// of it from the peer.
#include "peerverification.h"
#include "privateidentity.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

namespace {

using State = PeerVerification::State;

const QString Code = QStringLiteral("4729 1836");
const QString HostAddress = QStringLiteral("203.0.113.5");

} // namespace

class PeerVerificationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void anUnknownPeerShowsTheCode();
    void codesThatMatchAreRememberedAndRecognised_data();
    void codesThatMatchAreRememberedAndRecognised();
    void anotherIdentityAtAVerifiedAddressIsLoud();
    void theCodeNeverGoesOnThePage();
    void aVerifiedAddressWithNoPrivacyIsLoud_data();
    void aVerifiedAddressWithNoPrivacyIsLoud();
    void onlyAMatchedPeerIsRemembered();
    void aDamagedListStillShowsTheCode();

private:
    QTemporaryDir m_folder;
    int m_files = 0;
    QString newFile() { return m_folder.filePath(QStringLiteral("peers%1.json").arg(++m_files)); }
};

void PeerVerificationTest::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
}

void PeerVerificationTest::anUnknownPeerShowsTheCode()
{
    PeerVerification verification(newFile());
    QCOMPARE(verification.state(), State::None);
    QCOMPARE(verification.statusSuffix(), QString());
    const auto peer = PrivateIdentity::generate();
    verification.begin(Code, peer->publicKey(), HostAddress);
    QCOMPARE(verification.state(), State::Unverified);
    QCOMPARE(verification.statusSuffix(), QStringLiteral(" (private, code 4729 1836)"));
    QCOMPARE(verification.securedNote(), PeerVerification::SecuredNote);
    QCOMPARE(verification.keyChangedNote(), QString());
    QCOMPARE(verification.fingerprint(), PrivateIdentity::fingerprint(peer->publicKey()));
    QVERIFY(verification.maySend());
    verification.codesMatch();
    QCOMPARE(verification.statusSuffix(), QStringLiteral(" (private, verified)"));
    verification.end();
    QCOMPARE(verification.state(), State::None);
    QCOMPARE(verification.statusSuffix(), QString());
    QCOMPARE(verification.code(), QString());
}

void PeerVerificationTest::codesThatMatchAreRememberedAndRecognised_data()
{
    QTest::addColumn<QString>("verifiedAt"); // empty: this side hosted
    QTest::addColumn<QString>("laterAt");
    QTest::addRow("joined, then joined at the same address") << HostAddress << HostAddress;
    QTest::addRow("joined, then joined elsewhere") << HostAddress << "198.51.100.7";
    QTest::addRow("hosted, then hosted") << "" << "";
    QTest::addRow("hosted, then joined") << "" << HostAddress;
}

void PeerVerificationTest::codesThatMatchAreRememberedAndRecognised()
{
    QFETCH(QString, verifiedAt);
    QFETCH(QString, laterAt);
    const QString file = newFile();
    const auto peer = PrivateIdentity::generate();
    {
        PeerVerification verification(file);
        verification.begin(Code, peer->publicKey(), verifiedAt);
        verification.codesMatch();
        QCOMPARE(verification.remember(QStringLiteral("  Ann ")), QString());
        QCOMPARE(verification.state(), State::Remembered);
        QCOMPARE(verification.statusSuffix(), QStringLiteral(" (private, verified: Ann)"));
    }
    // At the next start: recognised by the identity alone, no code to read.
    PeerVerification later(file);
    QCOMPARE(later.reloadPeers(), QString());
    later.begin(QStringLiteral("1111 2222"), peer->publicKey(), laterAt);
    QCOMPARE(later.state(), State::Remembered);
    QCOMPARE(later.name(), QStringLiteral("Ann"));
    QCOMPARE(later.statusSuffix(), QStringLiteral(" (private, verified: Ann)"));
    QVERIFY(!later.statusSuffix().contains(QLatin1String("1111")));
    QVERIFY(!later.securedNote().contains(QLatin1String("1111")));
    QVERIFY(later.securedNote().contains(QLatin1String("Ann")));
    QVERIFY(later.maySend());
}

void PeerVerificationTest::anotherIdentityAtAVerifiedAddressIsLoud()
{
    const QString file = newFile();
    const auto ann = PrivateIdentity::generate();
    const auto relay = PrivateIdentity::generate();
    PeerVerification verification(file);
    verification.begin(Code, ann->publicKey(), HostAddress);
    verification.codesMatch();
    QCOMPARE(verification.remember(QStringLiteral("Ann")), QString());
    verification.end();
    // The same host address, another identity: a relay, or Ann's new copy.
    verification.begin(QStringLiteral("5555 6666"), relay->publicKey(), HostAddress);
    QCOMPARE(verification.state(), State::KeyChanged);
    QVERIFY(verification.statusSuffix().contains(QLatin1String("WARNING")));
    QVERIFY(verification.statusSuffix().contains(QLatin1String("Ann")));
    QVERIFY(verification.statusSuffix().contains(QLatin1String("5555 6666")));
    QVERIFY(verification.keyChangedNote().startsWith(QLatin1String("WARNING: this address was verified as Ann")));
    QCOMPARE(verification.answeredName(), QString());
    // Nothing typed and no file goes out until the codes have been compared again.
    QVERIFY(!verification.maySend());
    verification.codesMatch();
    QVERIFY(verification.maySend());
    QCOMPARE(verification.statusSuffix(), QStringLiteral(" (private, verified)"));
    // Remembered anew, the address now belongs to the new identity; the old one is still known.
    QCOMPARE(verification.remember(QStringLiteral("Ann (new computer)")), QString());
    verification.end();
    verification.begin(Code, ann->publicKey(), QString());
    QCOMPARE(verification.state(), State::Remembered);
    QCOMPARE(verification.name(), QStringLiteral("Ann"));
    verification.end();
    verification.begin(Code, relay->publicKey(), HostAddress);
    QCOMPARE(verification.name(), QStringLiteral("Ann (new computer)"));
    // The old identity at the address that now belongs to the new one is not the one verified there.
    verification.end();
    verification.begin(Code, ann->publicKey(), HostAddress);
    QCOMPARE(verification.state(), State::KeyChanged);
    QCOMPARE(verification.name(), QStringLiteral("Ann (new computer)"));
    QCOMPARE(verification.answeredName(), QStringLiteral("Ann"));
    QVERIFY(!verification.maySend());
    // Elsewhere a stranger is just unknown, and says so quietly.
    verification.end();
    verification.begin(Code, PrivateIdentity::generate()->publicKey(), QStringLiteral("198.51.100.7"));
    QCOMPARE(verification.state(), State::Unverified);
}

void PeerVerificationTest::theCodeNeverGoesOnThePage()
{
    // A peer can write any line on the page, the code's note included: the real one points away
    // from the page, to the status bar, where no peer writes.
    PeerVerification verification(newFile());
    verification.begin(Code, PrivateIdentity::generate()->publicKey(), HostAddress);
    QVERIFY(!verification.securedNote().contains(Code));
    QVERIFY(verification.securedNote().contains(QLatin1String("status bar")));
    QVERIFY(verification.statusSuffix().contains(Code));
}

void PeerVerificationTest::aVerifiedAddressWithNoPrivacyIsLoud_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("verified"); // empty: nobody
    QTest::addRow("the verified address") << HostAddress << "Ann";
    QTest::addRow("the verified host name, other case") << "HOST.example" << "Cy";
    QTest::addRow("another address") << "198.51.100.7" << "";
    QTest::addRow("the caller's side (no address)") << "" << "";
}

// A relay that strips private conversations at an address verified before: the session asks who
// was verified there, and the person hears it with that name.
void PeerVerificationTest::aVerifiedAddressWithNoPrivacyIsLoud()
{
    QFETCH(QString, address);
    QFETCH(QString, verified);
    const QString file = newFile();
    PeerVerification verification(file);
    QCOMPARE(verification.reloadPeers(), QString());
    // Another copy remembers them after this one read the list: the question reads it again.
    RememberedPeers peers(file);
    QCOMPARE(peers.remember(PrivateIdentity::generate()->publicKey(), QStringLiteral("Ann"), HostAddress), QString());
    QCOMPARE(peers.remember(PrivateIdentity::generate()->publicKey(), QStringLiteral("Cy"), QStringLiteral("host.example")),
             QString());
    QCOMPARE(verification.verifiedAt(address), verified);
}

void PeerVerificationTest::onlyAMatchedPeerIsRemembered()
{
    const QString file = newFile();
    PeerVerification verification(file);
    QVERIFY(!verification.remember(QStringLiteral("Ann")).isEmpty()); // no conversation
    verification.begin(Code, PrivateIdentity::generate()->publicKey(), HostAddress);
    QVERIFY(!verification.remember(QStringLiteral("Ann")).isEmpty()); // codes not compared
    verification.codesMatch();
    QVERIFY(!verification.remember(QStringLiteral("\n\t")).isEmpty()); // no name
    QCOMPARE(verification.state(), State::CodesMatch);
    QVERIFY(!QFile::exists(file));
}

void PeerVerificationTest::aDamagedListStillShowsTheCode()
{
    const QString file = newFile();
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{ not the list");
        damaged.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    PeerVerification verification(file);
    QVERIFY(verification.reloadPeers().contains(QLatin1String("damaged")));
    verification.begin(Code, PrivateIdentity::generate()->publicKey(), HostAddress);
    QCOMPARE(verification.statusSuffix(), QStringLiteral(" (private, code 4729 1836)"));
    verification.codesMatch();
    QVERIFY(verification.remember(QStringLiteral("Ann")).contains(QLatin1String("damaged")));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{ not the list"));
}

QTEST_GUILESS_MAIN(PeerVerificationTest)
#include "tst_peerverification.moc"
