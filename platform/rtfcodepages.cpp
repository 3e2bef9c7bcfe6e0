/*
 * Turns the code pages, charset numbers and symbol codes of an RTF document into Unicode text. A
 * charset number leads to a code page, the page to a codec name, and the name to a decoder that
 * Decoders keeps for later use. Where no decoder can be had, bytes are read through the built-in
 * Windows-1252 table. The Symbol font has a table of its own, used for private use characters and
 * for SYMBOL fields.
 */
#include "rtfcodepages.h"

namespace RtfCodePages {

// Several Mac pages borrow the codec of a close relative, so a few of their letters may differ.
// Null means there is no entry, which is also the answer for 1252; isKnown() and decoderFor() deal
// with that page themselves.
const char *name(int codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 852: return "IBM852";
    case 866: return "IBM866";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 10001: return "Shift_JIS"; // Mac Japanese
    case 10002: return "Big5"; // Mac Traditional Chinese
    case 10003: return "EUC-KR"; // Mac Korean
    case 10006: return "x-mac-greek";
    case 10007: return "x-mac-cyrillic";
    case 10008: return "GBK"; // Mac Simplified Chinese
    case 10010: return "macintosh"; // Mac Romanian, Icelandic, Croatian: Mac Roman but a few letters
    case 10017: return "x-mac-cyrillic"; // Mac Ukrainian: Mac Cyrillic but two letters
    case 10029: return "x-mac-centraleurroman";
    case 10079: return "macintosh";
    case 10081: return "x-mac-turkish";
    case 10082: return "macintosh";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

// For example, charset 204 gives page 1251, which name() turns into "windows-1251". 0 means that
// no page is tied to the charset, as for 1 and 2, and the caller has to choose. Each other result
// passes isKnown(); a page added here needs an entry in name() too, or its text is read as
// Windows-1252.
int ofCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 78: return 10001;
    case 79: return 10003;
    case 80: return 10008;
    case 81: return 10002;
    case 85: return 10006;
    case 86: return 10081;
    case 88: return 10029;
    case 89: return 10007;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
    }
}

bool isKnown(int codePage)
{
    return codePage == 1252 || codePage == Symbol || name(codePage) != nullptr;
}

// The whole name has to match, in any case: "symbol" does, "Symbol MT" does not.
bool isSymbolFont(QStringView name)
{
    return name.compare(u"Symbol", Qt::CaseInsensitive) == 0;
}

// Filled during compilation, so it is ready before any code runs. Each byte first stands for
// itself, then 0x80 to 0x9F are overwritten: byte 0x93 takes high[0x13], U+201C, the opening
// double quote. The order of the two loops matters.
constinit const std::array<char16_t, 256> windows1252 = [] {
    // The five bytes without a character, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, keep their own value.
    constexpr char16_t high[32] = {
        u'\u20AC', 0x0081,    u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
        u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0x008D,    u'\u017D', 0x008F,
        0x0090,    u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
        u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0x009D,    u'\u017E', u'\u0178',
    };
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = char16_t(b);
    for (int b = 0; b < 32; ++b)
        table[0x80 + b] = high[b];
    return table;
}();

