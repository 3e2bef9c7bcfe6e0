#pragma once

#include <QByteArray>
#include <QList>

#include <array>

// Finds where the peer's lines start in the bytes of one connection, however TCP cut or joined
// them, and deciphers each line from its own position 1.
//
// Nothing on the wire marks where a line ends; a read may hold part of a line, or the end of one
// and several more, and the pieces of one line may come seconds apart. But every line a copy of
// the program sends is the wire text of "name: text", enciphered from position 1, so the wire form
// of "name: " is known once the name is: a line starts wherever it stands in the bytes.
//
// - Names: "User" at the start. The first line of a connection, and a line after a notice, teach
//   the name: the text before its first ": " (a name holding ": " is learnt up to its first one,
//   whose wire form still starts every line). An announcement "name: Changed name to New", as the
//   program sends it, makes "New: " a line start right after it. Up to KnownNames names are kept,
//   the latest first, so a literal "Changed name to" typed by the peer loses nothing.
// - "name: " typed by the peer inside a line at an odd position has the prefix's wire form there and
//   starts a line: it shows the same characters, with one line break more. At an even position its
//   wire form differs, and the line stays whole. (Other text whose wire form at an even position
//   happens to be the prefix's cannot be told from a line that follows one of odd length; the
//   cipher's two tables make that a string no one types.)
// - The host's two notices are lines of their own; the line after one teaches the name again.
// - Bytes that never start with a name (another program, noise): a byte outside the character
//   set, or no ": " within NameLimitBytes, makes the line foreign; a foreign line is continued by a
//   read that follows within ContinuationWindowMs, and a later read starts a new line. That is the
//   only use of the arrival time.
// - The last few bytes of a read may be the start of a prefix whose rest has not come: they show
//   as part of the line in progress, and the next read decides. After a full read (LineLimitBytes,
//   more is on its way) they are held back until the next read, which may hold no bytes.
// - Each page line has a number, counted from 0; what the assembler shows is always the whole text
//   so far of one numbered line, so a line whose text changes comes again under its number. Where
//   it is drawn (in place, or after something that came below it) is up to the page.
//
// Bounds: a page line holds at most LineLimitBytes of wire text; a longer line goes on in a new
// page line at the positions it had. A read costs a fixed amount per byte: each byte is compared
// with the few known prefixes (whose first bytes filter almost all), and a name is at most
// NameLimitBytes long.
class LineAssembler
{
public:
    // Foreign bytes only: a read that follows the one before within this window continues its
    // line. A person takes longer than this to send a second line (two keys at least), and the
    // window never spends more than about 65 ms of processor time on one read (bench_conversation,
    // BM_FloodFor).
    static constexpr qint64 ContinuationWindowMs = 150;
    // The most that one read takes from a connection, and the longest page line: 16 KiB lays out in
    // about 5 ms. Even, so that a line cut here keeps its positions.
    static constexpr qsizetype LineLimitBytes = 16 * 1024;
    // The longest carried name: 255 typed characters, each carried as up to three ("..." for an
    // ellipsis, "ffi" for the ligature).
    static constexpr qsizetype NameLimitBytes = 3 * 255;
    // Names kept for finding line starts: the name in use, and a few it may have been or become.
    static constexpr int KnownNames = 8;

    // One page line to show: a number not shown before is a new line; a number shown before is
    // the new text of that line (longer, or shorter by the bytes that turned out to start the next).
    struct Shown
    {
        qint64 line = 0;
        QByteArray plain; // Windows-1252 text of the whole page line
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    LineAssembler();

    // The bytes of one read and when they arrived (milliseconds of a monotonic clock). Returns what
    // to show, in order: at most one new text of the line in progress, then new lines. The first
    // read of a connection shows a line even when it holds no bytes, as any read event did before;
    // a later read with no bytes shows what a full read held back.
    QList<Shown> receive(const QByteArray &wire, qint64 nowMs);

    // The names whose prefixes start lines, the latest first (plain Windows-1252 text).
    QList<QByteArray> knownNames() const;

private:
    enum class Kind {
        Unclassified, // at a line start that no prefix found: the next bytes tell
        Pending,      // its name not known yet: the bytes up to the first ": " are the name
        Named,        // started with a name
        Notice,       // one of the host's notices, of known length
        Foreign,      // never started with a name
    };
    struct Match
    {
        bool partial = false; // what there is matches, but the read ends first
        bool found = false;
        Kind kind = Kind::Named;
        qsizetype noticeLength = 0;
        QByteArray name; // the name whose prefix stands there
    };

    Match matchAt(const QByteArray &data, qsizetype at) const;
    void learnName(const QByteArray &name);
    void startLine(Kind kind);
    void take(unsigned char byte, bool alreadyShown, QList<Shown> &shown);
    void flushSegment(QList<Shown> &shown);
    void openSegment();

    // Known names and their wire prefixes, latest first.
    QList<QByteArray> m_names;
    QList<QByteArray> m_prefixes;
    std::array<bool, 256> m_firstBytes{};

    // The logical line in progress.
    Kind m_kind = Kind::Unclassified;
    qsizetype m_length = 0;         // its wire bytes so far
    qsizetype m_noticeLength = 0;
    QByteArray m_head;              // its plain text from position 1, up to a bound
    bool m_headClean = true;        // no byte outside the set in the head
    qsizetype m_announcedFrom = -1; // where the new name of an announcement starts in m_head

    // The page line in progress: the last stretch of the logical line.
    QByteArray m_segment;
    qint64 m_segmentNumber = -1;
    bool m_segmentStartsEven = false;
    bool m_segmentOpen = false;   // m_segment is what the page line numbered m_segmentNumber shows
    bool m_segmentChanged = false;

    QByteArray m_undecided;       // last bytes of the last read that may start a prefix
    qsizetype m_undecidedShown = 0;         // of them, how many the page line in progress shows
    bool m_undecidedHeld = false;           // they are not shown yet: the next read shows or decides them
    qsizetype m_undecidedOnEarlierLine = 0; // how many, before those, an earlier page line shows
    bool m_started = false;       // a read has come
    qint64 m_lastReadMs = 0;
};
