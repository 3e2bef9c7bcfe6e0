#pragma once

#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <optional>

// Finds text in a document for the find bar: ignoring case, from a position onwards or backwards,
// going round the end of the document once. It searches a copy of the document's text, made at
// the first search and kept until the document changes, so that one search on a long log is a
// single scan of memory rather than a walk over its blocks. Case is ignored by simple case folding
// (one character for one): "ß" does not find "ss".
class TextFinder
{
public:
    enum class Direction { Forward, Backward };

    struct Match
    {
        int position = 0; // in the document
        int length = 0;
        bool wrapped = false; // found only after going round the end (or the start)
    };

    // Forward: the first match that starts at `from` or later. Backward: the last one that starts
    // before `from`. Either way, round the end when there is none.
    std::optional<Match> find(const QTextDocument &document, const QString &text, int from,
                              Direction direction);
    // The document has changed: the next search copies its text again.
    void forget();

private:
    QPointer<const QTextDocument> m_document;
    QString m_text; // the document's text, case-folded, one character per document position
};
