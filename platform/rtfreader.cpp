// The RTF this reader shows: the part of RTF 1 that a rich-text control displays for a file of
// coloured, formatted paragraphs. Anything else is read past, never shown as text.
//
//   file        := "{\rtf" N { item } "}"          (bytes after the closing "}" are not read)
//   item        := group | control | byte
//   group       := "{" [ "\*" | destination ] { item } "}"
//   control     := "\" letters [ [ "-" ] digits ] [ " " ]   (a control word)
//                | "\'" hex hex                             (a byte in the current code page)
//                | "\" other                                (a control symbol)
//   byte        := any byte but "\" "{" "}"; CR and LF are ignored, a literal TAB is a tab
//
// What the reader acts on; every other control word is read and ignored:
//   document    \ansi \mac \pc \pca \ansicpgN \deffN
//   tables      {\fonttbl {\fN \fcharsetN \cpgN name;} ...}  {\colortbl [;] {\redR\greenG\blueB;} ...}
//               (an entry with no colour words is the automatic colour; \cf0 is usually that)
//   characters  \plain \fN \fsN (half-points) \cfN \cbN \highlightN \chcbpatN \b \i \ul… \ulnone
//               \strike \striked \v (hidden text is not shown), each with N = 0 turning it off
//   paragraphs  \pard \par \sect \ql \qc \qr \qj \qd; table cells: \cell (a tab between cells)
//               and \row (the paragraph end), likewise \nestcell \nestrow; \lsN \ilvlN (a list item)
//   lists       {\*\listtable {\list {\listlevel \levelnfcN \levelstartatN \levelfollowN \fN
//               {\leveltext ...;}} \listidN}} {\*\listoverridetable {\listoverride \listidN \lsN}}:
//               a list item with no {\listtext ...} or {\pntext ...} of its own shows the label its
//               level gives it (rtflisttable.h)
//   characters  \uN (N < 0 is N + 65536; surrogate pairs combine) followed by \ucN fallback
//               characters that are skipped (a "\'hh" or any control counts as one; a brace ends
//               the skip), \line \tab \emdash \endash \bullet \lquote \rquote \ldblquote
//               \rdblquote \emspace \enspace \qmspace \zwj \zwnj \ltrmark \rtlmark, and the symbols
//               \~ (no-break space) \- (optional hyphen: nothing) \_ (non-breaking hyphen)
//               \\ \{ \} and "\" CR/LF (a paragraph end)
//   fields      {\field {\*\fldinst ...} {\fldrslt text}}: the result text only; nothing runs. A
//               SYMBOL field whose result shows nothing shows its character.
//   skipped     every {\* ...} group but the list tables and field instructions, also where "\*"
//               does not open the group and where a damaged file lost its backslash ("{*\word");
//               \binN (N raw bytes, counted but never held), and the groups \info \stylesheet
//               \pict \object \header… \footer… \rsidtbl \xmlnstbl \themedata
//               \colorschememapping \latentstyles \datastore \generator \shp \nonshppict
//               \nonesttables (the text of nested tables again, for readers without them), and the
//               parts of a list table found outside one … (see kWords in rtftokenizer.cpp)
//
// Code pages: a font's \cpgN, else its \fcharsetN, else the document's \ansicpgN (1252 unless
// stated) decode "\'hh" and 8-bit bytes; \fcharset0 is Windows-1252, \fcharset1 and 2 follow the
// document's code page; a font named Symbol shows the Symbol font's characters (also as U+F0xx).
// Mac code pages (\mac, \ansicpg10000 and up, \fcharset77-89) read through Qt's decoders by name
// (rtfcodepages.h). A code page that Qt has no decoder for reads as Windows-1252.
//
// What the page shows: a font by its family name from the font table, where text without \f is in
// the \deff font (font 0 without \deff); a size only where \fs says so, so a file without \fs
// shows in the document's default size; \cf's colour, where the automatic colour leaves the
// document's default colour.
// Each paragraph is one block with the alignment in force at its paragraph mark. The last paragraph
// mark of the file ends the last block and opens no empty one, so N lines ending in \par read as N
// blocks.
//
// A paragraph longer than ParagraphSlices::Length is held in slices (paragraphslices.h).
//
// The parts: rtftokenizer.h cuts bytes into tokens, rtfdestinations.h and rtflisttable.h read the
// tables, rtfcodepages.h decodes bytes, rtfdocumentbuilder.h builds the document; this file reads
// groups, destinations and control words, and plaintextdecoder.h reads files that are not RTF.
//
// The reader is resumable: it reads a file a slice at a time, each slice a bounded piece of work
// that ends in a complete document of what was read so far.
//
// Bounds: groups nest up to kMaxDepth; groups opened deeper share the state of the deepest one (their
// text shows, their formatting holds until the last of them closes), so a hostile file costs one
// pass and a fixed stack. The font, colour and list tables, font names, level texts and field
// instructions have fixed caps. A file that ends inside a group shows what was read. There is no recursion, and every
// byte is looked at a bounded number of times.

