#pragma once

#include <QByteArray>

class QTextDocument;

// Fills a document from a file's bytes, as a rich-text control shows a file it is given.
namespace RtfReader {

enum class Format { Rtf, PlainText };

// Replaces the whole content of the document. Data that starts with "{\rtf" is read as RTF;
// anything else is plain text (by its byte-order mark UTF-8 or UTF-16; without one UTF-8 when it
// is valid UTF-8, Windows-1252 otherwise) in the document's default font, without control
// characters other than tab and line ends. Text is never interpreted as markup. Never throws; a broken or hostile
// file shows what could be read.
Format load(QTextDocument *document, const QByteArray &data);

} // namespace RtfReader
