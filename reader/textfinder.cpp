#include "textfinder.h"

std::optional<TextFinder::Match> TextFinder::find(const QTextDocument &document, const QString &text, int from,
                                                  Direction direction)
{
    if (text.isEmpty())
        return std::nullopt;
    if (m_document != &document) {
        m_document = &document;
        // Block ends read as U+2029, so no match runs over a line end.
        m_text = document.toRawText();
        // Folding case once makes each search a plain comparison; a text whose folding would
        // change its length (and so the positions) is compared ignoring case instead.
        const QString folded = m_text.toCaseFolded();
        m_folded = folded.size() == m_text.size();
        if (m_folded)
            m_text = folded;
    }
    const QString needle = m_folded ? text.toCaseFolded() : text;
    from = qBound(0, from, int(m_text.size()));
    int found = indexIn(needle, from, direction);
    bool wrapped = false;
    if (found < 0) {
        found = indexIn(needle, direction == Direction::Forward ? 0 : int(m_text.size()), direction);
        wrapped = true;
    }
    if (found < 0)
        return std::nullopt;
    return Match{found, int(needle.size()), wrapped};
}

void TextFinder::forget()
{
    m_document = nullptr;
    m_text.clear();
}

int TextFinder::indexIn(const QString &needle, int from, Direction direction) const
{
    const Qt::CaseSensitivity cs = m_folded ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (direction == Direction::Forward)
        return int(m_text.indexOf(needle, from, cs));
    if (from <= 0)
        return -1;
    return int(m_text.lastIndexOf(needle, from - 1, cs));
}
