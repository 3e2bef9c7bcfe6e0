// The line cipher: its contract, its position rules, its tables and the stored notices.
#include "linecipher.h"
#include "notices.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <initializer_list>

namespace {

// The internal character set, written out here independently of the cipher's own arrays.
QByteArray members()
{
    // The 95 printable ASCII characters and the 15 high bytes below make 110 distinct members, the
    // yardstick for IsMember and for what the cipher keeps.
    QByteArray set;
    for (int c = 0x20; c <= 0x7E; ++c)
        set.append(char(c));
    set.append("\x80\xA3\xC4\xC5\xD6\xE0\xE4\xE5\xE7\xE8\xE9\xEC\xF2\xF6\xF9");
    return set;
}

bool isMemberByList(unsigned char c)
{
    // Both sides are compared as char, so bytes from 0x80 up match whether or not char is signed.
    return members().contains(char(c));
}

QByteArray membersOnly(const QByteArray &text)
{
    QByteArray kept;
    for (char c : text)
        if (isMemberByList(static_cast<unsigned char>(c)))
            kept.append(c);
    return kept;
}

// Gives the first index of c, or -1 when the table lacks it; -1 is no valid subscript for the
// parallel arrays.
int indexIn(const std::array<unsigned char, CharacterSetSize> &table, unsigned char c)
{
    const auto it = std::find(table.begin(), table.end(), c);
    return it == table.end() ? -1 : int(it - table.begin());
}

// The cipher as its algorithm reads, character by character with searches in the arrays; the
// real one must give the same bytes.
QByteArray referenceEncipher(const QByteArray &plain)
{
    QByteArray wire;
    for (char c : plain) {
        const int k = indexIn(CharacterSet, static_cast<unsigned char>(c));
        if (k < 0)
            continue;
        // Positions count from 1 over the bytes already written, so a dropped character uses none:
        // in "a\tb" the 'b' finds one byte in wire, gets position 2 and goes through EvenTable.
        const bool odd = (wire.size() + 1) % 2 == 1;
        wire.append(char(odd ? OddTable[k] : EvenTable[k]));
    }
    return wire;
}

QByteArray referenceDecipher(const QByteArray &wire)
{
    QByteArray plain;
    for (qsizetype i = 0; i < wire.size(); ++i) {
        // Here the position comes from the input index, so a dropped byte still uses one up: the
        // third byte is read with OddTable even when the second yields nothing.
        const bool odd = (i + 1) % 2 == 1;
        const int k = indexIn(odd ? OddTable : EvenTable, static_cast<unsigned char>(wire[i]));
        if (k >= 0)
            plain.append(char(CharacterSet[k]));
    }
    return plain;
}

// Seeded texts: mostly members, with non-members (controls, CR, LF, NUL, other high bytes) mixed in
// at a given rate, so that they fall inside, at the edges of and across every block the cipher uses.
QByteArray randomText(QRandomGenerator &random, int length, int nonMemberPercent)
{
    const QByteArray set = members();
    QByteArray text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        // bounded(100) yields 0 to 99, so a rate of 0 gives members only. The split tests rely on
        // that for wire text as long as the plain text.
        if (int(random.bounded(100)) < nonMemberPercent) {
            char c;
            // Draws again until the byte lies outside the set; 146 of the 256 values do, so this
            // ends soon.
            do
                c = char(random.bounded(256));
            while (isMemberByList(static_cast<unsigned char>(c)));
            text.append(c);
        } else {
            text.append(set[random.bounded(int(set.size()))]);
        }
    }
    return text;
}

QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray text;
    for (unsigned char c : list)
        text.append(char(c));
    return text;
}

QByteArray allBytes()
{
    QByteArray bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int c = 0; c < 256; ++c)
        bytes.append(char(c));
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the rows for the test of
// the same name, which then runs once per row.
class LineCipherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isMemberMatchesTheSet();

    void plainTextRoundTrip_data();
    void plainTextRoundTrip();
    void wireTextRoundTrip_data();
    void wireTextRoundTrip();

    void everyMemberAtAnOddAndAnEvenPosition();
    void sameCharacterAtPositionsOneAndTwo();
    void droppedCharacterTakesNoPositionWhenEnciphering();
    void droppedCharacterKeepsItsPositionWhenDeciphering();
    void splitAtEvenLengthDeciphersAsOne();
    void splitAtOddLengthSwapsTheTables();
    void wireTextHoldsNoControlByte();

    void notices_data();
    void notices();
};

void LineCipherTest::isMemberMatchesTheSet()
{
    for (int c = 0; c < 256; ++c)
        QVERIFY2(IsMember(static_cast<unsigned char>(c)) == isMemberByList(static_cast<unsigned char>(c)),
                 qPrintable(QString::number(c, 16)));
}

