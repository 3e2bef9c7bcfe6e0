#pragma once

#include <QByteArray>

class QTextDocument;

// Writes a document as an RTF 1 file in the Windows-1252 code page.
namespace RtfWriter {

// The whole document: a font table, a colour table with exactly the colours the text uses, and
// one paragraph per block, each ending in \par, each run with its colour and font.
QByteArray write(const QTextDocument &document);

} // namespace RtfWriter
