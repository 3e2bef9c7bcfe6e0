#pragma once

class QPagedPaintDevice;
class QPrinter;
class QTextDocument;

// Prints a whole document as one job: laid out over the full printable area of each sheet, with
// no margins, header, footer or page numbers of its own, a new sheet whenever the rest does not
// fit. An empty document gives one blank sheet. The document itself is not changed.
namespace LogPrinter {

void print(const QTextDocument &document, QPrinter *printer);

} // namespace LogPrinter
