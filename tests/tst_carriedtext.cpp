// What of a typed line the connection carries: nearest carried forms, and what is dropped.
#include "carriedtext.h"
#include "linecipher.h"
#include "windows1252.h"

#include <QTest>

namespace {

// An empty text passes, because the loop never runs. Rows whose characters are all dropped rely on
// that: their carried text is empty and still has to satisfy this check.
bool allCarried(const QString &text)
{
    for (const QChar c : text) {
        const int code = Windows1252::codeOf(c.unicode());
        // The negative result is sorted out before the cast. Cast to unsigned char, a code of -1
        // would turn into 255 and IsMember would be asked about a different character.
        if (code < 0 || !IsMember(static_cast<unsigned char>(code)))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs each slot that has a _data partner once per row, and matches the two by name, so
// they have to be renamed together.
class CarriedTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nearestCarriedForms_data();
    void nearestCarriedForms();
    void everyCharacterBecomesMembersOrIsDropped();
    void droppedCharactersReadable_data();
    void droppedCharactersReadable();
};

void CarriedTextTest::nearestCarriedForms_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("carried");
    QTest::addColumn<QString>("dropped");

    // Text made of members has to come back unchanged, so the carried column repeats the typed one
    // and nothing is reported as dropped.
    QTest::newRow("members stay") << QStringLiteral("Hi! ça va? 5€ £3 Ärger Öl Åse àèéìòù") << QStringLiteral("Hi! ça va? 5€ £3 Ärger Öl Åse àèéìòù") << QString();
    QTest::newRow("typographic apostrophe") << QStringLiteral("don’t") << QStringLiteral("don't") << QString();
    QTest::newRow("typographic quotes") << QStringLiteral("“yes” ‘no’ „ja“ «oui» ‹si›") << QStringLiteral("\"yes\" 'no' \"ja\" \"oui\" 'si'") << QString();
    QTest::newRow("dashes and minus") << QStringLiteral("a – b — c − d ‐ e") << QStringLiteral("a - b - c - d - e") << QString();
    QTest::newRow("ellipsis") << QStringLiteral("wait…") << QStringLiteral("wait...") << QString();
    QTest::newRow("odd spaces") << QStringLiteral("a\u00A0b\u202Fc\u2009d\u3000e\tf") << QStringLiteral("a b c d e f") << QString();
    QTest::newRow("accent not in the set") << QStringLiteral("naïve façade") << QStringLiteral("naive façade") << QString();
    QTest::newRow("sharp s") << QStringLiteral("Grüße, GRO\u1E9EE") << QStringLiteral("Grusse, GROSSE") << QString();
    // The set has é but not É, so the capital falls back to its bare letter E while the small one
    // stays.
    QTest::newRow("capital with an accent the set has in small only") << QStringLiteral("ÉCOLE é") << QStringLiteral("ECOLE é") << QString();
    // A letter and its combining mark count as one character: e with U+0301 becomes é, which is
    // carried. u with U+0308 would be ü, which is not, so plain u is left and the lost mark is not
    // reported.
    QTest::newRow("accent typed as a combining mark") << QStringLiteral("cafe\u0301 u\u0308") << QStringLiteral("café u") << QString();
    // U+01DF is an a with a diaeresis and a macron. The expected result gives up the macron and
    // keeps ä, rather than going straight down to a.
    QTest::newRow("two marks: the carried letter with one") << QStringLiteral("\u01DF") << QStringLiteral("ä") << QString();
    // Unicode gives these letters no decomposition, so their replacements cannot come from
    // normalization.
    QTest::newRow("letters without a decomposition") << QStringLiteral("Łódź Øre œuvre Æsir þorn") << QStringLiteral("Lodz Ore oeuvre AEsir thorn") << QString();
    QTest::newRow("ligature") << QStringLiteral("\uFB01ne") << QStringLiteral("fine") << QString();
    // Letters whose compatibility decomposition is two letters, or a letter and an accent.
    QTest::newRow("ij and the dz, lj, nj digraphs") << QStringLiteral("ĳ Ĳ Ǆ ǅ ǆ Ǉ ǈ ǉ Ǌ ǋ ǌ Ǳ ǲ ǳ")
                                                    << QStringLiteral("ij IJ DZ Dz dz LJ Lj lj NJ Nj nj DZ Dz dz") << QString();
    QTest::newRow("words with them") << QStringLiteral("ĳs Ǆep ǈubljana")
                                     << QStringLiteral("ijs DZep Ljubljana") << QString();
    QTest::newRow("n with apostrophe, long s, st ligatures") << QStringLiteral("ŉ ſ \uFB05 \uFB06")
                                                            << QStringLiteral("'n s st st") << QString();
    QTest::newRow("middle dot") << QStringLiteral("col·lega Ŀ ŀ") << QStringLiteral("col.lega L. l.") << QString();
    QTest::newRow("circled and mathematical letters") << QStringLiteral("\u24D0 \U0001D400 \u2460")
                                                       << QStringLiteral("a A 1") << QString();
    // The compatibility decomposition of U+00A8 and U+02D8 begins with a space. Following it would
    // put spaces into the line that nobody typed, so both are expected among the dropped
    // characters.
    QTest::newRow("a spacing accent is no space") << QStringLiteral("a\u00A8\u02D8") << QStringLiteral("a")
                                                  << QStringLiteral("\u00A8\u02D8");
    QTest::newRow("full-width forms") << QStringLiteral("ＡＢＣ！１") << QStringLiteral("ABC!1") << QString();
    QTest::newRow("symbols") << QStringLiteral("© ™ ½ ×") << QStringLiteral("(c) TM 1/2 x") << QString();
    // Zero-width space, soft hyphen and byte order mark vanish without a report, unlike the
    // control character U+0007 further down, which is listed as dropped.
    QTest::newRow("invisible characters go unnoticed") << QStringLiteral("a\u200Bb\u00ADc\uFEFF") << QStringLiteral("abc") << QString();
    // The spaces on both sides of the dropped characters stay, which leaves two in a row.
    QTest::newRow("CJK") << QStringLiteral("ok 中文 ok") << QStringLiteral("ok  ok") << QStringLiteral("中文");
    QTest::newRow("emoji, each once") << QStringLiteral("hi 😀😀 👍") << QStringLiteral("hi  ") << QStringLiteral("😀👍");
    QTest::newRow("emoji with a joiner") << QStringLiteral("\U0001F468\u200D\U0001F469") << QString() << QStringLiteral("\U0001F468\U0001F469");
    QTest::newRow("Greek") << QStringLiteral("Ωmega") << QStringLiteral("mega") << QStringLiteral("Ω");
    // A Hangul syllable can be decomposed into its single letters, but it has to be reported
    // whole, as it was typed.
    QTest::newRow("Hangul") << QStringLiteral("한") << QString() << QStringLiteral("한");
    QTest::newRow("control character") << QStringLiteral("ring\u0007") << QStringLiteral("ring") << QStringLiteral("\u0007");
    QTest::newRow("only uncarried characters") << QStringLiteral("😀中") << QString() << QStringLiteral("😀中");
    QTest::newRow("empty") << QString() << QString() << QString();
}

void CarriedTextTest::nearestCarriedForms()
{
    QFETCH(QString, typed);
    QFETCH(QString, carried);
    QFETCH(QString, dropped);
    const CarriedText result = CarriedText::of(typed);
    QCOMPARE(result.text, carried);
    QCOMPARE(result.dropped, dropped);
    // This checks the row as well as the result: an expected text that itself holds a character
    // outside the set fails here.
    QVERIFY(allCarried(result.text));
}

// Whatever comes in, what goes out is made of members only: every table entry and every
// decomposition ends in the set.
void CarriedTextTest::everyCharacterBecomesMembersOrIsDropped()
{
    // The range starts after the null character and covers the first three Unicode planes, up to
    // U+2FFFF. Surrogates are skipped because they are halves of a pair and no characters of their
    // own.
    for (char32_t c = 1; c < 0x30000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const CarriedText result = CarriedText::of(QString::fromUcs4(&c, 1));
        QVERIFY2(allCarried(result.text), qPrintable(QString::number(uint(c), 16)));
        // One character is either carried in some form or reported, not both. Both parts may be
        // empty, as for U+200B.
        QVERIFY(result.text.isEmpty() || result.dropped.isEmpty());
    }
}

void CarriedTextTest::droppedCharactersReadable_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("readable");
    QTest::newRow("each once, spaced") << QStringLiteral("😀中😀") << QStringLiteral("😀 中");
    // Codes are written in hexadecimal with at least four digits, so 7 becomes U+0007, while
    // U+10FFFD keeps its six.
    QTest::newRow("unprintable by its code") << QStringLiteral("\u0007\U0010FFFD") << QStringLiteral("U+0007 U+10FFFD");
    QTest::newRow("nothing") << QString() << QString();
}

void CarriedTextTest::droppedCharactersReadable()
{
    QFETCH(QString, dropped);
    QFETCH(QString, readable);
    QCOMPARE(CarriedText::readableList(dropped), readable);
}

QTEST_GUILESS_MAIN(CarriedTextTest)
#include "tst_carriedtext.moc"
