#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252 text, the single-byte code page of every conversation line and log.
// Written from the code page's own table: 0x80-0x9F hold 27 typographic characters (five codes are
// unassigned and map to the C1 control of the same value), everything else is Latin-1.
namespace Windows1252 {

// Characters with no Windows-1252 code are dropped.
QByteArray fromUnicode(QStringView text);

// The Windows-1252 code of one character, or -1 when it has none.
int codeOf(char16_t character);

QString toUnicode(QByteArrayView bytes);

} // namespace Windows1252
