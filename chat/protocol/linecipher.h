#pragma once

#include <QByteArray>

#include <array>

// The line cipher: a substitution over the 110 characters of the internal character set whose
// table alternates with the position of a character in the text (odd positions: OddTable, even
// positions: EvenTable, positions counted from 1). Every other byte is dropped in both directions.
// All text is Windows-1252 bytes.

inline constexpr int CharacterSetSize = 110;

extern const std::array<unsigned char, CharacterSetSize> CharacterSet;
extern const std::array<unsigned char, CharacterSetSize> EvenTable;
extern const std::array<unsigned char, CharacterSetSize> OddTable;

bool IsMember(unsigned char character);

// Dropped characters take no position: positions count what goes on the wire.
QByteArray EncipherText(const QByteArray &plain);

// Dropped characters keep their position: positions count every byte as it arrived.
QByteArray DecipherText(const QByteArray &wire);
