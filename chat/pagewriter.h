#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

// The three colours of the conversation page.
namespace LineColour {
inline const QColor Own{0, 128, 0};
inline const QColor Peer{0, 0, 255};
inline const QColor Note{128, 128, 128};
} // namespace LineColour

// Appends one line of plain text in a colour as the new last line of a page. The text is never
// read as markup. The page follows the new line when it was scrolled to the end before.
void AppendLine(QTextEdit *page, const QString &text, const QColor &colour);

// Empties the page: every line and its format, and the modified flag.
void ClearPage(QTextEdit *page);

// Gives the page's last line a new text in a colour, in place: it stays the same line, and the
// lines above it are untouched. The text is never read as markup. The page follows the line when it
// was scrolled to the end before.
void ReplaceLastLine(QTextEdit *page, const QString &text, const QColor &colour);
