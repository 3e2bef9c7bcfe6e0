#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextCursor>

class QTextBlock;
class QTextCharFormat;
class QTextDocument;
class QTextFormat;

// A page lays out one paragraph at a time, so a paragraph of megabytes would stall it. Such a
// paragraph is held as several blocks, slices of at most Length characters; every slice after the
// first is marked as the continuation of the block before it. Writers and printers join the slices
// again, so the paragraph's text and the saved log stay whole.
namespace ParagraphSlices {

// A slice ends after a space in its last stretch where there is one, else at Length code units; it
// never ends inside a character (a surrogate pair or a combining sequence), so a slice may hold a
// few units more or less.
constexpr qsizetype Length = 4096;
constexpr qsizetype SoftLength = Length - 512;

bool isContinuation(const QTextBlock &block);
// Whether a block format marks its block as a continuation.
bool isContinuationFormat(const QTextFormat &blockFormat);

// Merges every continuation block into the block before it.
void join(QTextDocument *document);

// Inserts text at a cursor that stays at the end of what it inserted, a "\n" ending a paragraph,
// and cuts paragraphs that grow longer than Length into slices. It remembers how long the open
// paragraph is, so text may come in pieces.
class Inserter
{
public:
    explicit Inserter(const QTextCursor &cursor) : m_cursor(cursor) {}
    // Goes on with a paragraph whose last slice, the cursor's block, already holds `openLength`
    // characters.
    Inserter(const QTextCursor &cursor, qsizetype openLength)
        : m_cursor(cursor), m_length(openLength), m_continued(isContinuation(cursor.block()))
    {
    }

    void insert(const QString &text, const QTextCharFormat &format);
    QTextCursor &cursor() { return m_cursor; }

private:
    void newBlock(bool continuation, const QTextCharFormat &format);
    void insertPiece(QStringView text, const QTextCharFormat &format);
    bool isBoundary(QStringView text, qsizetype at) const;
    qsizetype cutPoint(QStringView text, qsizetype at, qsizetype lineEnd) const;

    QTextCursor m_cursor;
    qsizetype m_length = 0; // of the open paragraph's last slice
    bool m_continued = false; // the cursor's block is a continuation
    char16_t m_last = 0; // the last code unit inserted into the open paragraph; 0: none
};

} // namespace ParagraphSlices
