// Joining the pieces of a line that TCP delivered in several reads, with a clock the test moves.
#include "lineassembler.h"
#include "linecipher.h"

#include <QTest>

namespace {

using Shown = LineAssembler::Shown;

// Two stand-ins for connections: only their identity matters.
int FirstConnection;
int SecondConnection;
const void *const first = &FirstConnection;
const void *const second = &SecondConnection;

QByteArray lineOfLength(int length)
{
    QByteArray line = "Bob: ";
    for (int i = 0; line.size() < length; ++i)
        line.append(char('a' + i % 26));
    return line.left(length);
}

QByteArray plainOf(const QList<Shown> &shown)
{
    return shown.isEmpty() ? QByteArray() : shown.last().plain;
}

} // namespace

class LineAssemblerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSplitLineIsShownWholeInPlace_data();
    void aSplitLineIsShownWholeInPlace();
    void linesFarApartStartAfresh_data();
    void linesFarApartStartAfresh();
    void aLineBetweenThePartsKeepsThePositions_data();
    void aLineBetweenThePartsKeepsThePositions();
    void anotherConnectionStartsAfresh();
    void afterAResetEveryConnectionStartsAfresh();
    void aLineIsContinuedUpToTheLimitOnly();
    void aLongReadBecomesLinesOfTheLimit();
    void anEmptyReadShowsAnEmptyLineOnlyWhenItStartsOne();

private:
    qint64 m_now = 0;
    LineAssembler assembler() { return LineAssembler([this] { return m_now; }); }
};

void LineAssemblerTest::aSplitLineIsShownWholeInPlace_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("split");
    QTest::addColumn<int>("gapMs");
    for (const int gap : {0, 1, 5, 30}) {
        QTest::addRow("odd split, %d ms", gap) << 41 << 17 << gap;
        QTest::addRow("even split, %d ms", gap) << 41 << 20 << gap;
        QTest::addRow("even line, odd split, %d ms", gap) << 40 << 1 << gap;
    }
    QTest::addRow("at the edge of the window")
        << 41 << 17 << int(LineAssembler::ContinuationWindowMs);
}

// The first part shows at once; the rest turns it into the whole line, on the same line.
void LineAssemblerTest::aSplitLineIsShownWholeInPlace()
{
    QFETCH(int, length);
    QFETCH(int, split);
    QFETCH(int, gapMs);
    const QByteArray plain = lineOfLength(length);
    const QByteArray wire = EncipherText(plain);
    LineAssembler lines = assembler();

    m_now = 5000;
    const QList<Shown> firstPart = lines.receive(first, wire.left(split), false);
    QCOMPARE(firstPart.size(), 1);
    QVERIFY(!firstPart.first().replacesLastLine);
    QCOMPARE(firstPart.first().plain, plain.left(split));

    m_now += gapMs;
    const QList<Shown> rest = lines.receive(first, wire.mid(split), true);
    QCOMPARE(rest.size(), 1);
    QVERIFY(rest.first().replacesLastLine);
    QCOMPARE(rest.first().plain, plain);
}

void LineAssemblerTest::linesFarApartStartAfresh_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::newRow("just past the window") << int(LineAssembler::ContinuationWindowMs + 1);
    QTest::newRow("a second apart") << 1000;
}

// Two lines of a person are two lines, each deciphered from position 1, also after an odd one.
void LineAssemblerTest::linesFarApartStartAfresh()
{
    QFETCH(int, gapMs);
    const QByteArray one = lineOfLength(13);
    const QByteArray two = lineOfLength(20);
    LineAssembler lines = assembler();
    m_now = 100;
    QCOMPARE(plainOf(lines.receive(first, EncipherText(one), false)), one);
    m_now += gapMs;
    const QList<Shown> shown = lines.receive(first, EncipherText(two), true);
    QCOMPARE(shown.size(), 1);
    QVERIFY(!shown.first().replacesLastLine);
    QCOMPARE(shown.first().plain, two);
}

void LineAssemblerTest::aLineBetweenThePartsKeepsThePositions_data()
{
    QTest::addColumn<int>("split");
    QTest::newRow("odd split") << 7;
    QTest::newRow("even split") << 8;
}

