#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QPlainTextEdit;

// The three colours of the conversation page.
namespace LineColour {
inline const QColor Own{0, 128, 0};
inline const QColor Peer{0, 0, 255};
inline const QColor Note{128, 128, 128};
} // namespace LineColour

// Appends one line of plain text in a colour as the new last line of a page. The text is never
// read as markup. The page follows the new line when it was scrolled to the end before. A very
// long line is held in slices (paragraphslices.h); it is saved as one line.
void AppendLine(QPlainTextEdit *page, const QString &text, const QColor &colour);

// Appends several lines in one colour as AppendLine does, in one change of the page.
void AppendLines(QPlainTextEdit *page, const QStringList &lines, const QColor &colour);

// Replaces the text and colour of the page's last line, in place; on an empty page it appends.
void ReplaceLastLine(QPlainTextEdit *page, const QString &text, const QColor &colour);

// Inserts a line just above the page's last line (all of its slices); on an empty page it appends.
void InsertLineAboveLast(QPlainTextEdit *page, const QString &text, const QColor &colour);

// Removes the page's last line, with the line break before it.
void RemoveLastLine(QPlainTextEdit *page);

