#include "logprinter.h"

#include "applicationerror.h"
#include "paragraphslices.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>

#include <memory>

namespace LogPrinter {

namespace {

// Draws sheet `index` (from 0) of a document laid out in sheets of `sheet` size.
void printSheet(QPainter &painter, const QTextDocument &document, const QSizeF &sheet, int index)
{
    painter.save();
    const QRectF view(QPointF(0, index * sheet.height()), sheet);
    painter.translate(0, -view.top());
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    // Text that the log does not colour prints black, whatever the screen's text colour is.
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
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
        for (int index = 0; index < sheets; ++index) {
            if ((copyIndex > 0 || index > 0) && !printer->newPage())
                throw ApplicationError("The printer could not start a new page");
            printSheet(painter, *copy, sheet, index);
        }
    }
    painter.end();
}

} // namespace LogPrinter