// A note or an own line came below the first part: the rest is a new line, but still deciphered
// at the positions it had on the wire.
void LineAssemblerTest::aLineBetweenThePartsKeepsThePositions()
{
    QFETCH(int, split);
    const QByteArray plain = lineOfLength(31);
    const QByteArray wire = EncipherText(plain);
    LineAssembler lines = assembler();
    QCOMPARE(plainOf(lines.receive(first, wire.left(split), false)), plain.left(split));
    m_now += 3;
    const QList<Shown> rest = lines.receive(first, wire.mid(split), false);
    QCOMPARE(rest.size(), 1);
    QVERIFY(!rest.first().replacesLastLine);
    QCOMPARE(rest.first().plain, plain.mid(split));

    // A third part continues that new line.
    const QByteArray more = EncipherText(lineOfLength(31) + lineOfLength(31)).mid(31);
    m_now += 3;
    const QList<Shown> third = lines.receive(first, more, true);
    QCOMPARE(third.size(), 1);
    QVERIFY(third.first().replacesLastLine);
    QCOMPARE(third.first().plain, plain.mid(split) + lineOfLength(31));
}

void LineAssemblerTest::anotherConnectionStartsAfresh()
{
    const QByteArray plain = lineOfLength(15);
    LineAssembler lines = assembler();
    lines.receive(first, EncipherText(plain).left(7), false);
    const QList<Shown> shown = lines.receive(second, EncipherText(plain), true);
    QCOMPARE(shown.size(), 1);
    QVERIFY(!shown.first().replacesLastLine);
    QCOMPARE(shown.first().plain, plain);
}

// A connection that ended may be followed by a new one at the same address.
void LineAssemblerTest::afterAResetEveryConnectionStartsAfresh()
{
    const QByteArray plain = lineOfLength(15);
    LineAssembler lines = assembler();
    lines.receive(first, EncipherText(plain).left(7), false);
    lines.reset();
    const QList<Shown> shown = lines.receive(first, EncipherText(plain), true);
    QCOMPARE(shown.size(), 1);
    QVERIFY(!shown.first().replacesLastLine);
    QCOMPARE(shown.first().plain, plain);
}

// A flooding peer never makes a line grow without end: past the limit its bytes start a new line,
// and no byte is lost or deciphered at a wrong position.
void LineAssemblerTest::aLineIsContinuedUpToTheLimitOnly()
{
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    const QByteArray plain = lineOfLength(int(Limit + 101));
    const QByteArray wire = EncipherText(plain);
    LineAssembler lines = assembler();
    QCOMPARE(plainOf(lines.receive(first, wire.left(Limit - 51), false)), plain.left(Limit - 51));
    const QList<Shown> shown = lines.receive(first, wire.mid(Limit - 51), true);
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.at(0).replacesLastLine);
    QCOMPARE(shown.at(0).plain, plain.left(Limit));
    QVERIFY(!shown.at(1).replacesLastLine);
    QCOMPARE(shown.at(1).plain, plain.mid(Limit));
}

void LineAssemblerTest::aLongReadBecomesLinesOfTheLimit()
{
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    const QByteArray plain = lineOfLength(int(2 * Limit + 3));
    LineAssembler lines = assembler();
    const QList<Shown> shown = lines.receive(first, EncipherText(plain), false);
    QCOMPARE(shown.size(), 3);
    QByteArray joined;
    for (const Shown &line : shown) {
        QVERIFY(!line.replacesLastLine);
        QVERIFY(line.plain.size() <= Limit);
        joined += line.plain;
    }
    QCOMPARE(joined, plain);
}

void LineAssemblerTest::anEmptyReadShowsAnEmptyLineOnlyWhenItStartsOne()
{
    LineAssembler lines = assembler();
    const QList<Shown> empty = lines.receive(first, {}, false);
    QCOMPARE(empty.size(), 1);
    QVERIFY(!empty.first().replacesLastLine);
    QCOMPARE(empty.first().plain, QByteArray());
    m_now += 1;
    QVERIFY(lines.receive(first, {}, true).isEmpty());
    // The empty line is the line in progress: what comes next is shown on it.
    m_now += 1;
    const QList<Shown> shown = lines.receive(first, EncipherText("Bob: hi"), true);
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.first().replacesLastLine);
    QCOMPARE(shown.first().plain, QByteArray("Bob: hi"));
}

QTEST_GUILESS_MAIN(LineAssemblerTest)
#include "tst_lineassembler.moc"
