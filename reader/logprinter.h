#pragma once

#include <QDeadlineTimer>
#include <QPainter>
#include <QPointer>
#include <QSizeF>
#include <QTextBlock>

class QPagedPaintDevice;
class QTextDocument;
class QTextLine;

// Prints a document as one job: laid out over the full printable area of each sheet, with no
// margins, header, footer or page numbers of its own, a line that does not fit going on on a new
// sheet. An empty document gives one blank sheet. The document itself is not changed.
//
// It works a batch of paragraphs at a time: the batch is copied into a small document of its own,
// laid out on the device, drawn and freed, so a job needs the memory of one batch whatever the
// length of the log, and can be spread over the event loop. The sheets are those that laying out
// the whole document at once on the device would give: lines are placed on sheets by the same
// rule (a line that would cross a sheet's foot starts the next sheet). A paragraph longer than
// WholeParagraph characters, held in slices on screen, is laid out a slice at a time: each slice
// then starts a line of its own.
class LogPrinter
{
public:
    static constexpr int BatchParagraphs = 200;
    static constexpr qsizetype BatchCharacters = 32 * 1024;
    static constexpr qsizetype WholeParagraph = 64 * 1024;

    // `sheet`: the printable area of a sheet in device pixels; `copies`: how often the whole
    // document is drawn (for a device that cannot make copies itself).
    LogPrinter(const QTextDocument &document, QPagedPaintDevice *device, const QSizeF &sheet, int copies = 1);
    ~LogPrinter();
    LogPrinter(const LogPrinter &) = delete;
    LogPrinter &operator=(const LogPrinter &) = delete;

    // Draws batches until the deadline has passed, at least one; true once every copy is drawn
    // and the job has ended. While `complete` is false, text is still coming into the end of the
    // document: its last paragraph waits, and step() may return having drawn nothing. Throws
    // ApplicationError when the device fails; the job is then ended.
    bool step(const QDeadlineTimer &deadline, bool complete = true);
    // Ends the job where it is, if it has not ended.
    void end();

    bool isEnded() const { return m_ended; }
    // Sheets started so far, over all copies.
    int sheets() const { return m_sheets; }
    // How far the job has come, from 0 to 1.
    double progress() const;

private:
    void begin();
    // Copies, lays out and draws the next batch; false when no whole paragraph is there yet.
    bool drawBatch(bool complete);
    // Places a line below the one before, taking `advance` of height, and draws it on its sheet.
    void drawLine(const QTextLine &line, qreal originX, qreal advance);
    void newPage();
    void nextSheet();
    void startCopy();
    void endCopy();

    QPointer<const QTextDocument> m_document;
    QPagedPaintDevice *m_device;
    QSizeF m_sheet;
    qreal m_pageHeight;
    int m_copies;

    QPainter m_painter;
    bool m_begun = false;
    bool m_ended = false;
    int m_copy = 0;
    int m_sheets = 0;
    QTextBlock m_next; // the first block of this copy not drawn yet; invalid at its end
    int m_position = 0; // where m_next starts
    // Where the next line goes, as on one long strip of sheets laid end to end.
    qreal m_y = 0;
    qreal m_pageBottom = 0;
    int m_sheetIndex = 0; // the sheet of this copy being drawn
};
