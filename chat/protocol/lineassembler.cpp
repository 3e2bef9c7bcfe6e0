#include "lineassembler.h"

#include "linecipher.h"
#include "notices.h"

#include <algorithm>
#include <cstring>

static_assert(LineAssembler::LineLimitBytes % 2 == 0, "a line cut at the limit must keep the positions");

namespace {

// The head of a line that is kept in plain text: an old name of at most NameLimitBytes, ": Changed
// name to ", and a new name of at most NameLimitBytes.
const QByteArray AnnouncementMark = ": Changed name to ";
constexpr qsizetype HeadLimit = 2 * LineAssembler::NameLimitBytes + 18;

// The cipher one byte at a time: the plain character of a wire byte at an odd or an even position,
// 0 for a byte outside the set (0 is never a member).
struct ByteTables
{
    std::array<unsigned char, 256> oddPlain{};
    std::array<unsigned char, 256> evenPlain{};
    std::array<unsigned char, 256> oddWire{};
};

const ByteTables &byteTables()
{
    static const ByteTables tables = [] {
        ByteTables t;
        for (int k = 0; k < CharacterSetSize; ++k) {
            t.oddPlain[OddTable[k]] = CharacterSet[k];
            t.evenPlain[EvenTable[k]] = CharacterSet[k];
            t.oddWire[CharacterSet[k]] = OddTable[k];
        }
        return t;
    }();
    return tables;
}

// Deciphering counts positions from 1, and a byte outside the set keeps its position: a zero byte
// in front makes the first real byte stand at position 2.
QByteArray decipherFrom(const QByteArray &wire, bool startsEven)
{
    if (!startsEven)
        return DecipherText(wire);
    QByteArray shifted;
    shifted.reserve(wire.size() + 1);
    shifted.append('\0').append(wire);
    return DecipherText(shifted);
}

// 0: `expected` does not stand at `at`; 1: what there is matches but the data ends first; 2: it
// stands there whole.
int compareAt(const QByteArray &data, qsizetype at, const QByteArray &expected)
{
    const qsizetype available = std::min(data.size() - at, expected.size());
    if (std::memcmp(data.constData() + at, expected.constData(), size_t(available)) != 0)
        return 0;
    return available == expected.size() ? 2 : 1;
}

} // namespace

LineAssembler::LineAssembler()
{
    learnName("User");
}

QList<QByteArray> LineAssembler::knownNames() const
{
    return m_names;
}

void LineAssembler::learnName(const QByteArray &name)
{
    const qsizetype known = m_names.indexOf(name);
    if (known == 0)
        return;
    if (known > 0) {
        m_names.removeAt(known);
        m_prefixes.removeAt(known);
    }
    m_names.prepend(name);
    m_prefixes.prepend(EncipherText(name + ": "));
    while (m_names.size() > KnownNames) {
        m_names.removeLast();
        m_prefixes.removeLast();
    }
    m_firstBytes.fill(false);
    for (const QByteArray &prefix : std::as_const(m_prefixes))
        m_firstBytes[uchar(prefix.front())] = true;
    m_firstBytes[uchar(AbsentNotice().front())] = true;
    m_firstBytes[uchar(BusyNotice().front())] = true;
}

LineAssembler::Match LineAssembler::matchAt(const QByteArray &data, qsizetype at) const
{
    Match match;
    const uchar first = uchar(data.at(at));
    const bool announcing = m_kind == Kind::Named && m_announcedFrom >= 0 && m_headClean
                            && m_head.size() == m_length && m_length - m_announcedFrom <= NameLimitBytes;
    if (!m_firstBytes[first] && !announcing)
        return match;

    auto consider = [&](const QByteArray &expected, Kind kind) {
        const int found = compareAt(data, at, expected);
        if (found == 1)
            match.partial = true;
        if (found == 2 && !match.found) {
            match.found = true;
            match.kind = kind;
            match.noticeLength = kind == Kind::Notice ? expected.size() : 0;
        }
        return found == 2;
    };
    for (const QByteArray *notice : {&AbsentNotice(), &BusyNotice()})
        consider(*notice, Kind::Notice);
    for (qsizetype i = 0; i < m_prefixes.size(); ++i) {
        if (consider(m_prefixes.at(i), Kind::Named) && match.name.isEmpty() && match.kind == Kind::Named)
            match.name = m_names.at(i);
    }
    if (announcing) {
        // The new name runs from the announcement to here; the next line starts with it.
        const QByteArray name = m_head.mid(m_announcedFrom);
        const uchar nameFirst = byteTables().oddWire[uchar(name.isEmpty() ? ':' : name.front())];
        if (first == nameFirst && consider(EncipherText(name + ": "), Kind::Named) && match.kind == Kind::Named)
            match.name = name;
    }
    if (match.found)
        match.partial = false;
    return match;
}

void LineAssembler::openSegment()
{
    m_segment.clear();
    ++m_segmentNumber;
    m_segmentStartsEven = (m_length & 1) != 0;
    m_segmentOpen = true;
    m_segmentChanged = true;
}

void LineAssembler::flushSegment(QList<Shown> &shown)
{
    if (!m_segmentOpen || !m_segmentChanged)
        return;
    shown.append(Shown{m_segmentNumber, decipherFrom(m_segment, m_segmentStartsEven)});
    m_segmentChanged = false;
}

