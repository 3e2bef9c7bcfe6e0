#include "pagewriter.h"

#include "conversationpage.h"
#include "linetime.h"
#include "paragraphslices.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// A block that holds an appended line is marked, so that an empty line appended to an empty page
// still counts as a line.
constexpr int LineMark = 1;

// A line cannot hold a line break of its own: the page keeps one line per paragraph.
QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QChar::ParagraphSeparator, QLatin1Char(' '))
        .replace(QChar::LineSeparator, QLatin1Char(' '));
    return line;
}

bool pageIsEmpty(const QTextDocument *document)
{
    return document->blockCount() == 1 && document->firstBlock().userState() != LineMark;
}

// The time a line shown now carries: the page's clock.
QTime timeNow(const QPlainTextEdit *page)
{
    if (const auto *conversation = qobject_cast<const ConversationPage *>(page))
        return conversation->now();
    return QTime::currentTime();
}

// Writes a line into the cursor's block, which is empty; a valid `shownAt` stamps the block with
// it, otherwise the block keeps the time it has (a line written anew in place).
void writeLine(QTextCursor &cursor, const QString &text, const QColor &colour, const QTime &shownAt)
{
    if (shownAt.isValid()) {
        QTextBlockFormat format;
        LineTime::stamp(format, shownAt);
        cursor.setBlockFormat(format);
    }
    cursor.block().setUserState(LineMark);
    QTextCharFormat format;
    format.setForeground(colour);
    ParagraphSlices::Inserter(cursor).insert(oneLine(text), format);
}

bool atEnd(QPlainTextEdit *page)
{
    const QScrollBar *scroll = page->verticalScrollBar();
    return scroll->value() == scroll->maximum();
}

// A long line is laid out in slices, each a block of its own: the last line starts at the first.
QTextBlock firstBlockOfLastLine(const QTextDocument *document)
{
    QTextBlock first = document->lastBlock();
    while (ParagraphSlices::isContinuation(first) && first.previous().isValid())
        first = first.previous();
    return first;
}

} // namespace

void AppendLine(QPlainTextEdit *page, const QString &text, const QColor &colour)
{
    const bool followEnd = atEnd(page);
    QTextDocument *document = page->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // A new line starts in a plain block, whatever the last line's block was.
    if (!pageIsEmpty(document))
        cursor.insertBlock(QTextBlockFormat());
    writeLine(cursor, text, colour, timeNow(page));
    cursor.endEditBlock();
    if (followEnd)
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
}

void AppendLines(QPlainTextEdit *page, const QStringList &lines, const QColor &colour)
{
    if (lines.isEmpty())
        return;
    const bool followEnd = atEnd(page);
    QTextDocument *document = page->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool empty = pageIsEmpty(document);
    const QTime shownAt = timeNow(page);
    for (const QString &line : lines) {
        if (!empty)
            cursor.insertBlock(QTextBlockFormat());
        empty = false;
        writeLine(cursor, line, colour, shownAt);
    }
    cursor.endEditBlock();
    if (followEnd)
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
}

void InsertLineAboveLast(QPlainTextEdit *page, const QString &text, const QColor &colour)
{
    QTextDocument *document = page->document();
    if (pageIsEmpty(document)) {
        AppendLine(page, text, colour);
        return;
    }
    const bool followEnd = atEnd(page);
    const QTextBlock first = firstBlockOfLastLine(document);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // The last line moves down into a block of its own; the one it leaves holds the new line.
    cursor.setPosition(first.position());
    const QTextBlockFormat lastLineFormat = first.blockFormat();
    cursor.insertBlock(lastLineFormat);
    cursor.block().setUserState(LineMark);
    cursor.movePosition(QTextCursor::PreviousBlock);
    cursor.setBlockFormat(QTextBlockFormat());
    writeLine(cursor, text, colour, timeNow(page));
    cursor.endEditBlock();
    if (followEnd)
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
}

void ReplaceLastLine(QPlainTextEdit *page, const QString &text, const QColor &colour)
{
    QTextDocument *document = page->document();
    if (pageIsEmpty(document)) {
        AppendLine(page, text, colour);
        return;
    }
    const bool followEnd = atEnd(page);
    const QTextBlock first = firstBlockOfLastLine(document);
    const QString line = oneLine(text);

    // The line as it stands, with its slices joined, and whether it is all in the new colour.
    QString current;
    bool sameColour = true;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        current += block.text();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            sameColour = sameColour && fragment.fragment().charFormat().foreground().color() == colour;
    }

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (sameColour && line.startsWith(current)) {
        // The usual case, more of the line has arrived: only its new end is added, so the page
        // keeps no dead copies of the old text.
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat format;
        format.setForeground(colour);
        ParagraphSlices::Inserter(cursor, document->lastBlock().length() - 1)
            .insert(line.sliced(current.size()), format);
    } else {
        cursor.setPosition(first.position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        writeLine(cursor, line, colour, QTime());
    }
    cursor.endEditBlock();
    if (followEnd)
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
}

void RemoveLastLine(QPlainTextEdit *page)
{
    QTextDocument *document = page->document();
    if (pageIsEmpty(document))
        return;
    const QTextBlock first = firstBlockOfLastLine(document);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(first.previous().isValid() ? first.position() - 1 : 0);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}
