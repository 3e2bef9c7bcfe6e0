#include "windows1252.h"

#include <array>
#include <cstddef>

// Windows-1252 is Latin-1 except for 0x80-0x9F, where 27 codes hold typographic characters. The
// five unassigned codes there (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control of the same
// value both ways, so that every byte survives a trip through text and back.
namespace Windows1252 {
namespace {

constexpr std::array<char16_t, 32> kHighControls = {
    u'\u20AC', 0x0081,   u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021', // 0x80
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0x008D,   u'\u017D', 0x008F,   // 0x88
    0x0090,   u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014', // 0x90
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0x009D,   u'\u017E', u'\u0178', // 0x98
};

constexpr std::array<char16_t, 256> kToUnicode = [] {
    std::array<char16_t, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = static_cast<char16_t>(b);
    for (std::size_t b = 0; b < kHighControls.size(); ++b)
        table[0x80 + b] = kHighControls[b];
    return table;
}();

// The reverse of 0x80-0x9F: an open hash over the 32 characters of that range, one slot each.
struct ReverseSlot
{
    char16_t character = 0;
    unsigned char code = 0;
};

constexpr unsigned reverseSlot(char16_t character)
{
    return (character ^ (character >> 8)) & 0xFFu;
}

constexpr std::array<ReverseSlot, 256> kReverse = [] {
    std::array<ReverseSlot, 256> table{};
    for (std::size_t b = 0; b < kHighControls.size(); ++b)
        table[reverseSlot(kHighControls[b])] = {kHighControls[b], static_cast<unsigned char>(0x80 + b)};
    return table;
}();

constexpr bool reverseIsComplete()
{
    for (std::size_t b = 0; b < kHighControls.size(); ++b) {
        const ReverseSlot slot = kReverse[reverseSlot(kHighControls[b])];
        if (slot.character != kHighControls[b] || slot.code != 0x80 + b)
            return false;
    }
    return true;
}
static_assert(reverseIsComplete(), "two characters of 0x80-0x9F share a reverse slot");

} // namespace

int codeOf(char16_t character)
{
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return character;
    const ReverseSlot slot = kReverse[reverseSlot(character)];
    return slot.character == character ? slot.code : -1;
}

QByteArray fromUnicode(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    qsizetype written = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out[written++] = static_cast<char>(u);
            continue;
        }
        const int code = codeOf(u);
        if (code >= 0)
            out[written++] = static_cast<char>(code);
    }
    bytes.truncate(written);
    return bytes;
}

QString toUnicode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = kToUnicode[static_cast<unsigned char>(bytes[i])];
    return text;
}

} // namespace Windows1252
