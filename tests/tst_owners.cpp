/*
 * Checks that a descriptor is closed when its UniqueFd lets go of it and stays open when ownership
 * has moved on, and that a SecretBytes keeps, compares and hands over its bytes. The descriptor
 * tests open /dev/null and ask the system whether the number is still open, so they see the effect
 * and not just the owner's own state. The secret tests compare contents and buffer addresses.
 */
#include "secretbytes.h"
#include "uniquefd.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// The owners of descriptors and secrets: each closes or wipes exactly once, on every way out.
class TestOwners : public QObject
{
    Q_OBJECT

private:
    // F_GETFD fails on a closed number and changes nothing on an open one. The answer concerns the
    // number, so it is meaningful only while no later open has reused it.
    static bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
    static int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

private Q_SLOTS:
    void descriptorClosedOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("goes out of scope") << "scope";
        QTest::newRow("reset to nothing") << "reset";
        QTest::newRow("reset to another") << "reset-other";
        QTest::newRow("moved onto an owner that held one") << "move-assign";
    }
    void descriptorClosedOnEveryWayOut()
    {
        QFETCH(QString, way);
        const int fd = openNull();
        QVERIFY(fd >= 0);
        {
            UniqueFd owner(fd);
            QVERIFY(owner.isValid());
            if (way == "reset") {
                owner.reset();
                QVERIFY(!owner.isValid());
            } else if (way == "reset-other") {
                // The argument is opened before reset() closes fd, so it cannot get the same
                // number.
                owner.reset(openNull());
                QVERIFY(!isOpen(fd));
            } else if (way == "move-assign") {
                UniqueFd other(openNull());
                const int kept = other.get();
                owner = std::move(other);
                QVERIFY(!isOpen(fd));
                QCOMPARE(owner.get(), kept);
                // An owner left holding the number would close it a second time when other goes
                // out of scope.
                QVERIFY(!other.isValid());
            }
        }
        QVERIFY(!isOpen(fd));
    }

    void descriptorMovedOrReleasedStaysOpen()
    {
        const int fd = openNull();
        UniqueFd moved;
        {
            UniqueFd owner(fd);
            moved = std::move(owner);
        }
        QVERIFY(isOpen(fd)); // the moved-from owner closed nothing
        // release() gives up ownership without closing, so the test has to close fd itself.
        const int released = moved.release();
        QCOMPARE(released, fd);
        QVERIFY(!moved.isValid());
        QVERIFY(isOpen(fd));
        ::close(fd);
    }

    void secretHoldsAndComparesItsBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("\x01", 1);
        QTest::newRow("a seed") << QByteArray(32, '\x5a');
        QTest::newRow("past a page") << QByteArray(4097, '\x07');
    }
    void secretHoldsAndComparesItsBytes()
    {
        QFETCH(QByteArray, bytes);
        const SecretBytes secret = SecretBytes::copyOf(bytes);
        // A copy of no bytes is still not null; null is what a moved-from secret becomes.
        QVERIFY(!secret.isNull());
        QCOMPARE(secret.size(), std::size_t(bytes.size()));
        QCOMPARE(secret.view().toByteArray(), bytes);
        QVERIFY(secret == SecretBytes::copyOf(bytes));
        QByteArray other = bytes + 'x';
        QVERIFY(!(secret == SecretBytes::copyOf(other)));
    }

    void secretMovesWithoutACopy()
    {
        SecretBytes secret = SecretBytes::copyOf(QByteArray(32, '\x11'));
        const unsigned char *where = secret.data();
        SecretBytes moved = std::move(secret);
        QCOMPARE(moved.data(), where);
        QVERIFY(secret.isNull());
        QCOMPARE(secret.size(), std::size_t(0));
        secret = std::move(moved);
        QCOMPARE(secret.data(), where);
    }

    void wipeEmptiesOrdinaryMemory()
    {
        QByteArray bytes(64, '\x42');
        const QByteArray shared = bytes; // another owner's copy is left as it was
        // QByteArray copies share one buffer until one of them detaches, so wiping it in place
        // would also clear shared.
        SecretBytes::wipe(bytes);
        QVERIFY(bytes.isEmpty());
        QCOMPARE(shared, QByteArray(64, '\x42'));
    }
};

QTEST_GUILESS_MAIN(TestOwners)
#include "tst_owners.moc"
