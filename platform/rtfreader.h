#pragma once

#include <QByteArray>

#include <memory>

class QDeadlineTimer;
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

// The same load a slice at a time, so that a window can show the start of a big file at once and
// stay responsive while the rest comes in. Each slice leaves the document holding what was read so
// far; the first slice reads at least 64 KiB. Destroying the loader before the end stops the load.
class Loader
{
public:
    // Empties the document.
    Loader(QTextDocument *document, const QByteArray &data);
    ~Loader();
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    Format format() const;
    bool atEnd() const;
    // Reads on until the deadline passes or the file ends; true when the file is in.
    bool step(const QDeadlineTimer &deadline);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace RtfReader
