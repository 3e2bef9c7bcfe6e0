#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QPlainTextEdit;

// Draws the peer's lines on the conversation page as the connection reports them (a new line, or
// the new text of the line in progress), and knows whether the page still ends with the line in
// progress as it drew it: a note, an own line or a clear since then means it does not.
//
// Every change of the page is an event for assistive technology (the text inserted, the scroll
// position), and a screen reader handles them one by one, in order, before it answers anything
// else, such as a read of the status. So the lines of one read are drawn in one change, and while
// assistive technology listens the page changes at most once per ChangeIntervalMs: lines that come
// sooner are gathered, up to GatherLimitChars, and drawn together.
class PeerLineWriter : public QObject
{
    Q_OBJECT

public:
    // A flood then gives about ten text events a second instead of one per read (140 a second,
    // 1,000 events of all kinds before lines were drawn per read: bench_conversation,
    // BM_AccessibleFlood), while a line of a conversation still shows at once.
    static constexpr int ChangeIntervalMs = 100;
    // Eight reads' worth: drawing them in one turn takes about 40 ms, far below what a person
    // notices as a stall, and bounds what is held back.
    static constexpr qsizetype GatherLimitChars = 128 * 1024;

    // `listens`: whether assistive technology listens now; QAccessible::isActive() unless a test
    // says otherwise.
    explicit PeerLineWriter(QPlainTextEdit *page, std::function<bool()> listens = {});

    // Between these two, lines are gathered; they are drawn when the read is over, or later.
    void beginRead();
    void endRead();
    // Draws what was gathered, before something else (a note, an own line) is drawn below it, or
    // the page is saved or cleared.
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
    std::function<bool()> m_listens;
    bool m_gathering = false;
    QList<Line> m_gathered;
    qsizetype m_gatheredChars = 0;
    QElapsedTimer m_sinceDraw;
    QTimer m_later;
    int m_blocks = -1;
    QString m_lastText;
};
