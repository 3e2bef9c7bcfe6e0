#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <optional>

// Finds text in a document for the find bar: ignoring case, from a position onwards or backwards,
// going round the end of the document once. It searches a copy of the document's text, made at
// the first search and kept until the document changes, so that one search on a long log is a
// single scan of memory rather than a walk over its blocks. Case is ignored by simple case folding
// (one character for one): "ß" does not find "ss". A long line held in slices is searched as the
// whole line it is: a match may run over the end of a slice.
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
    // Text case-folded as find folds it: one UTF-16 unit for one.
    static QString folded(QString text);

private:
    void copyText(const QTextDocument &document);
    // The document position of a character of the copy, and the reverse.
    int documentPosition(qsizetype index) const;
    qsizetype textIndex(int position) const;
    std::optional<Match> match(qsizetype index, qsizetype length, bool wrapped) const;

    QPointer<const QTextDocument> m_document;
    // The document's text, case-folded, one character per document position, except that the
    // ends of slices are left out.
    QString m_text;
    QList<int> m_joints; // the document positions of the slice ends left out, in order
};
