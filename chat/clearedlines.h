#pragma once

#include <QList>

#include <memory>

class QTextDocument;

// What the last Clear chat took off the conversation page, so that Undo can bring it back above
// the lines that arrived since. Only the last clear is kept; a Save forgets it.
class ClearedLines
{
public:
    ClearedLines();
    ~ClearedLines();

    // Keeps a copy of the page's lines; called just before the page is emptied. A page with no
    // line on it leaves the lines of the clear before in place, so that a repeated Ctrl+X does
    // not lose them.
    void keep(const QTextDocument &page);
    bool available() const;
    // Puts the kept lines, with their colours, in front of the page's first line, and forgets them.
    void restore(QTextDocument &page);
    void forget();

private:
    std::unique_ptr<QTextDocument> m_lines;
    // The marks the page keeps on its lines (block states), which a copy of a document drops.
    QList<int> m_lineStates;
};
