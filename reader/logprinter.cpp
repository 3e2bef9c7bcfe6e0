#include "logprinter.h"

#include "applicationerror.h"
#include "paragraphslices.h"

#include <QAbstractTextDocumentLayout>
#include <QPagedPaintDevice>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <cmath>

namespace {

// A document laid out as the whole log would be: same default font, text options and frame, no
// margin, on the device, as wide as a sheet. It has no height of its own (no sheets): the printer
// places its lines on sheets.
void prepareBatch(QTextDocument &batch, const QTextDocument &document)
{
    batch.setUndoRedoEnabled(false);
    batch.setDefaultFont(document.defaultFont());
    batch.setDefaultTextOption(document.defaultTextOption());
    batch.rootFrame()->setFrameFormat(document.rootFrame()->frameFormat());
}

void layOut(QTextDocument &batch, QPagedPaintDevice *device, qreal width)
{
    batch.documentLayout()->setPaintDevice(device);
    batch.setDocumentMargin(0);
    batch.setTextWidth(width);
    batch.documentLayout()->documentSize();
}

// Appends a block's text with its formats; the first block of a batch takes over the batch's
// first (empty) block, a slice that continues a paragraph goes on in the paragraph's block.
void appendBlock(QTextCursor &cursor, const QTextBlock &block, bool newBlock)
{
    if (newBlock) {
        cursor.insertBlock(block.blockFormat(), block.charFormat());
    } else if (cursor.atStart()) {
        cursor.setBlockFormat(block.blockFormat());
        cursor.setBlockCharFormat(block.charFormat());
    }
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid())
            cursor.insertText(fragment.text(), fragment.charFormat());
    }
}

} // namespace

LogPrinter::LogPrinter(const QTextDocument &document, QPagedPaintDevice *device, const QSizeF &sheet, int copies)
    : m_document(&document), m_device(device), m_sheet(sheet),
      // Sheet heights are kept in 1/64 pixel, as the text layout keeps them.
      m_pageHeight(std::round(sheet.height() * 64) / 64), m_copies(qMax(1, copies))
{
}

LogPrinter::~LogPrinter()
{
    end();
}

double LogPrinter::progress() const
{
    if (m_ended)
        return 1;
    if (!m_document)
        return 0;
    const double length = qMax(1, m_document->characterCount());
    const double inCopy = m_next.isValid() ? m_position / length : 1;
    return (m_copy + qMin(1.0, inCopy)) / m_copies;
}

void LogPrinter::begin()
{
    m_begun = true;
    if (!m_painter.begin(m_device)) {
        m_ended = true;
        throw ApplicationError("The printer could not start the print job");
    }
    m_sheets = 1;
    startCopy();
}

void LogPrinter::startCopy()
{
    m_painter.save();
    m_painter.setClipRect(QRectF(QPointF(0, 0), m_sheet));
    // Text that the log does not colour prints black, whatever the screen's text colour is.
    m_painter.setPen(Qt::black);
    m_next = m_document->begin();
    m_position = 0;
    m_y = 0;
    m_pageBottom = m_pageHeight;
    m_sheetIndex = 0;
}

void LogPrinter::endCopy()
{
    // A copy ends with blank sheets up to the height of what was laid out (one at least).
    const int sheets = qMax(1, int(std::ceil(m_y / m_pageHeight)));
    while (m_sheetIndex < sheets - 1)
        nextSheet();
    m_painter.restore();
}

bool LogPrinter::step(const QDeadlineTimer &deadline, bool complete)
{
    if (m_ended)
        return true;
    if (!m_document) {
        end();
        throw ApplicationError("The log was closed while it was printed");
    }
    try {
        if (!m_begun)
            begin();
        do {
            if (!drawBatch(complete))
                return false;
            if (!m_next.isValid()) {
                endCopy();
                if (++m_copy == m_copies) {
                    m_ended = true;
                    m_painter.end();
                    return true;
                }
                nextSheet();
                startCopy();
            }
        } while (!deadline.hasExpired());
    } catch (...) {
        end();
        throw;
    }
    return false;
}

