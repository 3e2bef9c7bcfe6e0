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
    // A line of a conversation still shows at once; a flood is drawn in gathered changes
    // (bench_conversation, BM_AccessibleFlood, measured with Qt's accessibility switched on).
    static constexpr int ChangeIntervalMs = 100;
    // Four reads' worth. With assistive technology listening, a change of 128 KiB kept the event
    // loop busy for 275 ms of processor time; 64 KiB halves that, and a flood of 4 MB/s still
    // gives about 60 text events a second instead of 470.
    static constexpr qsizetype GatherLimitChars = 64 * 1024;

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
