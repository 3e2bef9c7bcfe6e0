// The port prompt's reader: the whole text as one 32-bit number, decimal or hexadecimal.
#include "portnumber.h"

#include <QTest>

#include <limits>

// Feeds ReadPortNumber one text per data row and checks both answers: whether the text is a number
// at all, and which one. reads_data() fills the table through two helpers, and QTest then runs
// reads() once for each row. A text counts as a whole or not at all: leading spaces are allowed,
// but anything behind the number refuses it.
class PortNumberTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
};

void PortNumberTest::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<int>("value");

    const auto number = [](const char *tag, const char *text, qint32 value) {
        QTest::newRow(tag) << QString::fromLatin1(text) << true << int(value);
    };
    // The 0 only fills the column: reads() compares the value just for rows that are numbers.
    const auto none = [](const char *tag, const char *text) {
        QTest::newRow(tag) << QString::fromLatin1(text) << false << 0;
    };

    number("default", "6767", 6767);
    number("leading spaces", "   6767", 6767);
    none("trailing space", "6767 ");
    none("empty", "");
    none("only spaces", "   ");
    none("lone plus", "+");
    none("lone minus", "-");
    none("lone dollar", "$");
    none("lone 0x", "0x");
    none("lone x", "x");
    none("signed lone prefix", "-$");
    number("x prefix", "x1A6F", 0x1A6F);
    number("dollar prefix", "$1A6F", 0x1A6F);
    number("0x prefix", "0x1A6F", 0x1A6F);
    number("0X prefix, lower-case digits", "0X1a6f", 0x1A6F);
    number("X prefix", "X10", 16);
    number("zero", "0", 0);
    number("leading zeros", "00006767", 6767);
    number("negative", "-5", -5);
    number("positive sign", "+5", 5);
    number("largest decimal", "2147483647", std::numeric_limits<qint32>::max());
    none("decimal overflow", "2147483648");
    none("long decimal overflow", "99999999999999999999");
    number("smallest decimal", "-2147483648", std::numeric_limits<qint32>::min());
    none("negative decimal overflow", "-2147483649");
    // Hex digits give a 32-bit pattern, read as two's complement: $FFFFFFFF is -1. A minus negates
    // that result, so -$FFFFFFFF is 1.
    number("hex all ones is -1", "$FFFFFFFF", -1);
    number("hex sign bit", "$80000000", std::numeric_limits<qint32>::min());
    number("sign applies to the hex pattern", "-$FFFFFFFF", 1);
    number("negative hex", "-0x10", -16);
    none("nine hex digits", "$100000000");
    // The value 1 would fit; the ninth digit alone gets it refused.
    none("nine hex digits with leading zero", "0x000000001");
    none("letter inside decimal", "67a7");
    none("hex digit without a prefix", "1A6F");
    number("spaces, sign and prefix", " +0x10", 16);
    none("sign after prefix", "0x-1");
    none("two signs", "+-5");
    none("space inside", "1 2");
    none("space after sign", "- 5");
    none("space after prefix", "$ 10");
    none("leading tab", "\t6767");
    none("double prefix", "0x$10");
    none("g is no hex digit", "$1G");
    none("decimal point", "67.67");
    // Written with QStringLiteral since number() and none() take Latin-1 text, which has no such
    // digits.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0666\u0667") << false << 0;
    QTest::newRow("full-width digits") << QStringLiteral("\uFF16\uFF17") << false << 0;
}

void PortNumberTest::reads()
{
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    QFETCH(int, value);
    const std::optional<qint32> read = ReadPortNumber(text);
    // QCOMPARE leaves the function when it fails, so *read below is reached only with a value
    // inside.
    QCOMPARE(read.has_value(), isNumber);
    if (isNumber)
        QCOMPARE(*read, value);
}

QTEST_GUILESS_MAIN(PortNumberTest)
#include "tst_portnumber.moc"