#include "rtfreader.h"

#include "paragraphslices.h"
#include "plaintextdecoder.h"
#include "rtfcodepages.h"
#include "rtfdestinations.h"
#include "rtfdocumentbuilder.h"
#include "rtflisttable.h"
#include "rtftokenizer.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Groups nest this deep at most; a group opened deeper shares the state of the deepest one, so its
// text still shows. Real files stay far below: the deepest seen, an HTML e-mail saved as RTF, nests
// 2,714 groups.
constexpr int kMaxDepth = 10000;
// Fields nested deeper than this are read as their results alone.
constexpr std::size_t kMaxFields = 16;
constexpr qsizetype kMaxFieldInstruction = 256;
constexpr int kMaxHalfPoints = 3276;
// A slice reads at least this many bytes, so a small file is read in one; the deadline is looked
// at after about every kCheckBytes bytes, and no single step reads more than
// RtfTokenizer::MaxRun bytes.
constexpr qsizetype kMinStep = 64 * 1024;
constexpr qsizetype kCheckBytes = 4096;

enum class Destination : quint8 { Text, FontTable, ColourTable, FieldInstruction, ListTable, LevelText };

struct State
{
    RtfCharProps chars;
    Qt::Alignment alignment = Qt::AlignLeft;
    int uc = 1;
    int listOverride = 0; // \ls of the paragraph; 0: none
    int listLevel = 0; // \ilvl
    Destination destination = Destination::Text;
};

// A field being read: the group that holds it, its instruction, and where its result began.
struct Field
{
    std::size_t depth = 0;
    QString instruction;
    qint64 resultStart = -1; // characters shown before its result; -1: no result yet
};

} // namespace

// What a reader needs to go on just after a paragraph mark. The tables are shared between the
// points of a file for as long as they do not change.
struct RtfReader::ResumePoint
{
    struct Tables
    {
        RtfDestinations destinations;
        RtfListTable lists;
        int defaultFont = 0;
        int documentCodePage = 0;
    };
    std::vector<State> stack;
    std::shared_ptr<const Tables> tables;
};

namespace {

// Reads the tokens of an RTF file: groups and their state, destinations, the fallback characters
// of \u, and code pages; the text goes to the document builder, the tables to the destinations.
class Reader
{
public:
    Reader(ParagraphSlices::Inserter &out, const QByteArray &data)
        : m_tokens(data), m_builder(out, m_tables, m_defaultFont)
    {
        m_stack.reserve(64);
        m_stack.emplace_back();
    }
    // Goes on from a resume point, reading `data` from there.
    Reader(ParagraphSlices::Inserter &out, const QByteArray &data, const RtfReader::ResumePoint &from)
        : m_tokens(data), m_builder(out, m_tables, m_defaultFont)
    {
        m_tables = from.tables->destinations;
        m_lists = from.tables->lists;
        m_defaultFont = from.tables->defaultFont;
        m_documentCodePage = from.tables->documentCodePage;
        m_stack = from.stack;
    }

    // Reads on from where the last call stopped until the deadline passes; true at the end.
    bool run(const QDeadlineTimer &deadline);
    // Reads on until a paragraph ends at or after `position` where reading can resume (true), or
    // the data or the file's own group ends (false).
    bool runTo(qsizetype position)
    {
        m_stopAt = position;
        m_stopped = false;
        run(QDeadlineTimer(QDeadlineTimer::Forever));
        m_stopAt = -1;
        return std::exchange(m_stopped, false);
    }
    RtfDocumentBuilder &builder() { return m_builder; }
    qsizetype position() const { return m_tokens.position(); }
    qint64 paragraphs() const { return m_paragraphs; }
    RtfReader::Resume resumePoint(const RtfReader::Resume &previous) const
    {
        auto point = std::make_shared<RtfReader::ResumePoint>();
        point->stack = m_stack;
        if (previous && m_lists.isEmpty() && previous->tables->lists.isEmpty()
            && previous->tables->destinations.generation() == m_tables.generation()
            && previous->tables->defaultFont == m_defaultFont
            && previous->tables->documentCodePage == m_documentCodePage) {
            point->tables = previous->tables;
        } else {
            point->tables = std::make_shared<const RtfReader::ResumePoint::Tables>(
                RtfReader::ResumePoint::Tables{m_tables, m_lists, m_defaultFont, m_documentCodePage});
        }
        return point;
    }

private:
    State &top() { return m_stack.back(); }

