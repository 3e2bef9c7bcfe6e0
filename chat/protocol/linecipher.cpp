#include "linecipher.h"

#include <cstddef>

// The three arrays are fixed once for every copy of the program: a peer deciphers only what was
// enciphered with the same arrays, and the stored notices are enciphered with them. Never edit them.
namespace {

constexpr std::array<unsigned char, CharacterSetSize> kCharacterSet = {
    0x5E, 0x4A, 0x4D, 0x34, 0x75, 0x58, 0x24, 0xF2, 0x61, 0xE8, 0xE4,
    0x3E, 0x3B, 0x2A, 0x4F, 0x73, 0xE9, 0x69, 0x41, 0xEC, 0x74, 0xE0,
    0x29, 0x30, 0x7B, 0x36, 0xC5, 0x45, 0xD6, 0x65, 0x5D, 0x3A, 0x3F,
    0xF9, 0x2E, 0x49, 0x2B, 0x32, 0x59, 0x7D, 0x48, 0x5A, 0x6D, 0x35,
    0x52, 0x33, 0x70, 0x2D, 0x3D, 0x60, 0x46, 0x39, 0x72, 0x21, 0x25,
    0x80, 0x7E, 0x23, 0x51, 0xC4, 0x20, 0x7C, 0x43, 0x26, 0x4C, 0xE7,
    0x2C, 0x4E, 0x55, 0x64, 0x4B, 0x6F, 0x6A, 0x3C, 0x62, 0x47, 0x5C,
    0x76, 0x67, 0x31, 0x71, 0x38, 0x5B, 0xA3, 0x68, 0x57, 0xF6, 0x50,
    0x37, 0x6C, 0x5F, 0x7A, 0x42, 0x79, 0x78, 0x53, 0x27, 0x40, 0x63,
    0x54, 0x2F, 0x44, 0x56, 0x77, 0x6E, 0xE5, 0x22, 0x28, 0x6B, 0x66,
};
constexpr std::array<unsigned char, CharacterSetSize> kEvenTable = {
    0x2F, 0xE4, 0x36, 0x5E, 0x60, 0x77, 0x69, 0x55, 0x35, 0x6F, 0x3A,
    0x39, 0x7C, 0x4E, 0x80, 0x22, 0xD6, 0xEC, 0x2A, 0x7B, 0x29, 0x66,
    0x2B, 0x33, 0x4D, 0xE9, 0x3D, 0x20, 0x5C, 0x23, 0x75, 0x57, 0x3E,
    0xA3, 0x6E, 0x7A, 0x42, 0x48, 0x5A, 0x67, 0xC4, 0x72, 0x24, 0x64,
    0x47, 0x34, 0x7E, 0x50, 0x56, 0x63, 0x6A, 0x30, 0x25, 0x32, 0x61,
    0x58, 0x31, 0x4C, 0x7D, 0x2C, 0x5B, 0x40, 0xE7, 0x54, 0x4B, 0x38,
    0x59, 0x79, 0x74, 0x49, 0x6B, 0x2E, 0xF9, 0x65, 0x4F, 0x21, 0x78,
    0x52, 0x44, 0xF2, 0x26, 0x6D, 0x5F, 0x2D, 0x3F, 0x28, 0x46, 0xE0,
    0x76, 0x6C, 0x51, 0x41, 0x62, 0x43, 0x68, 0x70, 0xE8, 0x3B, 0x4A,
    0x53, 0xE5, 0xC5, 0x71, 0x45, 0x3C, 0x73, 0x37, 0x27, 0xF6, 0x5D,
};
constexpr std::array<unsigned char, CharacterSetSize> kOddTable = {
    0x43, 0x37, 0x26, 0x42, 0x61, 0x5E, 0x60, 0x23, 0x28, 0x22, 0x3F,
    0x53, 0x64, 0xC5, 0x5D, 0x49, 0x7A, 0xE8, 0x51, 0x25, 0x5C, 0x52,
    0x35, 0xE4, 0x4F, 0x3C, 0x75, 0x2A, 0x3B, 0xA3, 0x2D, 0xE5, 0x70,
    0x78, 0xE9, 0x32, 0x6D, 0x2E, 0x40, 0x63, 0x3E, 0xC4, 0x31, 0x4D,
    0x27, 0x67, 0xE7, 0x56, 0x36, 0x38, 0x65, 0x21, 0xF9, 0x2B, 0x24,
    0x45, 0x5F, 0x48, 0x4B, 0x6C, 0x33, 0x39, 0x69, 0x7D, 0x80, 0x3D,
    0x71, 0x2F, 0x68, 0x47, 0x5A, 0x62, 0x44, 0x7E, 0x3A, 0x41, 0xD6,
    0x57, 0x58, 0x77, 0x5B, 0xEC, 0x4A, 0x59, 0xF6, 0x29, 0x76, 0x4E,
    0xE0, 0x2C, 0x54, 0x79, 0x7C, 0x66, 0x6E, 0x30, 0x73, 0x34, 0x6F,
    0xF2, 0x20, 0x6B, 0x72, 0x46, 0x74, 0x50, 0x55, 0x7B, 0x6A, 0x4C,
};

// Substitution tables over all 256 byte values, one per parity and direction. Index 0 is the odd
// positions (1, 3, ...), index 1 the even ones. No member is the zero byte, so zero marks "not a
// member" and the substitution and the filter are one lookup.
using ByteMap = std::array<unsigned char, 256>;
using ParityMaps = std::array<ByteMap, 2>;

constexpr ByteMap buildMap(const std::array<unsigned char, CharacterSetSize> &from,
                           const std::array<unsigned char, CharacterSetSize> &to)
{
    ByteMap map{};
    for (std::size_t k = 0; k < from.size(); ++k)
        map[from[k]] = to[k];
    return map;
}

constexpr ParityMaps kEncipher = {buildMap(kCharacterSet, kOddTable), buildMap(kCharacterSet, kEvenTable)};
constexpr ParityMaps kDecipher = {buildMap(kOddTable, kCharacterSet), buildMap(kEvenTable, kCharacterSet)};

constexpr bool isPermutationOfSet(const std::array<unsigned char, CharacterSetSize> &table)
{
    std::array<int, 256> seen{};
    for (unsigned char c : table)
        ++seen[c];
    int members = 0;
    for (std::size_t c = 0; c < seen.size(); ++c) {
        const bool member = (c >= 0x20 && c <= 0x7E) || c == 0x80 || c == 0xA3 || c == 0xC4 || c == 0xC5
                            || c == 0xD6 || c == 0xE0 || c == 0xE4 || c == 0xE5 || c == 0xE7 || c == 0xE8
                            || c == 0xE9 || c == 0xEC || c == 0xF2 || c == 0xF6 || c == 0xF9;
        if (seen[c] != (member ? 1 : 0))
            return false;
        members += seen[c];
    }
    return members == CharacterSetSize;
}

static_assert(isPermutationOfSet(kCharacterSet));
static_assert(isPermutationOfSet(kEvenTable));
static_assert(isPermutationOfSet(kOddTable));
static_assert(kEvenTable != kOddTable);

// Texts are handled in blocks: a block is first substituted on the guess that it holds only members,
// which keeps the parity fixed for the whole block; the first non-member sends that block through the
// byte-by-byte path, which overwrites what the guess wrote.
constexpr qsizetype BlockSize = 16;

} // namespace

