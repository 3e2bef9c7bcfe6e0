#pragma once

#include <memory>

class QTextDocument;

// What the last Clear chat took off the conversation page, so that Undo can bring it back above
// the lines that arrived since. Only the last clear is kept; a Save forgets it.
class ClearedLines
{
public:
    ClearedLines();
    ~ClearedLines();

    // Keeps the document that held the page's lines when it was emptied. A page with no line on
    // it leaves the lines of the clear before in place, so that a repeated Ctrl+X does not lose
    // them.
    void keep(std::unique_ptr<QTextDocument> page);
    bool available() const;
    // The kept lines, with the lines of `since` (what arrived after the clear) added below them in
    // their colours; the page shows the result instead of `since`. Forgets the kept lines.
    std::unique_ptr<QTextDocument> restore(const QTextDocument &since);
    void forget();

private:
    std::unique_ptr<QTextDocument> m_lines;
};
