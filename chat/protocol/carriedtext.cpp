#include "carriedtext.h"

#include "linecipher.h"
#include "windows1252.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <iterator>

namespace {

// Nearest carried forms of characters that neither are members nor decompose into one. Sorted by
// character; every replacement is made of members only (the tests check both).
struct Replacement
{
    char32_t character;
    const char *carried;
};

constexpr Replacement kReplacements[] = {
    {0x0009, " "},   {0x000A, " "},    {0x000B, " "},   {0x000C, " "},    {0x000D, " "},
    {0x00A0, " "},   {0x00A1, "!"},    {0x00A2, "c"},   {0x00A6, "|"},    {0x00A9, "(c)"},
    {0x00AB, "\""},  {0x00AE, "(R)"},  {0x00B1, "+/-"}, {0x00B2, "2"},    {0x00B3, "3"},
    {0x00B4, "'"},   {0x00B7, "."},    {0x00B9, "1"},    {0x00BB, "\""},  {0x00BC, "1/4"},  {0x00BD, "1/2"},
    {0x00BE, "3/4"}, {0x00BF, "?"},    {0x00C6, "AE"},  {0x00D0, "D"},    {0x00D7, "x"},
    {0x00D8, "O"},   {0x00DE, "Th"},   {0x00DF, "ss"},  {0x00E6, "ae"},   {0x00F0, "d"},
    {0x00F7, "/"},   {0x00F8, "o"},    {0x00FE, "th"},  {0x0110, "D"},    {0x0111, "d"},
    {0x0126, "H"},   {0x0127, "h"},    {0x0131, "i"},   {0x0141, "L"},    {0x0142, "l"},
    {0x0152, "OE"},  {0x0153, "oe"},   {0x0166, "T"},   {0x0167, "t"},    {0x0192, "f"},
    {0x02B9, "'"},   {0x02BA, "\""},   {0x02BB, "'"},   {0x02BC, "'"},    {0x02C6, "^"},
    {0x02C8, "'"},   {0x02DC, "~"},    {0x1E9E, "SS"},  {0x2010, "-"},    {0x2011, "-"},
    {0x2012, "-"},   {0x2013, "-"},    {0x2014, "-"},   {0x2015, "-"},    {0x2016, "||"},
    {0x2018, "'"},   {0x2019, "'"},    {0x201A, "'"},   {0x201B, "'"},    {0x201C, "\""},
    {0x201D, "\""},  {0x201E, "\""},   {0x201F, "\""},  {0x2022, "*"},    {0x2024, "."},
    {0x2025, ".."},  {0x2026, "..."},  {0x2028, " "},   {0x2029, " "},    {0x202F, " "},
    {0x2032, "'"},   {0x2033, "\""},   {0x2039, "'"},   {0x203A, "'"},    {0x2043, "-"},
    {0x2044, "/"},   {0x205F, " "},    {0x2122, "TM"},  {0x2190, "<-"},   {0x2192, "->"},
    {0x21D0, "<="},  {0x21D2, "=>"},   {0x2212, "-"},   {0x2215, "/"},    {0x2217, "*"},
    {0x2264, "<="},  {0x2265, ">="},   {0x3000, " "},   {0xFB00, "ff"},   {0xFB01, "fi"},
    {0xFB02, "fl"},  {0xFB03, "ffi"},  {0xFB04, "ffl"},
};

constexpr bool replacementsAreSorted()
{
    for (std::size_t i = 1; i < std::size(kReplacements); ++i) {
        if (kReplacements[i - 1].character >= kReplacements[i].character)
            return false;
    }
    return true;
}
static_assert(replacementsAreSorted(), "the replacement table must stay sorted for its lookup");

bool isCarried(char32_t character)
{
    if (character > 0xFFFF)
        return false;
    const int code = Windows1252::codeOf(char16_t(character));
    return code >= 0 && IsMember(static_cast<unsigned char>(code));
}

const char *tableForm(char32_t character)
{
    const auto found = std::lower_bound(std::begin(kReplacements), std::end(kReplacements), character,
                                        [](const Replacement &entry, char32_t c) { return entry.character < c; });
    if (found != std::end(kReplacements) && found->character == character)
        return found->carried;
    return nullptr;
}

// Characters that show nothing: leaving them out loses nothing the reader could see.
bool isInvisible(char32_t character)
{
    switch (QChar::category(character)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

std::optional<QString> carriedForm(char32_t character);

// The carried form of a character's compatibility decomposition, taken a piece at a time: ĳ is
// "ij", ǅ is "Dž" and so "Dz", ŉ is "'n", ﬅ is "st". Only when every visible piece has a form,
// and the whole shows more than a space.
std::optional<QString> compatibilityForm(char32_t character)
{
    const QString single = QString::fromUcs4(&character, 1);
    const QString compatible = single.normalized(QString::NormalizationForm_KC);
    if (compatible == single)
        return std::nullopt;
    QString form;
    for (const char32_t piece : compatible.toUcs4()) {
        if (isInvisible(piece))
            continue;
        // The pieces are compatibility forms already: they decompose no further this way.
        const std::optional<QString> carried = piece == character ? std::nullopt : carriedForm(piece);
        if (!carried)
            return std::nullopt;
        form += *carried;
    }
    if (form.trimmed().isEmpty())
        return std::nullopt; // a spacing accent is no space
    return form;
}

// A carried form of one character, or nothing.
std::optional<QString> carriedForm(char32_t character)
{
    if (isCarried(character))
        return QString::fromUcs4(&character, 1);
    if (const char *form = tableForm(character))
        return QString::fromLatin1(form);
    // Odd widths of the space, and the full-width forms of ASCII that East Asian input methods give.
    if (character >= 0x2000 && character <= 0x200A)
        return QStringLiteral(" ");
    if (character >= 0xFF01 && character <= 0xFF5E)
        return QString(QChar(char16_t(character - 0xFF01 + 0x21)));
    // An accented letter: take off its marks one at a time, from the last, until what is left is
    // carried (ǟ becomes ä, ê becomes e) or is a letter of the table (ǣ becomes ae).
    const QList<uint> decomposed = QString::fromUcs4(&character, 1).normalized(QString::NormalizationForm_D).toUcs4();
    for (qsizetype keep = decomposed.size() - 1; keep >= 1; --keep) {
        const QList<uint> shorter = QString::fromUcs4(reinterpret_cast<const char32_t *>(decomposed.constData()), keep)
                                        .normalized(QString::NormalizationForm_C)
                                        .toUcs4();
        if (shorter.size() != 1)
            continue;
        if (isCarried(shorter.first()))
            return QString::fromUcs4(reinterpret_cast<const char32_t *>(shorter.constData()), 1);
        if (const char *form = tableForm(shorter.first()))
            return QString::fromLatin1(form);
    }
    return compatibilityForm(character);
}

} // namespace

CarriedText CarriedText::of(QStringView line)
{
    CarriedText result;
    // Composed first, so that a letter typed as a base and a combining accent counts as the one
    // letter it shows (e and U+0301 is é, a member).
    const QString composed = line.toString().normalized(QString::NormalizationForm_C);
    result.text.reserve(composed.size());
    QSet<char32_t> dropped;
    for (const char32_t character : composed.toUcs4()) {
        if (isCarried(character)) {
            result.text.append(QChar(char16_t(character)));
            continue;
        }
        if (const std::optional<QString> form = carriedForm(character)) {
            result.text.append(*form);
            continue;
        }
        if (isInvisible(character))
            continue;
        if (!dropped.contains(character)) {
            dropped.insert(character);
            result.dropped.append(QString::fromUcs4(&character, 1));
        }
    }
    return result;
}

QString CarriedText::readableList(QStringView characters)
{
    QStringList shown;
    QSet<char32_t> seen;
    for (const char32_t character : characters.toUcs4()) {
        if (seen.contains(character))
            continue;
        seen.insert(character);
        if (QChar::isPrint(character))
            shown << QString::fromUcs4(&character, 1);
        else
            shown << QStringLiteral("U+") + QString::number(uint(character), 16).rightJustified(4, QLatin1Char('0')).toUpper();
    }
    return shown.join(QLatin1Char(' '));
}
