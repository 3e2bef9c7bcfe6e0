#pragma once

#include <QString>

class QPlainTextEdit;

// Draws the peer's lines on the conversation page as the connection reports them (a new line, or
// the new text of the line in progress), and knows whether the page still ends with the line in
// progress as it drew it: a note, an own line or a clear since then means it does not.
class PeerLineWriter
{
public:
    explicit PeerLineWriter(QPlainTextEdit *page);

    void show(const QString &text, bool replacesLastLine);
    bool lineInProgressIsLast() const;

private:
    QPlainTextEdit *m_page;
    int m_blocks = -1;
    QString m_lastText;
};