    void openGroup();
    void closeGroup();
    void enterSkip(bool popsState);
    void control(const RtfToken &token, bool groupStart);
    void handleWord(RtfWord word, bool hasParameter, int parameter);
    void handleSymbol(unsigned char symbol);
    void textBytes(qsizetype begin, qsizetype end);

    void deliverByte(unsigned char byte);
    void deliverUnit(char16_t unit);
    void flushBytes();
    int currentCodePage();
    void paragraphEnd();
    void paragraphText();
    void endField();
    bool readsDestination(RtfWord word, bool groupStart);

    RtfTokenizer m_tokens;
    RtfDestinations m_tables;
    RtfListTable m_lists;
    int m_defaultFont = 0; // \deff0 unless the file says otherwise
    RtfDocumentBuilder m_builder;

    std::vector<State> m_stack;
    int m_overflow = 0; // groups open past kMaxDepth
    State m_overflowState; // the state they share, restored when the last one closes
    bool m_groupStart = false;
    std::vector<Field> m_fields;
    // The open paragraph has shown text, or a label of its own (\listtext).
    bool m_paragraphStarted = false;
    bool m_done = false;
    qint64 m_paragraphs = 0;
    qsizetype m_stopAt = -1; // runTo()'s position; -1: none
    bool m_stopped = false;

    bool m_skipping = false;
    bool m_skipPopsState = false;
    int m_ucSkip = 0;

    int m_documentCodePage = 0;
    int m_cachedCodePageFont = INT_MIN;
    int m_cachedCodePage = 0;
    int m_cachedGeneration = -1;
    RtfCodePages::Decoders m_decoders;

