#pragma once

#include <QList>
#include <QString>

class QPlainTextEdit;

// Draws the peer's lines on the conversation page as the connection reports them (a new line, or
// the new text of the line in progress), and knows whether the page still ends with the line in
// progress as it drew it: a note, an own line or a clear since then means it does not.
//
// The lines of one read are drawn together, in one change of the page: a read may bring hundreds
// of short lines, and each change of the page is an event for assistive technology (the text
// inserted, the scroll position), which a screen reader handles one by one before it answers
// anything else.
class PeerLineWriter
{
public:
    explicit PeerLineWriter(QPlainTextEdit *page);

    // Between these two, lines are gathered and drawn in one change when the read is over.
    void beginRead();
    void endRead();
    // Draws what was gathered so far, before something else (a note) is drawn below it.
    void flush();

    void show(const QString &text, bool replacesLastLine);
    bool lineInProgressIsLast() const;

private:
    struct Line
    {
        QString text;
        bool replacesLastLine = false;
    };
    void draw(const QList<Line> &lines);

    QPlainTextEdit *m_page;
    bool m_gathering = false;
    QList<Line> m_gathered;
    int m_blocks = -1;
    QString m_lastText;
};