// The Symbol font's codes 0x20-0xFF; letters and punctuation in the places of their Latin look-alikes.
constinit const std::array<char16_t, 256> symbol = [] {
    // An entry's place is its code less 0x20. Leaving one out would still compile, with a zero at
    // the end and every later code off by one. U+FFFD marks codes that have no character here.
    constexpr char16_t table[224] = {
        // 0x20
        u' ', u'!', u'\u2200', u'#', u'\u2203', u'%', u'&', u'\u220B',
        u'(', u')', u'\u2217', u'+', u',', u'\u2212', u'.', u'/',
        u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',
        u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
        // 0x40
        u'\u2245', u'\u0391', u'\u0392', u'\u03A7', u'\u0394', u'\u0395', u'\u03A6', u'\u0393',
        u'\u0397', u'\u0399', u'\u03D1', u'\u039A', u'\u039B', u'\u039C', u'\u039D', u'\u039F',
        u'\u03A0', u'\u0398', u'\u03A1', u'\u03A3', u'\u03A4', u'\u03A5', u'\u03C2', u'\u03A9',
        u'\u039E', u'\u03A8', u'\u0396', u'[', u'\u2234', u']', u'\u22A5', u'_',
        // 0x60
        u'\u203E', u'\u03B1', u'\u03B2', u'\u03C7', u'\u03B4', u'\u03B5', u'\u03C6', u'\u03B3',
        u'\u03B7', u'\u03B9', u'\u03D5', u'\u03BA', u'\u03BB', u'\u03BC', u'\u03BD', u'\u03BF',
        u'\u03C0', u'\u03B8', u'\u03C1', u'\u03C3', u'\u03C4', u'\u03C5', u'\u03D6', u'\u03C9',
        u'\u03BE', u'\u03C8', u'\u03B6', u'{', u'|', u'}', u'\u223C', u'\uFFFD',
        // 0x80-0x9F: no characters
        u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD',
        u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD',
        u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD',
        u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD', u'\uFFFD',
        // 0xA0
        u'\u20AC', u'\u03D2', u'\u2032', u'\u2264', u'\u2044', u'\u221E', u'\u0192', u'\u2663',
        u'\u2666', u'\u2665', u'\u2660', u'\u2194', u'\u2190', u'\u2191', u'\u2192', u'\u2193',
        u'\u00B0', u'\u00B1', u'\u2033', u'\u2265', u'\u00D7', u'\u221D', u'\u2202', u'\u2022',
        u'\u00F7', u'\u2260', u'\u2261', u'\u2248', u'\u2026', u'\u23D0', u'\u23AF', u'\u21B5',
        // 0xC0
        u'\u2135', u'\u2111', u'\u211C', u'\u2118', u'\u2297', u'\u2295', u'\u2205', u'\u2229',
        u'\u222A', u'\u2283', u'\u2287', u'\u2284', u'\u2282', u'\u2286', u'\u2208', u'\u2209',
        u'\u2220', u'\u2207', u'\u00AE', u'\u00A9', u'\u2122', u'\u220F', u'\u221A', u'\u22C5',
        u'\u00AC', u'\u2227', u'\u2228', u'\u21D4', u'\u21D0', u'\u21D1', u'\u21D2', u'\u21D3',
        // 0xE0
        u'\u25CA', u'\u2329', u'\u00AE', u'\u00A9', u'\u2122', u'\u2211', u'\u239B', u'\u239C',
        u'\u239D', u'\u23A1', u'\u23A2', u'\u23A3', u'\u23A7', u'\u23A8', u'\u23A9', u'\u23AA',
        u'\uFFFD', u'\u232A', u'\u222B', u'\u2320', u'\u23AE', u'\u2321', u'\u239E', u'\u239F',
        u'\u23A0', u'\u23A4', u'\u23A5', u'\u23A6', u'\u23AB', u'\u23AC', u'\u23AD', u'\uFFFD',
    };
    std::array<char16_t, 256> result{};
    for (int b = 0; b < 0x20; ++b)
        result[b] = char16_t(b); // control characters stay what they are
    for (int b = 0x20; b < 256; ++b)
        result[b] = table[b - 0x20];
    return result;
}();

// Symbol characters may come as private use characters, the font's code plus 0xF000: U+F0B7
// becomes symbol[0xB7], the bullet U+2022. Units outside U+F020 to U+F0FF come back unchanged.
char16_t fromSymbolPrivateUse(char16_t unit)
{
    return unit >= 0xF020 && unit <= 0xF0FF ? symbol[unit - 0xF000] : unit;
}