    // Bytes of a code page other than 1252, decoded together so that multi-byte characters hold.
    QByteArray m_pendingBytes;
    int m_pendingCodePage = 0;
};

// Whether a word after "{*" names a destination, so that the "*" is a skip mark that lost its
// backslash rather than text: a destination that is not shown, or a word this reader does not know.
bool isDestination(RtfWord word)
{
    return word == RtfWord::Skip || word == RtfWord::Unknown;
}

bool Reader::run(const QDeadlineTimer &deadline)
{
    const qsizetype least = m_tokens.position() + kMinStep;
    qsizetype checked = m_tokens.position();
    int tokens = 0;
    while (!m_tokens.atEnd() && !m_done && !m_stopped) {
        const qsizetype i = m_tokens.position();
        if (i - checked >= kCheckBytes || ++tokens >= 256) {
            checked = i;
            tokens = 0;
            if (i >= least && deadline.hasExpired())
                break;
        }
        if (m_skipping) {
            if (m_tokens.skip()) {
                m_skipping = false;
                if (m_skipPopsState)
                    closeGroup();
            }
            continue;
        }
        const RtfToken token = m_tokens.next();
        switch (token.kind) {
        case RtfToken::Kind::OpenGroup:
            flushBytes();
            m_ucSkip = 0;
            openGroup();
            break;
        case RtfToken::Kind::CloseGroup:
            flushBytes();
            m_ucSkip = 0;
            m_groupStart = false;
            closeGroup();
            break;
        case RtfToken::Kind::LineEnd:
        case RtfToken::Kind::End:
            break;
        case RtfToken::Kind::Text:
            if (m_groupStart && token.end == token.begin + 1 && m_tokens.data()[token.begin] == '*'
                && !m_tokens.atEnd() && m_tokens.data()[token.end] == '\\'
                && isDestination(m_tokens.peekWord())) {
                // "{*\word": a skip mark that lost its backslash.
                RtfToken mark;
                mark.kind = RtfToken::Kind::Symbol;
                mark.symbol = '*';
                m_groupStart = false;
                control(mark, true);
                break;
            }
            m_groupStart = false;
            textBytes(token.begin, token.end);
            break;
        case RtfToken::Kind::Word:
        case RtfToken::Kind::Symbol:
        case RtfToken::Kind::Hex: {
            const bool groupStart = m_groupStart;
            m_groupStart = false;
            control(token, groupStart);
            break;
        }
        }
    }
    if (!m_tokens.atEnd() && !m_done) {
        // What was read so far shows; the paragraph mark still owed waits for more text.
        m_builder.flush();
        return false;
    }
    flushBytes();
    m_builder.finish(top().chars, top().alignment);
    return true;
}

void Reader::openGroup()
{
    m_groupStart = true;
    if (int(m_stack.size()) > kMaxDepth) {
        if (m_overflow++ == 0)
            m_overflowState = top();
        return;
    }
    m_stack.push_back(m_stack.back());
}

void Reader::closeGroup()
{
    if (m_overflow > 0) {
        if (--m_overflow == 0)
            top() = m_overflowState;
        return;
    }
    if (!m_fields.empty() && m_fields.back().depth == m_stack.size())
        endField();
    // A font entry without its ";" ends with the group that opened it.
    if (m_tables.fontOpen() && m_stack.size() <= m_tables.fontGroupDepth()) {
        flushBytes();
        m_tables.commitFont();
    }
    if (m_stack.size() <= 2) {
        // The file's own group ends: the document is complete.
        m_done = true;
        return;
    }
    m_stack.pop_back();
}

void Reader::enterSkip(bool popsState)
{
    m_skipping = true;
    m_skipPopsState = popsState;
    m_tokens.startSkip();
    m_groupStart = false;
}

void Reader::control(const RtfToken &token, bool groupStart)
{
    if (token.kind == RtfToken::Kind::Hex) {
        if (m_ucSkip > 0) {
            --m_ucSkip;
            return;
        }
        if (token.digits == 2)
            deliverByte((unsigned char)token.value);
        return;
    }

    flushBytes();

    if (token.kind == RtfToken::Kind::Symbol) {
        if (m_ucSkip > 0) {
            --m_ucSkip;
            return;
        }
        if (token.symbol == '*') {
            // The rest of the group is a destination to skip unless this reader knows it: also
            // where the mark does not open the group.
            const RtfWord next = m_tokens.peekWord();
            const bool known = next == RtfWord::Fldinst || next == RtfWord::ListTable
                               || next == RtfWord::ListOverrideTable;
            if (!known && m_stack.size() > 2)
                enterSkip(true);
            else
                m_groupStart = groupStart; // the destination word still opens the group
            return;
        }
        handleSymbol(token.symbol);
        return;
    }

    // A control word; \bin's data is read past already, and counts as one fallback character.
    if (token.tooLong || token.word == RtfWord::Bin) {
        if (m_ucSkip > 0)
            --m_ucSkip;
        return;
    }
    if (m_ucSkip > 0) {
        --m_ucSkip;
        return;
    }
    if (token.word == RtfWord::Unknown)
        return;
    if (token.word == RtfWord::Skip || !readsDestination(token.word, groupStart)) {
        // A destination that is not shown; only where it opens a group, as destinations do.
        if (groupStart && m_stack.size() > 2)
            enterSkip(true);
        return;
    }
    const int parameter = int(std::clamp<qint64>(token.parameter, INT_MIN / 2, INT_MAX / 2));
    handleWord(token.word, token.hasParameter, parameter);
}

// Whether a destination word is read here: the parts of the list table only within it.
bool Reader::readsDestination(RtfWord word, bool groupStart)
{
    switch (word) {
    case RtfWord::List:
    case RtfWord::ListLevel:
    case RtfWord::ListOverride:
    case RtfWord::LevelText:
        return top().destination == Destination::ListTable;
    case RtfWord::ListTable:
    case RtfWord::ListOverrideTable:
    case RtfWord::Fldinst:
        return groupStart;
    default:
        return true;
    }
}

void Reader::handleSymbol(unsigned char symbol)
{
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        deliverUnit(char16_t(symbol));
        break;
    case '~':
        deliverUnit(u'\u00A0');
        break;
    case '_':
        deliverUnit(u'\u2011');
        break;
    case '\t':
        deliverUnit(u'\t');
        break;
    case '\r':
    case '\n':
        paragraphEnd();
        break;
    default: // \- optional hyphen, \| \: and unknown symbols show nothing
        break;
    }
}

