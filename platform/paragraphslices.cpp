#include "paragraphslices.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>

namespace ParagraphSlices {

namespace {

constexpr int ContinuationProperty = QTextFormat::UserProperty + 0x2c1;

// Where the slice that starts at `from` ends, `hardEnd` at the latest: after the last space in its
// final stretch, else at hardEnd, never between the two halves of a surrogate pair.
qsizetype cutPoint(QStringView text, qsizetype from, qsizetype softStart, qsizetype hardEnd)
{
    for (qsizetype i = hardEnd; i > softStart && i > from; --i) {
        if (text[i - 1] == u' ')
            return i;
    }
    if (hardEnd > from && hardEnd < text.size() && text[hardEnd - 1].isHighSurrogate())
        return hardEnd - 1 > from ? hardEnd - 1 : hardEnd + 1;
    return hardEnd;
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
            const qsizetype hardEnd = at + (Length - m_length);
            const qsizetype softStart = at + qMax<qsizetype>(0, SoftLength - m_length);
            const qsizetype cut = qMin(cutPoint(text, at, softStart, hardEnd), lineEnd);
            if (cut > from)
                m_cursor.insertText(text.sliced(from, cut - from), format);
            newBlock(true, format);
            from = at = cut;
        }
        m_length += lineEnd - at;
        if (lineEnd == size)
            break;
        if (m_continued) {
            // A new block would copy the continuation mark: end the paragraph here.
            if (lineEnd > from)
                m_cursor.insertText(text.sliced(from, lineEnd - from), format);
            newBlock(false, format);
            from = lineEnd + 1;
        }
        m_length = 0;
        at = lineEnd + 1;
    }
    if (size > from)
        m_cursor.insertText(from == 0 ? text : text.sliced(from), format);
}

} // namespace ParagraphSlices