// Gives the character that a SYMBOL field stands for, or a null string when the instruction is
// another field, has no readable number or names a character that cannot be told. For example,
// SYMBOL 183 \f "Symbol" \s 10 reads 183, which is 0xB7, finds the font and returns the bullet
// U+2022.
QString symbolField(QStringView instruction)
{
    // SYMBOL number [\f "font"] [\u] [\a] [\j] [\h] [\s points]
    QStringView rest = instruction.trimmed();
    if (!rest.startsWith(u"SYMBOL", Qt::CaseInsensitive))
        return QString();
    rest = rest.sliced(6);
    // Without a space after it, the word is only the start of a longer one.
    if (rest.isEmpty() || !rest.front().isSpace())
        return QString();
    rest = rest.trimmed();
    // A backslash ends the number too, so a switch may follow it without a space.
    qsizetype end = 0;
    while (end < rest.size() && !rest[end].isSpace() && rest[end] != u'\\')
        ++end;
    bool ok = false;
    const QStringView number = rest.first(end);
    uint code = number.startsWith(u"0x", Qt::CaseInsensitive) ? number.sliced(2).toUInt(&ok, 16)
                                                               : number.toUInt(&ok, 10);
    if (!ok)
        return QString();
    bool unicode = false;
    QStringView font;
    QStringView switches = rest.sliced(end);
    for (qsizetype i = 0; i + 1 < switches.size(); ++i) {
        if (switches[i] != u'\\')
            continue;
        const QChar kind = switches[i + 1].toLower();
        if (kind == u'u') {
            unicode = true;
        } else if (kind == u'f') {
            qsizetype from = i + 2;
            while (from < switches.size() && switches[from].isSpace())
                ++from;
            qsizetype to = from;
            if (from < switches.size() && switches[from] == u'"') {
                ++from;
                // A name without its closing quote runs to the end of the instruction.
                to = switches.indexOf(u'"', from);
                if (to < 0)
                    to = switches.size();
            } else {
                while (to < switches.size() && !switches[to].isSpace())
                    ++to;
            }
            font = switches.sliced(from, to - from).trimmed();
        }
    }
    char16_t unit = 0;
    if (!font.isEmpty() && isSymbolFont(font)) {
        // The number may be the private use form: 61623 is 0xF0B7 and becomes 0xB7.
        if (code >= 0xF020 && code <= 0xF0FF)
            code -= 0xF000;
        if (code < 0x20 || code > 0xFF)
            return QString();
        unit = symbol[code];
    } else if (!font.isEmpty() && !unicode) {
        return QString(); // a picture font's code means nothing as text
    } else if (unicode) {
        if (code > 0x10FFFF)
            return QString();
        // A code above 0xFFFF needs two UTF-16 units, which the single `unit` of the other cases
        // could not hold.
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
    } else {
        if (code < 0x20 || code > 0xFF)
            return QString();
        unit = windows1252[code];
    }
    return QString(QChar(unit));
}

// Finds the decoder for a page or makes it on first use. One that Qt cannot provide is kept as
// well, so the failed lookup is not repeated, and gives null. The pointer stays owned by this
// object.
QStringDecoder *Decoders::decoderFor(int codePage)
{
    for (auto &[page, decoder] : m_decoders) {
        if (page == codePage)
            return decoder->isValid() ? decoder.get() : nullptr;
    }
    const char *decoderName = name(codePage);
    auto decoder = std::make_unique<QStringDecoder>(decoderName ? decoderName : "windows-1252");
    // Taken before the move below, which leaves `decoder` empty.
    QStringDecoder *result = decoder->isValid() ? decoder.get() : nullptr;
    m_decoders.emplace_back(codePage, std::move(decoder));
    return result;
}

QString Decoders::decode(int codePage, QByteArrayView bytes)
{
    QStringDecoder *decoder = decoderFor(codePage);
    if (!decoder) {
        QString text(bytes.size(), Qt::Uninitialized);
        // Without the cast, a byte from 0x80 up would be a negative index where char is signed.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            text[i] = QChar(windows1252[(unsigned char)bytes[i]]);
        return text;
    }
    // Has to be a QString, not auto: decode() returns an object that converts only when it is
    // assigned to a string, and the reset below must come after that.
    QString text = decoder->decode(bytes);
    // Half a character at the end of one call must not join the bytes of the next. So a caller has
    // to pass multi-byte characters whole: on page 932 the bytes 0x82 0xA0 are one character,
    // U+3042, only within the same call.
    decoder->resetState();
    return text;
}

} // namespace RtfCodePages