void Reader::handleWord(RtfWord word, bool hasParameter, int parameter)
{
    State &state = top();
    RtfCharProps &chars = state.chars;
    const bool on = !hasParameter || parameter != 0;
    switch (word) {
    case RtfWord::Unknown:
    case RtfWord::Skip:
    case RtfWord::Bin:
        break;
    case RtfWord::Fonttbl:
        state.destination = Destination::FontTable;
        m_tables.beginFontTable();
        break;
    case RtfWord::Colortbl:
        state.destination = Destination::ColourTable;
        m_tables.beginColourTable();
        break;
    case RtfWord::Fldrslt:
        state.destination = Destination::Text;
        if (!m_fields.empty() && m_fields.back().depth < m_stack.size() && m_fields.back().resultStart < 0)
            m_fields.back().resultStart = m_builder.shown();
        break;
    case RtfWord::Field:
        if (m_fields.size() < kMaxFields && m_stack.size() > 2
            && (m_fields.empty() || m_fields.back().depth < m_stack.size()))
            m_fields.push_back(Field{m_stack.size(), QString(), -1});
        break;
    case RtfWord::Fldinst:
        state.destination = Destination::FieldInstruction;
        break;
    case RtfWord::ListTable:
    case RtfWord::ListOverrideTable:
        state.destination = Destination::ListTable;
        break;
    case RtfWord::List:
        m_lists.beginList();
        break;
    case RtfWord::ListLevel:
        m_lists.beginLevel();
        break;
    case RtfWord::LevelText:
        state.destination = Destination::LevelText;
        m_lists.beginLevelText();
        break;
    case RtfWord::ListOverride:
        m_lists.beginOverride();
        break;
    case RtfWord::ListId:
        if (state.destination == Destination::ListTable)
            m_lists.setListId(parameter);
        break;
    case RtfWord::LevelNfc:
        if (state.destination == Destination::ListTable)
            m_lists.setNumberFormat(parameter);
        break;
    case RtfWord::LevelStartAt:
        if (state.destination == Destination::ListTable)
            m_lists.setStartAt(parameter);
        break;
    case RtfWord::LevelFollow:
        if (state.destination == Destination::ListTable)
            m_lists.setFollow(parameter);
        break;
    case RtfWord::Ls:
        if (state.destination == Destination::ListTable)
            m_lists.setOverride(parameter);
        else
            state.listOverride = std::max(parameter, 0);
        break;
    case RtfWord::Ilvl:
        state.listLevel = std::clamp(parameter, 0, RtfListTable::Levels - 1);
        break;
    case RtfWord::ListText:
        // The paragraph's label as the file stores it.
        if (state.destination == Destination::Text)
            m_paragraphStarted = true;
        break;
    case RtfWord::Plain: {
        const RtfCharProps reset;
        chars = reset;
        break;
    }
    case RtfWord::Pard:
        state.alignment = Qt::AlignLeft;
        state.listOverride = 0;
        state.listLevel = 0;
        break;
    case RtfWord::Par:
    case RtfWord::Sect:
    case RtfWord::Row:
        paragraphEnd();
        break;
    case RtfWord::Cell:
        if (state.destination == Destination::Text)
            m_builder.cellEnd();
        break;
    case RtfWord::Line:
        deliverUnit(QChar::LineSeparator);
        break;
    case RtfWord::Tab:
        deliverUnit(u'\t');
        break;
    case RtfWord::Bold:
        chars.bold = on;
        break;
    case RtfWord::Italic:
        chars.italic = on;
        break;
    case RtfWord::Underline:
        chars.underline = on;
        break;
    case RtfWord::UnderlineNone:
        chars.underline = false;
        break;
    case RtfWord::Strike:
        chars.strike = on;
        break;
    case RtfWord::Hidden:
        chars.hidden = on;
        break;
    case RtfWord::Font:
        if (state.destination == Destination::FontTable) {
            if (m_tables.fontOpen())
                m_tables.commitFont();
            m_tables.beginFont(parameter, m_stack.size());
        } else if (state.destination == Destination::ListTable) {
            m_lists.setLevelFont(parameter);
        } else {
            chars.font = hasParameter ? std::max(parameter, 0) : 0;
        }
        break;
    case RtfWord::FontSize:
        chars.halfPoints = !hasParameter ? 24 : parameter <= 0 ? 0 : std::min(parameter, kMaxHalfPoints);
        break;
    case RtfWord::Foreground:
        chars.foreground = hasParameter ? std::max(parameter, 0) : 0;
        break;
    case RtfWord::Background:
        chars.background = hasParameter ? std::max(parameter, 0) : 0;
        break;
    case RtfWord::AlignLeft:
        state.alignment = Qt::AlignLeft;
        break;
    case RtfWord::AlignCentre:
        state.alignment = Qt::AlignHCenter;
        break;
    case RtfWord::AlignRight:
        state.alignment = Qt::AlignRight;
        break;
    case RtfWord::AlignJustify:
        state.alignment = Qt::AlignJustify;
        break;
    case RtfWord::Uc:
        state.uc = std::clamp(hasParameter ? parameter : 1, 0, 255);
        break;
    case RtfWord::U: {
        int code = parameter;
        if (code < 0)
            code += 65536;
        char16_t unit = code >= 0 && code <= 0xFFFF ? char16_t(code) : char16_t(QChar::ReplacementCharacter);
        if (state.destination == Destination::Text && currentCodePage() == RtfCodePages::Symbol)
            unit = RtfCodePages::fromSymbolPrivateUse(unit);
        deliverUnit(unit);
        m_ucSkip = state.uc;
        break;
    }
    case RtfWord::Ansi:
        m_documentCodePage = 0;
        m_cachedCodePageFont = INT_MIN;
        break;
    case RtfWord::Mac:
        m_documentCodePage = 10000;
        m_cachedCodePageFont = INT_MIN;
        break;
    case RtfWord::Pc:
        m_documentCodePage = 437;
        m_cachedCodePageFont = INT_MIN;
        break;
    case RtfWord::Pca:
        m_documentCodePage = 850;
        m_cachedCodePageFont = INT_MIN;
        break;
    case RtfWord::Ansicpg:
        m_documentCodePage = parameter != 1252 && RtfCodePages::isKnown(parameter) ? parameter : 0;
        m_cachedCodePageFont = INT_MIN;
        break;
    case RtfWord::Deff:
        m_defaultFont = parameter;
        m_cachedCodePageFont = INT_MIN;
        break;
    case RtfWord::Fcharset:
        if (state.destination == Destination::FontTable)
            m_tables.setFontCharset(parameter);
        break;
    case RtfWord::Cpg:
        if (state.destination == Destination::FontTable)
            m_tables.setFontCodePage(parameter);
        break;
    case RtfWord::Red:
        if (state.destination == Destination::ColourTable)
            m_tables.setRed(parameter);
        break;
    case RtfWord::Green:
        if (state.destination == Destination::ColourTable)
            m_tables.setGreen(parameter);
        break;
    case RtfWord::Blue:
        if (state.destination == Destination::ColourTable)
            m_tables.setBlue(parameter);
        break;
    case RtfWord::Emdash:
        deliverUnit(u'\u2014');
        break;
    case RtfWord::Endash:
        deliverUnit(u'\u2013');
        break;
    case RtfWord::Bullet:
        deliverUnit(u'\u2022');
        break;
    case RtfWord::Lquote:
        deliverUnit(u'\u2018');
        break;
    case RtfWord::Rquote:
        deliverUnit(u'\u2019');
        break;
    case RtfWord::Ldblquote:
        deliverUnit(u'\u201C');
        break;
    case RtfWord::Rdblquote:
        deliverUnit(u'\u201D');
        break;
    case RtfWord::Emspace:
        deliverUnit(u'\u2003');
        break;
    case RtfWord::Enspace:
        deliverUnit(u'\u2002');
        break;
    case RtfWord::Qmspace:
        deliverUnit(u'\u2005');
        break;
    case RtfWord::Zwj:
        deliverUnit(u'\u200D');
        break;
    case RtfWord::Zwnj:
        deliverUnit(u'\u200C');
        break;
    case RtfWord::Ltrmark:
        deliverUnit(u'\u200E');
        break;
    case RtfWord::Rtlmark:
        deliverUnit(u'\u200F');
        break;
    }
}