void LineCipherTest::plainTextRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");

    QTest::newRow("empty") << QByteArray();
    // The length is given because the text holds a NUL, where a plain C string would end after
    // three bytes. All nine bytes are outside the set, so the wire text must be empty.
    QTest::newRow("only non-members") << QByteArray("\t\r\n\0\x7F\x81\xFF\xDF\xFC", 9);
    QTest::newRow("one character") << QByteArray("a");
    QTest::newRow("chat line") << QByteArray("User: Hello, World! (1 + 2 = 3) ~ {ok} [#$%&*] @home");
    QTest::newRow("line with CR LF") << QByteArray("User: two\r\nlines\r\n");
    QTest::newRow("NUL between members") << QByteArray("ab\0cd", 5);
    QTest::newRow("accented members") << QByteArray("\x80 \xA3 \xC4\xC5\xD6 \xE0\xE4\xE5\xE7\xE8\xE9\xEC\xF2\xF6\xF9");
    // The literal is split because a hex escape takes in every hex digit that follows, so the 'e'
    // would be read as part of \xDF. What is kept is "gre" and two spaces.
    QTest::newRow("accents outside the set") << QByteArray("gr\xFC\xDF" "e \xE1\xED\xF3\xFA \xF1");
    QTest::newRow("every byte") << allBytes();
    QTest::newRow("every byte twice") << allBytes() + allBytes();

    // A fixed seed gives the same texts on each run, so a failing row can be reproduced. The rows
    // draw from one generator in turn, so a changed length or rate alters the texts after it.
    QRandomGenerator random(1216767);
    for (int length : {1, 2, 15, 16, 17, 31, 32, 33, 47, 100, 1000, 4099}) {
        for (int rate : {0, 3, 30, 90})
            QTest::addRow("random %d bytes, %d%% dropped", length, rate) << randomText(random, length, rate);
    }
}

void LineCipherTest::plainTextRoundTrip()
{
    QFETCH(QByteArray, plain);
    const QByteArray kept = membersOnly(plain);
    const QByteArray wire = EncipherText(plain);

    // This pins the exact bytes; the round trip below would also hold for other tables that undo
    // themselves.
    QCOMPARE(wire, referenceEncipher(plain));
    QCOMPARE(wire.size(), kept.size());
    QCOMPARE(DecipherText(wire), kept);
    // Dropping before or during enciphering gives the same wire text.
    QCOMPARE(EncipherText(kept), wire);
    // Deciphering arbitrary bytes matches the algorithm too (the input here is no wire text).
    QCOMPARE(DecipherText(plain), referenceDecipher(plain));
}

void LineCipherTest::wireTextRoundTrip_data()
{
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one character") << QByteArray("~");
    QTest::newRow("whole set") << members();
    // With 110 distinct members, reversing moves the one at position p to 111 - p, which has the
    // other parity. Together with the row above, this reads every member through both tables.
    QTest::newRow("whole set reversed") << [] {
        QByteArray set = members();
        std::reverse(set.begin(), set.end());
        return set;
    }();
    QRandomGenerator random(6767121);
    for (int length : {2, 15, 16, 17, 33, 257, 5000})
        QTest::addRow("random %d members", length) << randomText(random, length, 0);
}

void LineCipherTest::wireTextRoundTrip()
{
    QFETCH(QByteArray, wire);
    const QByteArray plain = DecipherText(wire);
    // Equal sizes mean that no wire character was missing from the table for its position.
    // Enciphering back then shows that the tables invert in this direction too.
    QCOMPARE(plain.size(), wire.size());
    QCOMPARE(EncipherText(plain), wire);
}

void LineCipherTest::everyMemberAtAnOddAndAnEvenPosition()
{
    for (int k = 0; k < CharacterSetSize; ++k) {
        const char c = char(CharacterSet[k]);
        const QByteArray odd = EncipherText(QByteArray(1, c));
        QCOMPARE(odd, QByteArray(1, char(OddTable[k])));
        QCOMPARE(DecipherText(odd), QByteArray(1, c));

        // The 'A' takes position 1 and pushes c to position 2, where EvenTable applies.
        const QByteArray even = EncipherText(QByteArray("A") + c);
        QCOMPARE(even.size(), 2);
        QCOMPARE(even[1], char(EvenTable[k]));
        QCOMPARE(DecipherText(even).at(1), c);
    }
}

void LineCipherTest::sameCharacterAtPositionsOneAndTwo()
{
    const int k = indexIn(CharacterSet, 'e');
    const QByteArray wire = EncipherText("ee");
    QCOMPARE(wire, bytes({OddTable[k], EvenTable[k]}));
}

void LineCipherTest::droppedCharacterTakesNoPositionWhenEnciphering()
{
    // Counting the dropped tab would put the 'b' at position 3 and send it through OddTable.
    const QByteArray wire = EncipherText("a\tb");
    QCOMPARE(wire, EncipherText("ab"));
    QCOMPARE(wire.at(1), char(EvenTable[indexIn(CharacterSet, 'b')]));
}

