#include "textfinder.h"

#include "paragraphslices.h"

#include <QTextBlock>

#include <algorithm>

// Simple case folding, one UTF-16 unit for one, so that positions stay those of the document.
// (QString::toCaseFolded is far slower on a long log.) Characters outside the BMP keep their case.
QString TextFinder::folded(QString text)
{
    char16_t *units = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0, size = text.size(); i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                units[i] = char16_t(unit + (u'a' - u'A'));
        } else if (!QChar::isSurrogate(unit)) {
            units[i] = char16_t(QChar::toCaseFolded(char32_t(unit)));
        }
    }
    return text;
}

namespace {

// Whether any block of the document is the continuation of a long line held in slices.
bool hasSlices(const QTextDocument &document)
{
    const QList<QTextFormat> formats = document.allFormats();
    return std::any_of(formats.cbegin(), formats.cend(), [](const QTextFormat &format) {
        return format.isBlockFormat() && ParagraphSlices::isContinuationFormat(format);
    });
}

} // namespace

void TextFinder::copyText(const QTextDocument &document)
{
    // Block ends read as U+2029, so no match runs over a line end.
    m_text = folded(document.toRawText());
    m_joints.clear();
    if (!hasSlices(document))
        return;
    // The end of a slice is no line end: it is taken out, so that the line reads whole.
    qsizetype kept = 0;
    qsizetype from = 0;
    char16_t *units = reinterpret_cast<char16_t *>(m_text.data());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!ParagraphSlices::isContinuation(block))
            continue;
        const qsizetype joint = block.position() - 1;
        std::copy(units + from, units + joint, units + kept);
        kept += joint - from;
        from = joint + 1;
        m_joints.append(int(joint));
    }
    std::copy(units + from, units + m_text.size(), units + kept);
    m_text.truncate(kept + (m_text.size() - from));
}

int TextFinder::documentPosition(qsizetype index) const
{
    // Joints before the character at `index`: those whose own place in the text is at or before it.
    qsizetype low = 0;
    qsizetype high = m_joints.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (m_joints.at(middle) - middle <= index)
            low = middle + 1;
        else
            high = middle;
    }
    return int(index + low);
}

qsizetype TextFinder::textIndex(int position) const
{
    const qsizetype before = std::lower_bound(m_joints.cbegin(), m_joints.cend(), position) - m_joints.cbegin();
    return position - before;
}

std::optional<TextFinder::Match> TextFinder::match(qsizetype index, qsizetype length, bool wrapped) const
{
    const int start = documentPosition(index);
    const int end = documentPosition(index + length - 1) + 1;
    return Match{start, end - start, wrapped};
}

std::optional<TextFinder::Match> TextFinder::find(const QTextDocument &document, const QString &text, int from,
                                                  Direction direction)
{
    if (text.isEmpty())
        return std::nullopt;
    if (m_document != &document) {
        m_document = &document;
        copyText(document);
    }
    const QString needle = folded(text);
    const qsizetype size = m_text.size();
    const qsizetype start = qBound<qsizetype>(0, textIndex(from), size);
    const QStringView all(m_text);
    if (direction == Direction::Forward) {
        qsizetype found = all.indexOf(needle, start);
        if (found >= 0)
            return match(found, needle.size(), false);
        // Round the end: only what the first scan did not cover.
        found = all.left(qMin(size, start + needle.size() - 1)).indexOf(needle);
        if (found >= 0)
            return match(found, needle.size(), true);
        return std::nullopt;
    }
    qsizetype found = start > 0 ? all.lastIndexOf(needle, start - 1) : -1;
    if (found >= 0)
        return match(found, needle.size(), false);
    found = all.sliced(start).lastIndexOf(needle);
    if (found >= 0)
        return match(found + start, needle.size(), true);
    return std::nullopt;
}

void TextFinder::forget()
{
    m_document = nullptr;
    m_text.clear();
    m_joints.clear();
}
