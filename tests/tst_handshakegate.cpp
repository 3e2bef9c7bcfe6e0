// The host's pace of private handshakes: one at a time, a second apart.
#include "handshakegate.h"

#include <QTest>

class HandshakeGateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handshakesBeginASecondApart_data();
    void handshakesBeginASecondApart();
    void oneAtATime();
    void aRelayGetsAHandfulOfTriesPerWait();
};

void HandshakeGateTest::handshakesBeginASecondApart_data()
{
    QTest::addColumn<qint64>("askedAfter"); // ms after the previous one began, which has ended
    QTest::addColumn<qint64>("beginsAfter");
    const qint64 gap = HandshakeGate::GapMs;
    QTest::addRow("at once") << qint64(0) << gap;
    QTest::addRow("just before the gap") << gap - 1 << gap;
    QTest::addRow("at the gap") << gap << gap;
    QTest::addRow("just past the gap") << gap + 1 << gap + 1;
    QTest::addRow("an hour later") << qint64(3'600'000) << qint64(3'600'000);
}

void HandshakeGateTest::handshakesBeginASecondApart()
{
    QFETCH(qint64, askedAfter);
    QFETCH(qint64, beginsAfter);
    HandshakeGate gate;
    const qint64 start = 5'000'000;
    QCOMPARE(gate.startAt(start), start); // the first at once
    gate.started(start);
    gate.finished();
    QCOMPARE(gate.startAt(start + askedAfter), start + beginsAfter);
}

void HandshakeGateTest::oneAtATime()
{
    HandshakeGate gate;
    gate.started(0);
    QVERIFY(gate.underWay());
    QCOMPARE(gate.startAt(60'000), HandshakeGate::NoStart);
    gate.finished();
    QCOMPARE(gate.startAt(60'000), qint64(60'000));
}

void HandshakeGateTest::aRelayGetsAHandfulOfTriesPerWait()
{
    // A relay that begins a handshake whenever it may and drops it at once, for the ten seconds a
    // caller waits.
    HandshakeGate gate;
    int tries = 0;
    for (qint64 now = 0; now <= 10'000;) {
        now = gate.startAt(now);
        if (now > 10'000)
            break;
        gate.started(now);
        gate.finished();
        ++tries;
    }
    QCOMPARE(tries, 11);
}

QTEST_GUILESS_MAIN(HandshakeGateTest)
#include "tst_handshakegate.moc"