const std::array<unsigned char, CharacterSetSize> CharacterSet = kCharacterSet;
const std::array<unsigned char, CharacterSetSize> EvenTable = kEvenTable;
const std::array<unsigned char, CharacterSetSize> OddTable = kOddTable;

bool IsMember(unsigned char character)
{
    return kEncipher[0][character] != 0;
}

QByteArray EncipherText(const QByteArray &plain)
{
    const qsizetype size = plain.size();
    QByteArray wire(size, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(plain.constData());
    auto *out = reinterpret_cast<unsigned char *>(wire.data());
    qsizetype written = 0; // also the position of the next wire character, less one
    qsizetype i = 0;
    // Positions count the wire text, so a dropped byte shifts the parity of every later one.
    for (; i + BlockSize <= size; i += BlockSize) {
        const ByteMap &first = kEncipher[written & 1];
        const ByteMap &second = kEncipher[(written + 1) & 1];
        unsigned char missing = 0;
        for (qsizetype j = 0; j < BlockSize; j += 2) {
            const unsigned char a = first[in[i + j]];
            const unsigned char b = second[in[i + j + 1]];
            out[written + j] = a;
            out[written + j + 1] = b;
            missing |= (a == 0) | (b == 0);
        }
        if (!missing) {
            written += BlockSize;
            continue;
        }
        for (qsizetype j = 0; j < BlockSize; ++j) {
            const unsigned char w = kEncipher[written & 1][in[i + j]];
            out[written] = w;
            written += w != 0;
        }
    }
    for (; i < size; ++i) {
        const unsigned char w = kEncipher[written & 1][in[i]];
        out[written] = w;
        written += w != 0;
    }
    wire.truncate(written);
    return wire;
}

QByteArray DecipherText(const QByteArray &wire)
{
    const qsizetype size = wire.size();
    QByteArray plain(size, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(wire.constData());
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    qsizetype written = 0;
    qsizetype i = 0;
    // Positions count every byte as it arrived: the parity is that of the input index alone.
    // BlockSize is even, so every block starts at an odd position.
    for (; i + BlockSize <= size; i += BlockSize) {
        unsigned char missing = 0;
        for (qsizetype j = 0; j < BlockSize; j += 2) {
            const unsigned char a = kDecipher[0][in[i + j]];
            const unsigned char b = kDecipher[1][in[i + j + 1]];
            out[written + j] = a;
            out[written + j + 1] = b;
            missing |= (a == 0) | (b == 0);
        }
        if (!missing) {
            written += BlockSize;
            continue;
        }
        for (qsizetype j = 0; j < BlockSize; ++j) {
            const unsigned char p = kDecipher[j & 1][in[i + j]];
            out[written] = p;
            written += p != 0;
        }
    }
    for (; i < size; ++i) {
        const unsigned char p = kDecipher[i & 1][in[i]];
        out[written] = p;
        written += p != 0;
    }
    plain.truncate(written);
    return plain;
}