// Plain bytes, no brace, backslash or line end among them.
void Reader::textBytes(qsizetype begin, qsizetype end)
{
    const unsigned char *const d = m_tokens.data();
    qsizetype i = begin;
    if (m_ucSkip > 0) {
        const qsizetype skipped = std::min<qsizetype>(m_ucSkip, end - i);
        m_ucSkip -= int(skipped);
        i += skipped;
    }
    if (i == end)
        return;

    const State &state = top();
    if (state.destination != Destination::Text || state.chars.hidden || currentCodePage() != 0) {
        for (; i < end; ++i)
            deliverByte(d[i]);
        return;
    }
    // The common case: Windows-1252 text shown as it is.
    if (!m_paragraphStarted)
        paragraphText();
    m_builder.appendWindows1252(top().chars, d + i, end - i);
}

int Reader::currentCodePage()
{
    const int font = top().chars.font >= 0 ? top().chars.font : m_defaultFont;
    if (font != m_cachedCodePageFont || m_cachedGeneration != m_tables.generation()) {
        m_cachedCodePageFont = font;
        m_cachedGeneration = m_tables.generation();
        const RtfFont *entry = m_tables.font(font);
        m_cachedCodePage = entry && entry->codePage != 0 ? entry->codePage : m_documentCodePage;
        if (m_cachedCodePage == 1252)
            m_cachedCodePage = 0;
    }
    return m_cachedCodePage;
}

