#include "pagewriter.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {
// A block that holds an appended line is marked, so that an empty line appended to an empty page
// still counts as a line.
constexpr int LineMark = 1;
}

void AppendLine(QTextEdit *page, const QString &text, const QColor &colour)
{
    QScrollBar *scroll = page->verticalScrollBar();
    const bool followEnd = scroll->value() == scroll->maximum();

    QTextDocument *document = page->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    const bool pageIsEmpty = document->blockCount() == 1 && document->firstBlock().userState() != LineMark;
    if (!pageIsEmpty)
        cursor.insertBlock();
    cursor.block().setUserState(LineMark);

    QTextCharFormat format;
    format.setForeground(colour);
    // A line cannot hold a line break of its own: the page keeps one line per paragraph.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QChar::ParagraphSeparator, QLatin1Char(' '))
        .replace(QChar::LineSeparator, QLatin1Char(' '));
    cursor.insertText(line, format);

    if (followEnd)
        scroll->setValue(scroll->maximum());
}

void ClearPage(QTextEdit *page)
{
    page->document()->clear();
    page->document()->setModified(false);
}

void ReplaceLastLine(QTextEdit *page, const QString &text, const QColor &colour)
{
    QScrollBar *scroll = page->verticalScrollBar();
    const bool followEnd = scroll->value() == scroll->maximum();

    QTextDocument *document = page->document();
    const QTextBlock last = document->lastBlock();
    const int start = last.position();
    const int end = start + last.length() - 1;
    QTextCharFormat format;
    format.setForeground(colour);
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QChar::ParagraphSeparator, QLatin1Char(' '))
        .replace(QChar::LineSeparator, QLatin1Char(' '));

    // A line that only grows (the usual case: more of it has arrived) gets just its new end, so the
    // page keeps no dead copies of the old text. Positions are set directly: moving a cursor by
    // a line movement would lay the line out once more.
    const QString current = last.text();
    bool sameColour = true;
    for (auto fragment = last.begin(); !fragment.atEnd(); ++fragment)
        sameColour = sameColour && fragment.fragment().charFormat().foreground().color() == colour;
    QTextCursor cursor(document);
    if (sameColour && line.startsWith(current)) {
        cursor.setPosition(end);
        cursor.insertText(line.mid(current.size()), format);
    } else {
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.beginEditBlock();
        cursor.insertText(line, format);
        cursor.endEditBlock();
    }

    if (followEnd)
        scroll->setValue(scroll->maximum());
}
