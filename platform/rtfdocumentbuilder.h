#pragma once

#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>

#include <array>
#include <utility>

class RtfDestinations;
namespace ParagraphSlices {
class Inserter;
}

// The character properties of RTF text, as far as the page shows them.
struct RtfCharProps
{
    int font = -1; // -1: the \deff font
    int halfPoints = 0; // 0: the document's default size
    int foreground = -1; // colour table index; -1: automatic
    int background = -1;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;

    bool operator==(const RtfCharProps &) const = default;
};

// Builds the document from the text of an RTF file: runs of characters of one format, paragraph
// marks, table cells. Text is gathered into a run and inserted when the format changes, a
// paragraph ends, or the run grows long, so that a slice's work stays bounded. Characters that a
// document reads as structure are not taken from a file; lone surrogates show as the replacement
// character.
class RtfDocumentBuilder
{
public:
    RtfDocumentBuilder(ParagraphSlices::Inserter &out, const RtfDestinations &tables, const int &defaultFont);

    // Windows-1252 bytes, shown as they are but for control characters other than tab.
    void appendWindows1252(const RtfCharProps &props, const unsigned char *bytes, qsizetype count);
    void append(const RtfCharProps &props, char16_t unit);
    // How many characters were shown so far.
    qint64 shown() const { return m_shown; }
    // A table cell ends: a tab before the next text of the row.
    void cellEnd() { m_pendingCell = true; }
    // The paragraph ends with the given alignment; the mark itself waits for more text.
    void paragraphEnd(const RtfCharProps &props, Qt::Alignment alignment);
    // Inserts what is gathered, so that the document holds all that was read.
    void flush();
    // Instead of the document, the text goes to `text` (paragraphs end in "\n"), or nowhere when
    // `text` is null: for reading a file's words, or only where its paragraphs are.
    void divertText(QString *text)
    {
        m_diverted = true;
        m_text = text;
    }
    // The file ends; the last paragraph, which has no mark, takes the given alignment.
    void finish(const RtfCharProps &props, Qt::Alignment alignment);

private:
    void prepareRun(const RtfCharProps &props);
    void appendUnit(const RtfCharProps &props, char16_t unit);
    void endSurrogate(const RtfCharProps &props);
    const QTextCharFormat &formatFor(const RtfCharProps &props);

    static constexpr int FormatCache = 8;

    ParagraphSlices::Inserter &m_out;
    QTextCursor &m_cursor; // the one cursor that builds the document, always at its end
    const RtfDestinations &m_tables;
    const int &m_defaultFont;

    QString m_run;
    RtfCharProps m_runProps;
    std::array<std::pair<RtfCharProps, QTextCharFormat>, FormatCache> m_formats;
    int m_formatCount = 0;
    int m_formatNext = 0;
    int m_formatGeneration = 0;
    int m_formatDefaultFont = 0;
    qint64 m_shown = 0;
    char16_t m_highSurrogate = 0;
    bool m_pendingBreak = false;
    bool m_diverted = false;
    QString *m_text = nullptr;
    bool m_pendingCell = false;
    Qt::Alignment m_blockAlignment = Qt::AlignLeft;
};
