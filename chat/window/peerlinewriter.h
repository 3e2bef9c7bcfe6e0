#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QPlainTextEdit;

// Draws the peer's lines on the conversation page as the session reports them: a numbered line and
// its whole text so far. It alone knows whether the page still ends with the line in progress as
// it drew it: then more text of that line replaces it in place; after a note, an own line or a
// clear below it, what the line brings next goes on in a page line of its own, and what was drawn
// stays as it was.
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
    // A peer's line is still arriving while its last piece was drawn less than this long ago: the
    // pieces of a line that TCP cut come within a round trip of each other (under 300 ms across
    // the world), and a person takes longer to read a line and answer it.
    static constexpr qint64 ArrivingMs = 500;

    // `listens`: whether assistive technology listens now; QAccessible::isActive() unless a test
    // says otherwise.
    explicit PeerLineWriter(QPlainTextEdit *page, std::function<bool()> listens = {});

    // Milliseconds of a monotonic clock, for ArrivingMs; the system's steady clock unless a test
    // gives another.
    void setClock(std::function<qint64()> clock);

    // Between these two, lines are gathered; they are drawn when the read is over, or later.
    void beginRead();
    void endRead();
    // Draws what was gathered, before something else (a note, an own line) is drawn below it, or
    // the page is saved or cleared.
    void flush();

    // `line`: the peer line's number, unique in the session; `text`: its whole text so far.
    void show(qint64 line, const QString &text);

    // Draws a note (a grey line) so that it never cuts the peer's line in two: above the line
    // while it is still arriving (the page ends with it, drawn less than ArrivingMs ago), so that
    // its rest still joins it; otherwise below everything, after what was gathered.
    void drawNote(const QString &note);
    // The peer's connection ended: its last line is complete, and notes go below it.
    void endLine();

private:
    struct Line
    {
        qint64 number = -1;
        QString text;
    };
    void draw(const QList<Line> &lines);
    // The page still ends with the line in progress as it was drawn last.
    bool pageEndsWithLineInProgress() const;

    QPlainTextEdit *m_page;
    std::function<bool()> m_listens;
    bool m_gathering = false;
    QList<Line> m_gathered;
    qsizetype m_gatheredChars = 0;
    QElapsedTimer m_sinceDraw;
    std::function<qint64()> m_clock;
    qint64 m_drawnAtMs = 0;
    bool m_lineOpen = false;
    QTimer m_later;
    int m_blocks = -1;
    QString m_lastText;
    // The line in progress: its number, how much of its text the page shows, and from where its
    // last page line starts (after a note came below it, the rest went on in a new page line).
    qint64 m_line = -1;
    bool m_endsWithLine = false; // when it was drawn last, the page ended with it
    qsizetype m_drawn = 0;
    qsizetype m_from = 0;
};
