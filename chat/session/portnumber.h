#pragma once

#include <QString>

#include <optional>

// Reads the port prompt's text as a whole as a 32-bit integer: leading spaces, at most one sign,
// then decimal digits, or up to eight hexadecimal digits after "$", "x", "X", "0x" or "0X" (taken
// as a 32-bit pattern). Nothing may follow the digits. Anything else is no number.
std::optional<qint32> ReadPortNumber(const QString &text);
