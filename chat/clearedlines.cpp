/*
 * Keeps a copy of a page's lines so that they can be put back later above whatever the page holds
 * by then. keep() stores a cloned document and a parallel list of block user states, and restore()
 * uses both up, so each kept copy can be restored once. forget() drops the two together.
 */
#include "clearedlines.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace {
// A page just emptied holds one block that no line was ever written into.
bool holdsNoLine(const QTextDocument &page)
{
    // A user state of -1 is Qt's default for an unset block, so a blank line whose state was set
    // still counts as a line.
    return page.blockCount() == 1 && page.isEmpty() && page.firstBlock().userState() == -1;
}
} // namespace

ClearedLines::ClearedLines() = default;
ClearedLines::~ClearedLines() = default;

void ClearedLines::keep(const QTextDocument &page)
{
    // Returning here leaves an earlier kept copy in place, so clearing an already empty page does
    // not lose it.
    if (holdsNoLine(page))
        return;
    m_lines.reset(page.clone());
    m_lineStates.clear();
    for (QTextBlock line = page.firstBlock(); line.isValid(); line = line.next())
        m_lineStates.append(line.userState());
}

bool ClearedLines::available() const
{
    return m_lines != nullptr;
}

void ClearedLines::forget()
{
    m_lines.reset();
    m_lineStates.clear();
}

void ClearedLines::restore(QTextDocument &page)
{
    if (!m_lines)
        return;
    const std::unique_ptr<QTextDocument> lines = std::move(m_lines);
    const QList<int> lineStates = std::exchange(m_lineStates, {});
    const bool pageHoldsLines = !holdsNoLine(page);
    // These values must be read before the loop, which overwrites the first block's formats and
    // state.
    const QTextBlock firstLine = page.firstBlock();
    const int firstLineState = firstLine.userState();
    const QTextBlockFormat firstLineFormat = firstLine.blockFormat();
    const QTextCharFormat firstLineCharFormat = firstLine.charFormat();

    QTextCursor cursor(&page);
    cursor.beginEditBlock();
    qsizetype index = 0;
    for (QTextBlock line = lines->firstBlock(); line.isValid(); line = line.next(), ++index) {
        // The first kept line goes into the page's existing first block. With A and B kept and C
        // on the page, the text becomes AC, then A and BC, and the final insertBlock splits off C.
        if (index > 0)
            cursor.insertBlock();
        cursor.setBlockFormat(line.blockFormat());
        cursor.setBlockCharFormat(line.charFormat());
        cursor.block().setUserState(lineStates.value(index, -1));
        for (auto piece = line.begin(); !piece.atEnd(); ++piece)
            cursor.insertText(piece.fragment().text(), piece.fragment().charFormat());
    }
    if (pageHoldsLines) {
        // The page's own first line now follows the kept ones.
        cursor.insertBlock(firstLineFormat, firstLineCharFormat);
        cursor.block().setUserState(firstLineState);
    }
    cursor.endEditBlock();
}
