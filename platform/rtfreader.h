#pragma once

#include <QByteArray>

#include <QtGlobal>

#include <memory>

class QDeadlineTimer;
class QString;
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

// Where reading an RTF file can start again: just after a paragraph mark, with the groups open
// there and the tables read before it. Opaque; shared by the readers that start from it.
struct ResumePoint;
using Resume = std::shared_ptr<const ResumePoint>;

// Reads a stretch of an RTF file that starts at a resume point (or at the file's start, with a
// null one), so that a big file can be indexed once and any part of it shown or searched later
// without reading what comes before. The stretch's paragraphs read exactly as they do when the
// whole file is loaded.
class Scanner
{
public:
    // Builds `document`, emptied first, from the stretch.
    Scanner(const QByteArray &data, const Resume &from, QTextDocument *document);
    // Gathers the stretch's text in `text`, each paragraph but the last ending in "\n"; with a
    // null `text`, reads only where the paragraphs are.
    Scanner(const QByteArray &data, const Resume &from, QString *text);
    ~Scanner();
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // Reads on until a paragraph ends at or after byte `position` of the data at a place where
    // reading can resume: true there. False when the data or the file's own group ends first.
    bool readTo(qsizetype position);
    // Reads to the end of the data, which ends the last paragraph.
    void finish();
    // Bytes of the data read so far.
    qsizetype position() const;
    // Paragraph marks read so far.
    qint64 paragraphs() const;
    // Characters shown so far.
    qint64 shown() const;
    // Where reading can resume, after readTo() returned true; `previous` is an earlier point of
    // the same file, whose tables are shared where they have not changed since.
    Resume resumePoint(const Resume &previous = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace RtfReader