void LogPrinter::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_painter.isActive())
        m_painter.end();
}

bool LogPrinter::drawBatch(bool complete)
{
    const QTextDocument &document = *m_document;
    QTextDocument batch;
    prepareBatch(batch, document);
    QTextCursor cursor(&batch);

    int paragraphs = 0;
    qsizetype characters = 0;
    QTextBlock block = m_next;
    int position = m_position;
    while (block.isValid() && paragraphs < BatchParagraphs && characters < BatchCharacters) {
        // A paragraph: the block and the slices that continue it.
        QTextBlock end = block.next();
        qsizetype length = block.length();
        while (end.isValid() && ParagraphSlices::isContinuation(end)) {
            length += end.length();
            end = end.next();
        }
        // The last paragraph may still grow while the log comes in.
        if (!end.isValid() && !complete)
            break;
        // A long line held in slices on screen prints as the one paragraph it is, unless it is
        // too long to lay out at once.
        const bool whole = length <= WholeParagraph;
        for (QTextBlock slice = block; slice != end; slice = slice.next())
            appendBlock(cursor, slice, (slice == block || !whole) && (paragraphs > 0 || slice != block));
        ++paragraphs;
        characters += length;
        position += int(length);
        block = end;
    }
    if (paragraphs == 0)
        return false;
    m_next = block;
    m_position = position;

    layOut(batch, m_device, m_sheet.width());
    const QAbstractTextDocumentLayout *layout = batch.documentLayout();
    const qreal batchHeight = layout->documentSize().height();
    // Each line takes the height that the layout gave it, from its top to the next line's top.
    QTextLine pending;
    qreal pendingTop = 0;
    qreal pendingX = 0;
    bool pendingBreakAfter = false;
    const auto place = [&](qreal nextTop) {
        if (pending.isValid())
            drawLine(pending, pendingX, nextTop - pendingTop);
        if (pendingBreakAfter)
            newPage();
        pendingBreakAfter = false;
    };
    for (QTextBlock laid = batch.begin(); laid.isValid(); laid = laid.next()) {
        const QTextLayout *lines = laid.layout();
        if (!lines || lines->lineCount() == 0)
            continue;
        // Line positions count from the block layout's origin; find it on the document.
        const QPointF origin = layout->blockBoundingRect(laid).topLeft() - lines->boundingRect().topLeft();
        const QTextBlockFormat format = laid.blockFormat();
        for (int index = 0; index < lines->lineCount(); ++index) {
            const QTextLine line = lines->lineAt(index);
            const qreal top = origin.y() + line.y();
            place(top);
            if (index == 0 && (format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore))
                newPage();
            pending = line;
            pendingTop = top;
            pendingX = origin.x();
        }
        pendingBreakAfter = format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter;
    }
    place(batchHeight);
    return true;
}

// Where the layout of the whole document would put the line: on this sheet, or at the top of the
// next one when it would cross this one's foot (unless it is taller than a sheet).
void LogPrinter::drawLine(const QTextLine &line, qreal originX, qreal advance)
{
    const qreal breakHeight = line.height();
    while (m_y + breakHeight > m_pageBottom && m_pageHeight >= breakHeight)
        newPage();
    const qreal top = m_y;
    m_y += advance;
    // A line starts its sheet exactly at the sheet's top; allow for rounding.
    const int index = qMax(0, int(std::floor((top + 0.5) / m_sheet.height())));
    while (m_sheetIndex < index)
        nextSheet();
    line.draw(&m_painter, QPointF(originX, top - line.y() - m_sheetIndex * m_sheet.height()));
}

// Moves the layout to the top of the next sheet.
void LogPrinter::newPage()
{
    m_pageBottom += m_pageHeight;
    m_y = qMax(m_y, m_pageBottom - m_pageHeight);
}

void LogPrinter::nextSheet()
{
    if (!m_device->newPage())
        throw ApplicationError("The printer could not start a new page");
    ++m_sheetIndex;
    ++m_sheets;
}