void LineAssembler::startLine(Kind kind)
{
    m_kind = kind;
    m_length = 0;
    m_noticeLength = 0;
    m_head.clear();
    m_headClean = true;
    m_announcedFrom = -1;
    m_segmentOpen = false;
}

void LineAssembler::take(unsigned char byte, bool alreadyShown, QList<Shown> &shown)
{
    if (!alreadyShown) {
        if (m_segmentOpen && m_segment.size() >= LineLimitBytes) {
            // A long line goes on in a new page line, at its own positions.
            flushSegment(shown);
            m_segmentOpen = false;
        }
        if (!m_segmentOpen)
            openSegment();
        m_segment.append(char(byte));
        m_segmentChanged = true;
    }
    ++m_length;

    const ByteTables &tables = byteTables();
    const uchar plain = (m_length & 1) ? tables.oddPlain[byte] : tables.evenPlain[byte];
    if (plain == 0) {
        // No copy of the program sends this byte.
        m_headClean = false;
        if (m_kind == Kind::Pending)
            m_kind = Kind::Foreign;
        return;
    }
    if (!m_headClean || m_head.size() >= HeadLimit)
        return;
    m_head.append(char(plain));
    if (m_kind == Kind::Pending) {
        if (m_length > NameLimitBytes + 2) {
            m_kind = Kind::Foreign;
        } else if (m_head.endsWith(": ")) {
            learnName(m_head.chopped(2));
            m_kind = Kind::Named;
        }
    }
    if (m_kind == Kind::Named && m_announcedFrom < 0 && m_length <= NameLimitBytes + AnnouncementMark.size()
        && m_head.endsWith(AnnouncementMark)) {
        m_announcedFrom = m_length;
    }
}

QList<LineAssembler::Shown> LineAssembler::receive(const QByteArray &wire, qint64 nowMs)
{
    QList<Shown> shown;
    const bool first = !m_started;
    const bool late = m_started && nowMs - m_lastReadMs > ContinuationWindowMs;
    m_started = true;
    m_lastReadMs = nowMs;
    if (wire.isEmpty() && !m_undecidedHeld) {
        if (first) {
            // The empty line is the line in progress: what comes next is shown on it.
            openSegment();
            flushSegment(shown);
        }
        return shown;
    }

    // The bytes held undecided at the end of the last read are looked at again with what follows.
    // When the page line that shows them is no longer the last, they stay shown there, and are
    // shown again only when they turn out to start a line.
    QByteArray data = wire;
    qsizetype readStart = 0;
    qsizetype shownOnEarlierLine = 0;
    if (!m_undecided.isEmpty()) {
        if (m_segmentOpen) {
            m_segment.chop(m_undecidedShown);
            m_segmentChanged = true;
            shownOnEarlierLine = m_undecidedOnEarlierLine;
        } else {
            shownOnEarlierLine = m_undecidedOnEarlierLine + m_undecidedShown;
        }
        readStart = m_undecided.size();
        data.prepend(m_undecided);
        m_undecided.clear();
        m_undecidedHeld = false;
        m_undecidedShown = 0;
        m_undecidedOnEarlierLine = 0;
    }

    for (qsizetype at = 0; at < data.size(); ++at) {
        if (at == readStart && late && m_kind == Kind::Foreign) {
            flushSegment(shown);
            startLine(Kind::Unclassified);
            shownOnEarlierLine = 0;
        }
        if (m_kind == Kind::Notice && m_length == m_noticeLength) {
            flushSegment(shown);
            startLine(Kind::Unclassified);
            shownOnEarlierLine = 0;
        }
        const bool atItsStart = m_length == 0;
        const Match match = (!atItsStart || m_kind == Kind::Unclassified) ? matchAt(data, at) : Match{};
        if (match.partial) {
            // Shown for now as part of the page line in progress, if there is one; the next read
            // decides.
            m_undecided = data.mid(at);
            m_undecidedOnEarlierLine = std::max<qsizetype>(0, shownOnEarlierLine - at);
            const QByteArray toShow = m_undecided.mid(m_undecidedOnEarlierLine);
            // A full read is followed by more at once: what it decides is shown then, and the page
            // line in progress is never shown longer than it turns out to be (a narrower last line
            // can cost the page a pass over all its lines).
            m_undecidedHeld = m_segmentOpen && !toShow.isEmpty() && wire.size() >= LineLimitBytes;
            m_undecidedShown = m_segmentOpen && !m_undecidedHeld ? std::min(toShow.size(), LineLimitBytes - m_segment.size()) : 0;
            if (m_undecidedShown > 0) {
                m_segment.append(toShow.left(m_undecidedShown));
                m_segmentChanged = true;
            }
            break;
        }
        if (match.found && !atItsStart) {
            flushSegment(shown);
            startLine(match.kind);
            shownOnEarlierLine = 0;
        }
        if (m_kind == Kind::Unclassified)
            m_kind = match.found ? match.kind : Kind::Pending;
        if (match.found) {
            m_kind = match.kind;
            m_noticeLength = match.noticeLength;
            if (match.kind == Kind::Named)
                learnName(match.name);
        }
        take(uchar(data.at(at)), at < shownOnEarlierLine, shown);
    }
    flushSegment(shown);
    return shown;
}
