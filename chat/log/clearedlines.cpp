#include "clearedlines.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace {
// A page just emptied holds one block that no line was ever written into.
bool holdsNoLine(const QTextDocument &page)
{
    return page.blockCount() == 1 && page.isEmpty() && page.firstBlock().userState() == -1;
}
} // namespace

ClearedLines::ClearedLines() = default;
ClearedLines::~ClearedLines() = default;

void ClearedLines::keep(std::unique_ptr<QTextDocument> page)
{
    if (!holdsNoLine(*page))
        m_lines = std::move(page);
}

bool ClearedLines::available() const
{
    return m_lines != nullptr;
}

void ClearedLines::forget()
{
    m_lines.reset();
}

std::unique_ptr<QTextDocument> ClearedLines::restore(const QTextDocument &since)
{
    std::unique_ptr<QTextDocument> lines = std::move(m_lines);
    if (!lines || holdsNoLine(since))
        return lines;
    // Usually a few lines arrived since the clear: they are copied, the kept ones are not.
    QTextCursor cursor(lines.get());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (QTextBlock line = since.firstBlock(); line.isValid(); line = line.next()) {
        cursor.insertBlock(line.blockFormat(), line.charFormat());
        cursor.block().setUserState(line.userState());
        for (auto piece = line.begin(); !piece.atEnd(); ++piece)
            cursor.insertText(piece.fragment().text(), piece.fragment().charFormat());
    }
    cursor.endEditBlock();
    return lines;
}
