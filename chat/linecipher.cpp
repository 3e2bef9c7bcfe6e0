/*
 * Filters text down to the bytes of one character set. Both directions run the same filter: a
 * member passes unchanged, and any other byte is dropped, so the result can be shorter than the
 * input.
 */
#include "linecipher.h"

// Placeholder tables until the cipher is written: identity over the set.
const std::array<unsigned char, CharacterSetSize> CharacterSet = [] {
    std::array<unsigned char, CharacterSetSize> set{};
    // Ends at 95 + 15 = 110, so CharacterSetSize must not be smaller, or the writes run past the
    // array.
    int i = 0;
    for (int c = 0x20; c <= 0x7E; ++c)
        set[i++] = static_cast<unsigned char>(c);
    for (unsigned char c : {0x80, 0xA3, 0xC4, 0xC5, 0xD6, 0xE0, 0xE4, 0xE5, 0xE7, 0xE8, 0xE9, 0xEC, 0xF2, 0xF6, 0xF9})
        set[i++] = c;
    return set;
}();
const std::array<unsigned char, CharacterSetSize> EvenTable = CharacterSet;
const std::array<unsigned char, CharacterSetSize> OddTable = CharacterSet;

bool IsMember(unsigned char character)
{
    for (unsigned char c : CharacterSet)
        if (c == character)
            return true;
    return false;
}

QByteArray EncipherText(const QByteArray &plain)
{
    QByteArray out;
    for (char c : plain)
        if (IsMember(static_cast<unsigned char>(c)))
            out.append(c);
    return out;
}

QByteArray DecipherText(const QByteArray &wire)
{
    return EncipherText(wire);
}
