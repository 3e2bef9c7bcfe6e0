#include "textfinder.h"

namespace {

// Simple case folding, one UTF-16 unit for one, so that positions stay those of the document.
// (QString::toCaseFolded is far slower on a long log.) Characters outside the BMP keep their case.
QString folded(QString text)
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

} // namespace

std::optional<TextFinder::Match> TextFinder::find(const QTextDocument &document, const QString &text, int from,
                                                  Direction direction)
{
    if (text.isEmpty())
        return std::nullopt;
    if (m_document != &document) {
        m_document = &document;
        // Block ends read as U+2029, so no match runs over a line end.
        m_text = folded(document.toRawText());
    }
    const QString needle = folded(text);
    const int size = int(m_text.size());
    from = qBound(0, from, size);
    const QStringView all(m_text);
    if (direction == Direction::Forward) {
        qsizetype found = all.indexOf(needle, from);
        if (found >= 0)
            return Match{int(found), int(needle.size()), false};
        // Round the end: only what the first scan did not cover.
        found = all.left(qMin(size, from + int(needle.size()) - 1)).indexOf(needle);
        if (found >= 0)
            return Match{int(found), int(needle.size()), true};
        return std::nullopt;
    }
    qsizetype found = from > 0 ? all.lastIndexOf(needle, from - 1) : -1;
    if (found >= 0)
        return Match{int(found), int(needle.size()), false};
    found = all.sliced(from).lastIndexOf(needle);
    if (found >= 0)
        return Match{int(found + from), int(needle.size()), true};
    return std::nullopt;
}

void TextFinder::forget()
{
    m_document = nullptr;
    m_text.clear();
}