void Reader::deliverByte(unsigned char byte)
{
    State &state = top();
    int codePage = 0;
    switch (state.destination) {
    case Destination::ColourTable:
        if (byte == ';')
            m_tables.commitColour();
        return;
    case Destination::ListTable:
        return;
    case Destination::LevelText:
        if (byte == ';') {
            flushBytes();
            m_lists.endLevelText();
            return;
        }
        codePage = currentCodePage();
        break;
    case Destination::FieldInstruction:
        codePage = currentCodePage();
        break;
    case Destination::FontTable:
        if (byte == ';') {
            flushBytes();
            if (m_tables.fontOpen())
                m_tables.commitFont();
            return;
        }
        if (!m_tables.fontOpen())
            return;
        codePage = m_tables.openFontCodePage(m_documentCodePage);
        break;
    case Destination::Text:
        if (state.chars.hidden)
            return;
        codePage = currentCodePage();
        break;
    }
    if (codePage == 0 || codePage == RtfCodePages::Symbol) {
        flushBytes();
        deliverUnit(codePage == 0 ? RtfCodePages::windows1252[byte] : RtfCodePages::symbol[byte]);
        return;
    }
    if (!m_pendingBytes.isEmpty() && m_pendingCodePage != codePage)
        flushBytes();
    m_pendingCodePage = codePage;
    m_pendingBytes.append(char(byte));
}

void Reader::flushBytes()
{
    if (m_pendingBytes.isEmpty())
        return;
    const QByteArray bytes = std::exchange(m_pendingBytes, QByteArray());
    const QString text = m_decoders.decode(m_pendingCodePage, bytes);
    for (const QChar ch : text)
        deliverUnit(ch.unicode());
}

void Reader::deliverUnit(char16_t unit)
{
    const State &state = top();
    switch (state.destination) {
    case Destination::Text:
        if (state.chars.hidden)
            return;
        if (!m_paragraphStarted)
            paragraphText();
        m_builder.append(top().chars, unit);
        return;
    case Destination::FontTable:
        m_tables.appendFontName(unit);
        return;
    case Destination::FieldInstruction:
        if (!m_fields.empty() && m_fields.back().instruction.size() < kMaxFieldInstruction)
            m_fields.back().instruction.append(QChar(unit));
        return;
    case Destination::LevelText:
        m_lists.appendLevelText(unit);
        return;
    case Destination::ColourTable:
    case Destination::ListTable:
        return;
    }
}

// The first text of a paragraph: a list item without a label of its own gets the label its list
// gives it.
void Reader::paragraphText()
{
    m_paragraphStarted = true;
    const State &state = top();
    if (state.listOverride <= 0)
        return;
    const QString label = m_lists.nextLabel(state.listOverride, state.listLevel, m_tables);
    for (const QChar ch : label)
        m_builder.append(state.chars, ch.unicode());
}

// A field ends; one whose result shows nothing shows what its instruction names, where that is a
// character (a SYMBOL field, as Word 97 writes them with an empty result).
void Reader::endField()
{
    const Field field = std::move(m_fields.back());
    m_fields.pop_back();
    flushBytes();
    if (field.resultStart >= 0 && m_builder.shown() > field.resultStart)
        return;
    if (top().destination != Destination::Text || top().chars.hidden)
        return;
    const QString text = RtfCodePages::symbolField(field.instruction);
    for (const QChar ch : text)
        deliverUnit(ch.unicode());
}

void Reader::paragraphEnd()
{
    if (top().destination != Destination::Text)
        return;
    flushBytes();
    if (!m_paragraphStarted && !top().chars.hidden)
        paragraphText(); // an empty list item still shows its label
    m_paragraphStarted = false;
    m_builder.paragraphEnd(top().chars, top().alignment);
    ++m_paragraphs;
    // A place to resume from: nothing half read that the next paragraph depends on.
    if (m_stopAt >= 0 && m_tokens.position() >= m_stopAt && !m_skipping && m_fields.empty() && m_overflow == 0
        && m_ucSkip == 0 && m_pendingBytes.isEmpty())
        m_stopped = true;
}

} // namespace

namespace RtfReader {

struct Loader::Impl
{
    Impl(QTextDocument *document, const QByteArray &bytes)
        : document(document), data(bytes), out(QTextCursor(document))
    {
    }

