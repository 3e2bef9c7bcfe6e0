// Windows-1252 text: the 27 typographic codes, the five unassigned ones, the Latin-1 rest, and
// characters without a code.
#include "windows1252.h"

#include <QTest>

// The byte values are covered in three groups: 27 typographic codes and 5 unassigned ones make up
// the 32 values from 0x80 to 0x9F, and latin1Range() takes the other 224. The remaining tests
// convert all 256 bytes at once and check what happens to characters that have no byte.
class Windows1252Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void specialCodes_data();
    void specialCodes();
    void unassignedCodesRoundTrip_data();
    void unassignedCodesRoundTrip();
    void latin1Range();
    void everyByteRoundTrips();
    void charactersWithoutACode_data();
    void charactersWithoutACode();
    void textWithDroppedCharacters();
};

void Windows1252Test::specialCodes_data()
{
    QTest::addColumn<int>("code");
    // Kept as int, so the rows cast their char16_t: Qt Test requires the type streamed into a row
    // to match its column.
    QTest::addColumn<int>("character");
    const struct
    {
        int code;
        char16_t character;
    } table[] = {
        {0x80, u'\u20AC'}, {0x82, u'\u201A'}, {0x83, u'\u0192'}, {0x84, u'\u201E'}, {0x85, u'\u2026'},
        {0x86, u'\u2020'}, {0x87, u'\u2021'}, {0x88, u'\u02C6'}, {0x89, u'\u2030'}, {0x8A, u'\u0160'},
        {0x8B, u'\u2039'}, {0x8C, u'\u0152'}, {0x8E, u'\u017D'}, {0x91, u'\u2018'}, {0x92, u'\u2019'},
        {0x93, u'\u201C'}, {0x94, u'\u201D'}, {0x95, u'\u2022'}, {0x96, u'\u2013'}, {0x97, u'\u2014'},
        {0x98, u'\u02DC'}, {0x99, u'\u2122'}, {0x9A, u'\u0161'}, {0x9B, u'\u203A'}, {0x9C, u'\u0153'},
        {0x9E, u'\u017E'}, {0x9F, u'\u0178'},
    };
    // 0x80 to 0x9F holds 32 codes, less the 5 unassigned ones. A row lost from the table stops the
    // build instead of silently narrowing the test.
    static_assert(std::size(table) == 27);
    for (const auto &row : table)
        QTest::addRow("0x%02X", row.code) << row.code << int(row.character);
}

void Windows1252Test::specialCodes()
{
    QFETCH(int, code);
    QFETCH(int, character);
    // Codes here lie above 0x7F, so where char is signed the value turns negative, but the byte
    // keeps its bits: 0x80 is still stored as 0x80.
    const QByteArray byte(1, char(code));
    QCOMPARE(Windows1252::toUnicode(byte), QString(QChar(character)));
    QCOMPARE(Windows1252::fromUnicode(QString(QChar(character))), byte);
    QCOMPARE(Windows1252::codeOf(char16_t(character)), code);
    // The C1 control of the same value is not the typographic character and has no code.
    QCOMPARE(Windows1252::codeOf(char16_t(code)), -1);
}

void Windows1252Test::unassignedCodesRoundTrip_data()
{
    QTest::addColumn<int>("code");
    // These five decode to the control character of the same value, so 0x81 gives U+0081 and back.
    // The 27 assigned codes differ: U+0080 has no code, because 0x80 stands for U+20AC.
    for (int code : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        QTest::addRow("0x%02X", code) << code;
}

void Windows1252Test::unassignedCodesRoundTrip()
{
    QFETCH(int, code);
    const QByteArray byte(1, char(code));
    const QString text = Windows1252::toUnicode(byte);
    QCOMPARE(text, QString(QChar(code)));
    QCOMPARE(Windows1252::fromUnicode(text), byte);
    QCOMPARE(Windows1252::codeOf(char16_t(code)), code);
}

void Windows1252Test::latin1Range()
{
    for (int code = 0; code < 256; ++code) {
        // In this range byte and character values mostly differ, as with 0x80 and U+20AC, so the
        // equality checked below would not hold. The two tests above cover it.
        if (code >= 0x80 && code <= 0x9F)
            continue;
        const QByteArray byte(1, char(code));
        QCOMPARE(Windows1252::toUnicode(byte), QString(QChar(code)));
        QCOMPARE(Windows1252::fromUnicode(QString(QChar(code))), byte);
        QCOMPARE(Windows1252::codeOf(char16_t(code)), code);
    }
}

void Windows1252Test::everyByteRoundTrips()
{
    // A byte lost between the wire and the page would silently change a peer's line.
    QByteArray bytes;
    // Starts at 0, so the array holds a NUL byte, and it must not end the text early.
    for (int code = 0; code < 256; ++code)
        bytes.append(char(code));
    const QString text = Windows1252::toUnicode(bytes);
    // One UTF-16 unit for each byte. A size check first tells a lost character apart from a wrong
    // one.
    QCOMPARE(text.size(), 256);
    QCOMPARE(Windows1252::fromUnicode(text), bytes);
}

void Windows1252Test::charactersWithoutACode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("u umlaut kept") << QStringLiteral("\u00FC") << QByteArray("\xFC");
    QTest::newRow("sharp s kept") << QStringLiteral("\u00DF") << QByteArray("\xDF");
    QTest::newRow("omega dropped") << QStringLiteral("\u03A9") << QByteArray();
    // This character takes two UTF-16 units, a surrogate pair, and neither half may leave a byte
    // behind.
    QTest::newRow("emoji dropped") << QStringLiteral("\U0001F600") << QByteArray();
    QTest::newRow("C1 0x80 dropped") << QStringLiteral("\u0080") << QByteArray();
    QTest::newRow("C1 0x9F dropped") << QStringLiteral("\u009F") << QByteArray();
    // The first character past U+00FF, where the Latin-1 range ends. Keeping only its low byte
    // would wrongly give 0x00.
    QTest::newRow("U+0100 dropped") << QStringLiteral("\u0100") << QByteArray();
    // The neighbour of U+20AC, which does have a code, so a match that is too wide shows up here.
    QTest::newRow("U+20AD dropped") << QStringLiteral("\u20AD") << QByteArray();
    QTest::newRow("U+FFFF dropped") << QString(QChar(0xFFFF)) << QByteArray();
}

void Windows1252Test::charactersWithoutACode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Windows1252::fromUnicode(text), bytes);
}

void Windows1252Test::textWithDroppedCharacters()
{
    // Dropped characters leave no substitute, but the spaces around them stay. Omega and the emoji
    // vanish between "e" and the euro sign, which leaves three spaces in a row.
    const QString text = QStringLiteral("Gr\u00FC\u00DFe \u03A9 \U0001F600 \u20AC5 \u2014 ok");
    // The literal is split because a hex escape takes in every hex digit that follows: "\xDFe" and
    // "\x805" would each be read as one number.
    QCOMPARE(Windows1252::fromUnicode(text), QByteArray("Gr\xFC\xDF" "e   \x80" "5 \x97 ok"));
}

QTEST_GUILESS_MAIN(Windows1252Test)
#include "tst_windows1252.moc"
