#pragma once

#include <QByteArray>
#include <QString>

// The text of a file that is not RTF, as the page takes it: by its byte-order mark UTF-8 or
// UTF-16; without one UTF-8 when it is valid UTF-8, Windows-1252 otherwise. One "\n" per line end,
// no control characters other than tab, and characters that a document reads as structure show as
// the replacement character.
class PlainTextDecoder
{
public:
    static QString decodeAll(const QByteArray &data);
};