void LineCipherTest::droppedCharacterKeepsItsPositionWhenDeciphering()
{
    // A wire character whose odd and even readings differ, so that a miscounted position shows.
    unsigned char third = 0;
    for (unsigned char c : CharacterSet) {
        // A character with the same index in both tables would decipher alike at either parity and
        // prove nothing.
        if (indexIn(OddTable, c) != indexIn(EvenTable, c)) {
            third = c;
            break;
        }
    }
    // Zero can stand for "none found" because the set starts at 0x20.
    QVERIFY(third != 0);
    const unsigned char first = OddTable[0];
    // The line feed is in neither table but holds position 2, so third is read at position 3 with
    // OddTable. Were it not counted, third would fall to position 2 and EvenTable.
    const QByteArray wire = bytes({first, '\n', third});
    const QByteArray expected = bytes({CharacterSet[0], CharacterSet[indexIn(OddTable, third)]});
    QCOMPARE(DecipherText(wire), expected);
}

void LineCipherTest::splitAtEvenLengthDeciphersAsOne()
{
    QRandomGenerator random(42);
    const QByteArray wire = EncipherText(randomText(random, 101, 0));
    const QByteArray whole = DecipherText(wire);
    // After an even cut the second part's position 1 was an odd position in the whole: with cut 16
    // it was 17. Each byte therefore keeps its table.
    for (int cut : {0, 2, 16, 50, 100})
        QCOMPARE(DecipherText(wire.left(cut)) + DecipherText(wire.mid(cut)), whole);
}

void LineCipherTest::splitAtOddLengthSwapsTheTables()
{
    QRandomGenerator random(43);
    const QByteArray plain = randomText(random, 101, 0);
    const QByteArray wire = EncipherText(plain);
    for (int cut : {1, 17, 51}) {
        QCOMPARE(DecipherText(wire.left(cut)), plain.left(cut));
        // The second part counts from 1 again: with cut 17 its first byte was enciphered at
        // position 18 with EvenTable and is now read with OddTable.
        const QByteArray second = wire.mid(cut);
        const QByteArray read = DecipherText(second);
        QCOMPARE(read.size(), second.size());
        for (qsizetype j = 0; j < second.size(); ++j) {
            // Enciphered at position cut + j + 1, which has the other parity than j + 1.
            const auto &enciphering = (cut + j + 1) % 2 == 1 ? OddTable : EvenTable;
            const auto &deciphering = (j + 1) % 2 == 1 ? OddTable : EvenTable;
            // The references bind to the tables themselves, so their addresses tell whether the
            // same one was chosen twice.
            QVERIFY(&enciphering != &deciphering);
            const unsigned char w = static_cast<unsigned char>(second[j]);
            QCOMPARE(read[j], char(CharacterSet[indexIn(deciphering, w)]));
        }
        QVERIFY(read != plain.mid(cut));
    }
}

void LineCipherTest::wireTextHoldsNoControlByte()
{
    // A control byte on the wire would be one the peer drops, or a line break inside a line.
    const QByteArray wire = EncipherText(allBytes() + allBytes() + allBytes());
    QCOMPARE(wire.size(), 3 * CharacterSetSize);
    for (char c : wire) {
        const auto b = static_cast<unsigned char>(c);
        // The last range starts at 0x81 because 0x80 is a member. The cast above matters here: as
        // a signed char, a high byte would be negative and fail the first test.
        QVERIFY(b >= 0x20 && b != 0x7F && !(b >= 0x81 && b <= 0x9F));
        QVERIFY(isMemberByList(b));
    }
}

void LineCipherTest::notices_data()
{
    QTest::addColumn<QByteArray>("notice");
    QTest::addColumn<QByteArray>("wording");
    QTest::addColumn<int>("length");
    QTest::newRow("absent") << AbsentNotice() << QByteArray("The host is away. Please wait a bit.") << 36;
    QTest::newRow("busy") << BusyNotice() << QByteArray("Host is in another chat. Try later.") << 35;
}

void LineCipherTest::notices()
{
    QFETCH(QByteArray, notice);
    QFETCH(QByteArray, wording);
    QFETCH(int, length);
    QCOMPARE(notice.size(), length);
    QCOMPARE(wording.size(), length);
    // A stored byte outside the set would be dropped by DecipherText, leaving the wording short.
    QCOMPARE(membersOnly(notice), notice);
    QCOMPARE(DecipherText(notice), wording);
    // Stored notices must be exactly what enciphering the wording gives, or the peer reads noise.
    QCOMPARE(EncipherText(wording), notice);
}

QTEST_GUILESS_MAIN(LineCipherTest)
#include "tst_linecipher.moc"
