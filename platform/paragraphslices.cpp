#include "paragraphslices.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>

namespace ParagraphSlices {

namespace {

constexpr int ContinuationProperty = QTextFormat::UserProperty + 0x2c1;

// How far a cut looks past its hard end for the end of a character before it cuts anyway (a
// character of more than this many code units is only ever made to attack).
constexpr qsizetype kClusterReach = 32;

char32_t codePointAt(QStringView text, qsizetype i)
{
    const char16_t unit = text[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
        return QChar::surrogateToUcs4(unit, text[i + 1].unicode());
    return unit;
}

// Whether a character goes on the one before it: the second half of a surrogate pair, a combining
// mark, an emoji modifier, a tag, and both sides of a zero-width joiner.
bool extendsPrevious(char32_t codePoint, char16_t previous)
{
    if (QChar::isLowSurrogate(codePoint))
        return QChar::isHighSurrogate(previous);
    if (codePoint == 0x200D || previous == 0x200D)
        return true;
    if ((codePoint >= 0x1F3FB && codePoint <= 0x1F3FF) || (codePoint >= 0xE0020 && codePoint <= 0xE007F))
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isContinuation(const QTextBlock &block)
{
    return block.blockFormat().hasProperty(ContinuationProperty);
}

bool isContinuationFormat(const QTextFormat &blockFormat)
{
    return blockFormat.hasProperty(ContinuationProperty);
}

void join(QTextDocument *document)
{
    QTextCursor cursor(document);
    bool edited = false;
    for (QTextBlock block = document->begin(); block.isValid();) {
        const QTextBlock next = block.next();
        if (next.isValid() && isContinuation(next)) {
            if (!edited) {
                cursor.beginEditBlock();
                edited = true;
            }
            // Deleting the paragraph mark merges the next block into this one, keeping this
            // block's format.
            cursor.setPosition(next.position() - 1);
            cursor.deleteChar();
            continue; // `block` now holds the continuation; look at its next one
        }
        block = next;
    }
    if (edited)
        cursor.endEditBlock();
}

void Inserter::newBlock(bool continuation, const QTextCharFormat &format)
{
    QTextBlockFormat blockFormat = m_cursor.blockFormat();
    if (continuation)
        blockFormat.setProperty(ContinuationProperty, true);
    else
        blockFormat.clearProperty(ContinuationProperty);
    m_cursor.insertBlock(blockFormat, format);
    m_continued = continuation;
    m_length = 0;
    if (!continuation)
        m_last = 0;
}

bool Inserter::isBoundary(QStringView text, qsizetype at) const
{
    if (at >= text.size())
        return true;
    const char16_t previous = at > 0 ? text[at - 1].unicode() : m_last;
    return previous == 0 || !extendsPrevious(codePointAt(text, at), previous);
}

// Where the slice ends whose part in `text` starts at `at`: after the last space in its final
// stretch, else at its hard end, never inside a character (a surrogate pair or a combining
// sequence). A slice that holds nothing yet takes at least one character.
qsizetype Inserter::cutPoint(QStringView text, qsizetype at, qsizetype lineEnd) const
{
    const qsizetype hardEnd = at + (Length - m_length);
    const qsizetype softStart = at + qMax<qsizetype>(0, SoftLength - m_length);
    const qsizetype lower = m_length > 0 ? at : at + 1;
    for (qsizetype i = hardEnd; i > softStart && i >= lower; --i) {
        if (i > 0 && text[i - 1] == u' ' && isBoundary(text, i))
            return i;
    }
    for (qsizetype i = hardEnd; i >= lower; --i) {
        if (isBoundary(text, i))
            return i;
    }
    for (qsizetype i = hardEnd + 1; i < lineEnd && i <= hardEnd + kClusterReach; ++i) {
        if (isBoundary(text, i))
            return i;
    }
    // No end of a character near: cut anyway, but never between the halves of a surrogate pair.
    qsizetype cut = hardEnd;
    if (cut > 0 && cut < text.size() && QChar::isLowSurrogate(text[cut].unicode())
        && QChar::isHighSurrogate(text[cut - 1].unicode()))
        cut = cut - 1 >= lower ? cut - 1 : cut + 1;
    return cut;
}

void Inserter::insertPiece(QStringView text, const QTextCharFormat &format)
{
    if (text.isEmpty())
        return;
    m_cursor.insertText(text.toString(), format);
    m_last = text.back().unicode();
}

void Inserter::insert(const QString &text, const QTextCharFormat &format)
{
    qsizetype from = 0; // the start of what is not inserted yet
    qsizetype at = 0; // the start of the open paragraph's part in `text`
    const qsizetype size = text.size();
    while (true) {
        qsizetype lineEnd = text.indexOf(u'\n', at);
        if (lineEnd < 0)
            lineEnd = size;
        while (m_length + (lineEnd - at) > Length) {
            const qsizetype cut = qMin(cutPoint(text, at, lineEnd), lineEnd);
            if (cut > from)
                insertPiece(QStringView(text).sliced(from, cut - from), format);
            newBlock(true, format);
            from = at = cut;
        }
        m_length += lineEnd - at;
        if (lineEnd == size)
            break;
        if (m_continued) {
            // A new block would copy the continuation mark: end the paragraph here.
            if (lineEnd > from)
                insertPiece(QStringView(text).sliced(from, lineEnd - from), format);
            newBlock(false, format);
            from = lineEnd + 1;
        }
        m_length = 0;
        at = lineEnd + 1;
    }
    if (size > from) {
        if (from == 0)
            m_cursor.insertText(text, format);
        else
            m_cursor.insertText(text.sliced(from), format);
        m_last = text.back().unicode();
    }
}

} // namespace ParagraphSlices
