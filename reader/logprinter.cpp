#include "logprinter.h"

#include "applicationerror.h"
#include "paragraphslices.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace LogPrinter {

namespace {

// Draws the document's lines sheet by sheet, each line on the one sheet it belongs to. The
// document's paginated layout moves a line that would cross a sheet's foot to the top of the next
// sheet; drawing a sheet's area of the layout instead would also draw such a line at the foot of
// the sheet before (clipped to nothing on paper, but still text in a PDF).
class SheetPainter
{
public:
    SheetPainter(QPainter &painter, QPrinter *printer, const QSizeF &sheet)
        : m_painter(painter), m_printer(printer), m_sheet(sheet)
    {
    }

    void drawLine(const QTextLine &line, const QPointF &blockOrigin)
    {
        const qreal top = blockOrigin.y() + line.y();
        // A line starts its sheet exactly at the sheet's top; allow for rounding.
        const int index = qMax(0, int(std::floor((top + 0.5) / m_sheet.height())));
        while (m_index < index)
            nextSheet();
        line.draw(&m_painter, blockOrigin - QPointF(0, m_index * m_sheet.height()));
    }

    // Ends the copy with blank sheets up to `count` (a document always has at least one).
    void finish(int count)
    {
        while (m_index < count - 1)
            nextSheet();
    }

    void nextSheet()
    {
        if (!m_printer->newPage())
            throw ApplicationError("The printer could not start a new page");
        ++m_index;
    }

private:
    QPainter &m_painter;
    QPrinter *m_printer;
    QSizeF m_sheet;
    int m_index = 0;
};

void printCopy(QPainter &painter, QPrinter *printer, const QTextDocument &document, const QSizeF &sheet,
               int sheets)
{
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), sheet));
    // Text that the log does not colour prints black, whatever the screen's text colour is.
    painter.setPen(Qt::black);
    SheetPainter sheetPainter(painter, printer, sheet);
    const QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!block.isVisible() || !lines)
            continue;
        // Line positions count from the block layout's origin; find it on the document.
        const QPointF origin = layout->blockBoundingRect(block).topLeft() - lines->boundingRect().topLeft();
        for (int index = 0; index < lines->lineCount(); ++index)
            sheetPainter.drawLine(lines->lineAt(index), origin);
    }
    sheetPainter.finish(sheets);
    painter.restore();
}

} // namespace

void print(const QTextDocument &document, QPrinter *printer)
{
    // QTextDocument::print would add margins and a page number; lay out a copy on the printer's
    // own sheets instead, so that the text fills the printable area and nothing else is added.
    const std::unique_ptr<QTextDocument> copy(document.clone());
    // A long line held in slices on screen prints as the one paragraph it is.
    ParagraphSlices::join(copy.get());
    copy->documentLayout()->setPaintDevice(printer);
    copy->setDocumentMargin(0);
    const QSizeF sheet = printer->pageRect(QPrinter::DevicePixel).size();
    copy->setPageSize(sheet);
    const int sheets = qMax(1, copy->pageCount());
    // A printer that cannot make copies itself gets the whole document once per copy.
    const int copies = printer->supportsMultipleCopies() ? 1 : qMax(1, printer->copyCount());

    QPainter painter;
    if (!painter.begin(printer))
        throw ApplicationError("The printer could not start the print job");
    for (int copyIndex = 0; copyIndex < copies; ++copyIndex) {
        if (copyIndex > 0 && !printer->newPage())
            throw ApplicationError("The printer could not start a new page");
        printCopy(painter, printer, *copy, sheet, sheets);
    }
    painter.end();
}

} // namespace LogPrinter