    QPointer<QTextDocument> document;
    QByteArray data;
    Format format = Format::PlainText;
    bool undo = false;
    bool done = false;
    ParagraphSlices::Inserter out;
    std::unique_ptr<Reader> reader;
    std::unique_ptr<PlainTextDecoder> plain;
};

Loader::Loader(QTextDocument *document, const QByteArray &data)
    : d(std::make_unique<Impl>(document, data))
{
    d->undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->clear();
    d->out = ParagraphSlices::Inserter(QTextCursor(document));
    d->format = data.startsWith("{\\rtf") ? Format::Rtf : Format::PlainText;
    if (d->format == Format::Rtf)
        d->reader = std::make_unique<Reader>(d->out, d->data);
    else
        d->plain = std::make_unique<PlainTextDecoder>(std::exchange(d->data, QByteArray()));
}

Loader::~Loader()
{
    d->reader.reset();
    if (d->document && !d->done)
        d->document->setUndoRedoEnabled(d->undo);
}

Format Loader::format() const
{
    return d->format;
}

bool Loader::atEnd() const
{
    return d->done;
}

bool Loader::step(const QDeadlineTimer &deadline)
{
    if (d->done || !d->document)
        return true;
    QTextCursor &cursor = d->out.cursor();
    cursor.beginEditBlock();
    if (d->reader) {
        d->done = d->reader->run(deadline);
    } else {
        // Plain text is decoded a piece at a time too: at least kMinStep bytes of text a slice
        // where the check for UTF-8 allows, and the check itself at least kMinStep bytes ahead.
        PlainTextDecoder &plain = *d->plain;
        qsizetype shown = 0;
        qsizetype checked = 0;
        while (!plain.atEnd()) {
            if (!plain.checked()) {
                plain.check(kMinStep);
                checked += kMinStep;
            }
            if (plain.ready()) {
                d->out.insert(plain.next(kMinStep), QTextCharFormat());
                shown += kMinStep;
            }
            const bool least = shown >= kMinStep || (!plain.ready() && checked >= kMinStep);
            if (least && deadline.hasExpired())
                break;
        }
        d->done = plain.atEnd();
    }
    cursor.endEditBlock();
    if (d->done) {
        d->reader.reset();
        d->data = QByteArray();
        d->plain.reset();
        d->document->setUndoRedoEnabled(d->undo);
    }
    return d->done;
}

struct Scanner::Impl
{
    Impl(const QByteArray &bytes, QTextDocument *document)
        : data(bytes), out(document ? QTextCursor(document) : QTextCursor())
    {
    }

    QByteArray data;
    ParagraphSlices::Inserter out;
    std::unique_ptr<Reader> reader;
    bool finished = false;
};

namespace {

std::unique_ptr<Reader> readerFrom(ParagraphSlices::Inserter &out, const QByteArray &data, const Resume &from)
{
    return from ? std::make_unique<Reader>(out, data, *from) : std::make_unique<Reader>(out, data);
}

} // namespace

Scanner::Scanner(const QByteArray &data, const Resume &from, QTextDocument *document)
    : d(std::make_unique<Impl>(data, document))
{
    document->setUndoRedoEnabled(false);
    document->clear();
    d->out = ParagraphSlices::Inserter(QTextCursor(document));
    d->reader = readerFrom(d->out, d->data, from);
}

Scanner::Scanner(const QByteArray &data, const Resume &from, QString *text)
    : d(std::make_unique<Impl>(data, nullptr))
{
    d->reader = readerFrom(d->out, d->data, from);
    d->reader->builder().divertText(text);
}

Scanner::~Scanner() = default;

bool Scanner::readTo(qsizetype position)
{
    if (d->finished)
        return false;
    return d->reader->runTo(position);
}

void Scanner::finish()
{
    if (d->finished)
        return;
    d->finished = true;
    QTextCursor &cursor = d->out.cursor();
    if (!cursor.isNull())
        cursor.beginEditBlock();
    d->reader->run(QDeadlineTimer(QDeadlineTimer::Forever));
    if (!cursor.isNull())
        cursor.endEditBlock();
}

qsizetype Scanner::position() const
{
    return d->reader->position();
}

qint64 Scanner::paragraphs() const
{
    return d->reader->paragraphs();
}

qint64 Scanner::shown() const
{
    return d->reader->builder().shown();
}

Resume Scanner::resumePoint(const Resume &previous) const
{
    return d->reader->resumePoint(previous);
}

Format load(QTextDocument *document, const QByteArray &data)
{
    Loader loader(document, data);
    loader.step(QDeadlineTimer(QDeadlineTimer::Forever));
    return loader.format();
}

} // namespace RtfReader
