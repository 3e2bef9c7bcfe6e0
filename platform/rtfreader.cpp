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
//               and \row (the paragraph end), likewise \nestcell \nestrow
//   characters  \uN (N < 0 is N + 65536; surrogate pairs combine) followed by \ucN fallback
//               characters that are skipped (a "\'hh" or any control counts as one; a brace ends
//               the skip), \line \tab \emdash \endash \bullet \lquote \rquote \ldblquote
//               \rdblquote \emspace \enspace \qmspace \zwj \zwnj \ltrmark \rtlmark, and the symbols
//               \~ (no-break space) \- (optional hyphen: nothing) \_ (non-breaking hyphen)
//               \\ \{ \} and "\" CR/LF (a paragraph end)
//   fields      {\field {\*\fldinst ...} {\fldrslt text}}: the result text only; nothing runs
//   skipped     every {\* ...} group, \binN (N raw bytes, counted but never held), and the
//               groups \info \stylesheet \pict \object \header… \footer… \listtable
//               \listoverridetable \rsidtbl \xmlnstbl \themedata \colorschememapping
//               \latentstyles \datastore \generator \fldinst \shp \nonshppict … (see kWords)
//
// Code pages: a font's \cpgN, else its \fcharsetN, else the document's \ansicpgN (1252 unless
// stated) decode "\'hh" and 8-bit bytes; \fcharset0, 1 and 2 follow the document's code page. A
// code page that Qt has no decoder for reads as Windows-1252.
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
// The reader is resumable: it reads a file a slice at a time, each slice a bounded piece of work
// that ends in a complete document of what was read so far.
//
// Bounds: groups nest up to kMaxDepth; a group opened deeper is skipped whole, braces still counted,
// so a hostile file costs one pass and a fixed stack. The font and colour tables and font names have
// fixed caps. A file that ends inside a group shows what was read. There is no recursion, and every
// byte is looked at a bounded number of times.

#include "rtfreader.h"

#include "paragraphslices.h"
#include "windows1252.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QPointer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxDepth = 1000;
constexpr int kMaxFonts = 4096;
constexpr int kMaxColours = 4096;
constexpr int kMaxFontName = 256;
constexpr int kMaxWordLength = 32;
constexpr int kFormatCache = 8;
constexpr int kMaxHalfPoints = 3276;
constexpr qint64 kParameterCap = qint64(1) << 40;
// A slice reads at least this many bytes, so a small file is read in one; the deadline is looked
// at after about every kCheckBytes bytes, and no single step reads more than kMaxRun bytes.
constexpr qsizetype kMinStep = 64 * 1024;
constexpr qsizetype kCheckBytes = 4096;
constexpr qsizetype kMaxRun = 16 * 1024;

enum class Word : quint8 {
    Skip, // a destination that is not shown
    Fonttbl, Colortbl, Fldrslt,
    Plain, Pard, Par, Sect, Line, Tab, Cell, Row,
    Bold, Italic, Underline, UnderlineNone, Strike, Hidden,
    Font, FontSize, Foreground, Background,
    AlignLeft, AlignCentre, AlignRight, AlignJustify,
    Uc, U, Bin,
    Ansi, Mac, Pc, Pca, Ansicpg, Deff, Fcharset, Cpg,
    Red, Green, Blue,
    Emdash, Endash, Bullet, Lquote, Rquote, Ldblquote, Rdblquote, Emspace, Enspace, Qmspace,
    Zwj, Zwnj, Ltrmark, Rtlmark,
};

struct WordEntry
{
    std::string_view name;
    Word word;
};

// Sorted by name (checked on first use).
constexpr std::array kWords = {
    WordEntry{"aftncn", Word::Skip},
    WordEntry{"aftnsep", Word::Skip},
    WordEntry{"aftnsepc", Word::Skip},
    WordEntry{"annotation", Word::Skip},
    WordEntry{"ansi", Word::Ansi},
    WordEntry{"ansicpg", Word::Ansicpg},
    WordEntry{"atnauthor", Word::Skip},
    WordEntry{"atndate", Word::Skip},
    WordEntry{"atnid", Word::Skip},
    WordEntry{"atnparent", Word::Skip},
    WordEntry{"atnref", Word::Skip},
    WordEntry{"atrfend", Word::Skip},
    WordEntry{"atrfstart", Word::Skip},
    WordEntry{"author", Word::Skip},
    WordEntry{"b", Word::Bold},
    WordEntry{"bin", Word::Bin},
    WordEntry{"bkmkend", Word::Skip},
    WordEntry{"bkmkstart", Word::Skip},
    WordEntry{"blipuid", Word::Skip},
    WordEntry{"blue", Word::Blue},
    WordEntry{"bullet", Word::Bullet},
    WordEntry{"buptim", Word::Skip},
    WordEntry{"cb", Word::Background},
    WordEntry{"cell", Word::Cell},
    WordEntry{"cf", Word::Foreground},
    WordEntry{"chcbpat", Word::Background},
    WordEntry{"colorschememapping", Word::Skip},
    WordEntry{"colortbl", Word::Colortbl},
    WordEntry{"comment", Word::Skip},
    WordEntry{"company", Word::Skip},
    WordEntry{"cpg", Word::Cpg},
    WordEntry{"creatim", Word::Skip},
    WordEntry{"datafield", Word::Skip},
    WordEntry{"datastore", Word::Skip},
    WordEntry{"deff", Word::Deff},
    WordEntry{"do", Word::Skip},
    WordEntry{"doccomm", Word::Skip},
    WordEntry{"docvar", Word::Skip},
    WordEntry{"emdash", Word::Emdash},
    WordEntry{"emspace", Word::Emspace},
    WordEntry{"endash", Word::Endash},
    WordEntry{"enspace", Word::Enspace},
    WordEntry{"f", Word::Font},
    WordEntry{"falt", Word::Skip},
    WordEntry{"fchars", Word::Skip},
    WordEntry{"fcharset", Word::Fcharset},
    WordEntry{"filetbl", Word::Skip},
    WordEntry{"fldinst", Word::Skip},
    WordEntry{"fldrslt", Word::Fldrslt},
    WordEntry{"fname", Word::Skip},
    WordEntry{"fonttbl", Word::Fonttbl},
    WordEntry{"footer", Word::Skip},
    WordEntry{"footerf", Word::Skip},
    WordEntry{"footerl", Word::Skip},
    WordEntry{"footerr", Word::Skip},
    WordEntry{"footnote", Word::Skip},
    WordEntry{"formfield", Word::Skip},
    WordEntry{"fs", Word::FontSize},
    WordEntry{"ftncn", Word::Skip},
    WordEntry{"ftnsep", Word::Skip},
    WordEntry{"ftnsepc", Word::Skip},
    WordEntry{"generator", Word::Skip},
    WordEntry{"green", Word::Green},
    WordEntry{"header", Word::Skip},
    WordEntry{"headerf", Word::Skip},
    WordEntry{"headerl", Word::Skip},
    WordEntry{"headerr", Word::Skip},
    WordEntry{"highlight", Word::Background},
    WordEntry{"hlinkbase", Word::Skip},
    WordEntry{"i", Word::Italic},
    WordEntry{"info", Word::Skip},
    WordEntry{"keywords", Word::Skip},
    WordEntry{"latentstyles", Word::Skip},
    WordEntry{"lchars", Word::Skip},
    WordEntry{"ldblquote", Word::Ldblquote},
    WordEntry{"line", Word::Line},
    WordEntry{"listoverridetable", Word::Skip},
    WordEntry{"listtable", Word::Skip},
    WordEntry{"lquote", Word::Lquote},
    WordEntry{"ltrmark", Word::Ltrmark},
    WordEntry{"mac", Word::Mac},
    WordEntry{"manager", Word::Skip},
    WordEntry{"nestcell", Word::Cell},
    WordEntry{"nestrow", Word::Row},
    WordEntry{"nonshppict", Word::Skip},
    WordEntry{"objdata", Word::Skip},
    WordEntry{"object", Word::Skip},
    WordEntry{"operator", Word::Skip},
    WordEntry{"panose", Word::Skip},
    WordEntry{"par", Word::Par},
    WordEntry{"pard", Word::Pard},
    WordEntry{"pc", Word::Pc},
    WordEntry{"pca", Word::Pca},
    WordEntry{"pgdsctbl", Word::Skip},
    WordEntry{"pict", Word::Skip},
    WordEntry{"plain", Word::Plain},
    WordEntry{"pn", Word::Skip},
    WordEntry{"pntxta", Word::Skip},
    WordEntry{"pntxtb", Word::Skip},
    WordEntry{"printim", Word::Skip},
    WordEntry{"private", Word::Skip},
    WordEntry{"qc", Word::AlignCentre},
    WordEntry{"qd", Word::AlignJustify},
    WordEntry{"qj", Word::AlignJustify},
    WordEntry{"ql", Word::AlignLeft},
    WordEntry{"qmspace", Word::Qmspace},
    WordEntry{"qr", Word::AlignRight},
    WordEntry{"rdblquote", Word::Rdblquote},
    WordEntry{"red", Word::Red},
    WordEntry{"revtbl", Word::Skip},
    WordEntry{"revtim", Word::Skip},
    WordEntry{"row", Word::Row},
    WordEntry{"rquote", Word::Rquote},
    WordEntry{"rsidtbl", Word::Skip},
    WordEntry{"rtlmark", Word::Rtlmark},
    WordEntry{"sect", Word::Sect},
    WordEntry{"shp", Word::Skip},
    WordEntry{"shpinst", Word::Skip},
    WordEntry{"shppict", Word::Skip},
    WordEntry{"shprslt", Word::Skip},
    WordEntry{"sp", Word::Skip},
    WordEntry{"strike", Word::Strike},
    WordEntry{"striked", Word::Strike},
    WordEntry{"stylesheet", Word::Skip},
    WordEntry{"subject", Word::Skip},
    WordEntry{"tab", Word::Tab},
    WordEntry{"tc", Word::Skip},
    WordEntry{"template", Word::Skip},
    WordEntry{"themedata", Word::Skip},
    WordEntry{"title", Word::Skip},
    WordEntry{"txe", Word::Skip},
    WordEntry{"u", Word::U},
    WordEntry{"uc", Word::Uc},
    WordEntry{"ul", Word::Underline},
    WordEntry{"uld", Word::Underline},
    WordEntry{"uldash", Word::Underline},
    WordEntry{"uldashd", Word::Underline},
    WordEntry{"uldashdd", Word::Underline},
    WordEntry{"uldb", Word::Underline},
    WordEntry{"ulhwave", Word::Underline},
    WordEntry{"ulldash", Word::Underline},
    WordEntry{"ulnone", Word::UnderlineNone},
    WordEntry{"ulth", Word::Underline},
    WordEntry{"ulthd", Word::Underline},
    WordEntry{"ulthdash", Word::Underline},
    WordEntry{"ulthdashd", Word::Underline},
    WordEntry{"ulthdashdd", Word::Underline},
    WordEntry{"ulthldash", Word::Underline},
    WordEntry{"ululdbwave", Word::Underline},
    WordEntry{"ulw", Word::Underline},
    WordEntry{"ulwave", Word::Underline},
    WordEntry{"userprops", Word::Skip},
    WordEntry{"v", Word::Hidden},
    WordEntry{"xe", Word::Skip},
    WordEntry{"xmlnstbl", Word::Skip},
    WordEntry{"zwj", Word::Zwj},
    WordEntry{"zwnj", Word::Zwnj},
};

constexpr bool wordsAreSorted()
{
    for (std::size_t i = 1; i < kWords.size(); ++i) {
        if (!(kWords[i - 1].name < kWords[i].name))
            return false;
    }
    return true;
}
static_assert(wordsAreSorted(), "kWords must be sorted by name for the binary search");

const WordEntry *findWord(std::string_view name)
{
    const auto it = std::lower_bound(kWords.begin(), kWords.end(), name,
                                     [](const WordEntry &entry, std::string_view key) {
                                         return entry.name < key;
                                     });
    return it != kWords.end() && it->name == name ? &*it : nullptr;
}

// The decoder names of the code pages a file may ask for; 0 stands for Windows-1252, read through
// our own table. Any other number reads as Windows-1252 too.
const char *codePageName(int codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 852: return "IBM852";
    case 866: return "IBM866";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

// A font's \fcharset as a code page; 0 means the document's.
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
    }
}

constexpr std::array<char16_t, 256> kWindows1252 = [] {
    constexpr char16_t high[32] = {
        u'\u20AC', 0x0081,    u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
        u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0x008D,    u'\u017D', 0x008F,
        0x0090,    u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
        u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0x009D,    u'\u017E', u'\u0178',
    };
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = char16_t(b);
    for (int b = 0; b < 32; ++b)
        table[0x80 + b] = high[b];
    return table;
}();

struct CharProps
{
    int font = -1; // -1: the \deff font
    int halfPoints = 0; // 0: the document's default size
    int foreground = -1; // colour table index; -1: automatic
    int background = -1;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;

    bool operator==(const CharProps &) const = default;
};

enum class Destination : quint8 { Text, FontTable, ColourTable };

struct State
{
    CharProps chars;
    Qt::Alignment alignment = Qt::AlignLeft;
    int uc = 1;
    Destination destination = Destination::Text;
};

struct FontEntry
{
    QString name;
    int codePage = 0; // 0: the document's
};

class Reader
{
public:
    Reader(ParagraphSlices::Inserter &out, const QByteArray &data)
        : m_out(out), m_cursor(out.cursor()),
          m_data(reinterpret_cast<const unsigned char *>(data.constData())),
          m_size(data.size())
    {
        m_stack.reserve(64);
        m_stack.emplace_back();
    }

    // Reads on from where the last call stopped until the deadline passes; true at the end.
    bool run(const QDeadlineTimer &deadline);

private:
    State &top() { return m_stack.back(); }

    // Tokens
    qsizetype control(qsizetype at);
    qsizetype skipControl(qsizetype at);
    qsizetype textBytes(qsizetype at);
    void openGroup();
    void closeGroup();
    void enterSkip(bool popsState);
    void handleWord(Word word, bool hasParameter, int parameter);
    void handleSymbol(unsigned char symbol);

    // Text
    void deliverByte(unsigned char byte);
    void deliverUnit(char16_t unit);
    void deliverString(QStringView text);
    void flushBytes();
    int currentCodePage();
    QStringDecoder *decoderFor(int codePage);
    void prepareRun();
    void appendUnit(char16_t unit);
    void flushRun();
    void paragraphEnd();
    void finish();
    const QTextCharFormat &formatFor(const CharProps &props);

    // Tables
    void commitFont();
    void commitColour();

    ParagraphSlices::Inserter &m_out;
    QTextCursor &m_cursor; // the one cursor that builds the document, always at its end
    const unsigned char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;

    std::vector<State> m_stack;
    bool m_groupStart = false;
    bool m_done = false;

    bool m_skipping = false;
    bool m_skipPopsState = false;
    qint64 m_skipNesting = 0;
    int m_ucSkip = 0;

    int m_documentCodePage = 0;
    int m_defaultFont = 0; // \deff0 unless the file says otherwise
    QHash<int, FontEntry> m_fonts;
    QList<QColor> m_colours;
    int m_cachedCodePageFont = INT_MIN;
    int m_cachedCodePage = 0;
    std::vector<std::pair<int, std::unique_ptr<QStringDecoder>>> m_decoders;

    // The font table entry being read.
    bool m_fontOpen = false;
    std::size_t m_fontGroupDepth = 0;
    int m_fontNumber = 0;
    FontEntry m_font;
    int m_fontCharsetCodePage = 0;
    int m_fontCpg = 0;

    // The colour table entry being read.
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colourGiven = false;

    // Bytes of a code page other than 1252, decoded together so that multi-byte characters hold.
    QByteArray m_pendingBytes;
    int m_pendingCodePage = 0;

    // Output: one run of characters of one format, not yet inserted.
    QString m_run;
    CharProps m_runProps;
    std::array<std::pair<CharProps, QTextCharFormat>, kFormatCache> m_formats;
    int m_formatCount = 0;
    int m_formatNext = 0;
    char16_t m_highSurrogate = 0;
    bool m_pendingBreak = false;
    bool m_pendingCell = false;
    Qt::Alignment m_blockAlignment = Qt::AlignLeft;
};

bool Reader::run(const QDeadlineTimer &deadline)
{
    const unsigned char *const d = m_data;
    const qsizetype n = m_size;
    qsizetype i = m_pos;
    const qsizetype least = i + kMinStep;
    qsizetype checked = i;
    int tokens = 0;
    while (i < n && !m_done) {
        if (i - checked >= kCheckBytes || ++tokens >= 256) {
            checked = i;
            tokens = 0;
            if (i >= least && deadline.hasExpired())
                break;
        }
        const unsigned char c = d[i];
        if (m_skipping) {
            switch (c) {
            case '{':
                ++m_skipNesting;
                ++i;
                break;
            case '}':
                ++i;
                if (m_skipNesting > 0) {
                    --m_skipNesting;
                } else {
                    m_skipping = false;
                    if (m_skipPopsState)
                        closeGroup();
                }
                break;
            case '\\':
                i = skipControl(i);
                break;
            default: {
                ++i;
                const qsizetype stop = std::min(n, i + kMaxRun);
                while (i < stop && d[i] != '{' && d[i] != '}' && d[i] != '\\')
                    ++i;
                break;
            }
            }
            continue;
        }
        switch (c) {
        case '{':
            flushBytes();
            m_ucSkip = 0;
            openGroup();
            ++i;
            break;
        case '}':
            flushBytes();
            m_ucSkip = 0;
            m_groupStart = false;
            closeGroup();
            ++i;
            break;
        case '\\':
            i = control(i);
            break;
        case '\r':
        case '\n':
            ++i;
            break;
        default:
            m_groupStart = false;
            i = textBytes(i);
            break;
        }
    }
    m_pos = i;
    if (i < n && !m_done) {
        // What was read so far shows; the paragraph mark still owed waits for more text.
        flushRun();
        return false;
    }
    finish();
    return true;
}

void Reader::openGroup()
{
    if (int(m_stack.size()) > kMaxDepth) {
        enterSkip(false);
        return;
    }
    m_stack.push_back(m_stack.back());
    m_groupStart = true;
}

void Reader::closeGroup()
{
    // A font entry without its ";" ends with the group that opened it.
    if (m_fontOpen && m_stack.size() <= m_fontGroupDepth)
        commitFont();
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
    m_skipNesting = 0;
    m_groupStart = false;
}

// Reads a control word's name and parameter at `at` (the backslash); returns the index after it.
struct ControlWord
{
    char name[kMaxWordLength + 1];
    int length = 0;
    bool hasParameter = false;
    qint64 parameter = 0;
    qsizetype end = 0;
};

ControlWord readWord(const unsigned char *d, qsizetype n, qsizetype at)
{
    ControlWord word;
    qsizetype i = at + 1;
    while (i < n && ((d[i] >= 'a' && d[i] <= 'z') || (d[i] >= 'A' && d[i] <= 'Z'))) {
        if (word.length < kMaxWordLength)
            word.name[word.length] = char(d[i]);
        ++word.length;
        ++i;
    }
    if (word.length > kMaxWordLength)
        word.length = kMaxWordLength + 1; // too long to be a known word
    bool negative = false;
    if (i + 1 < n && d[i] == '-' && d[i + 1] >= '0' && d[i + 1] <= '9') {
        negative = true;
        ++i;
    }
    if (i < n && d[i] >= '0' && d[i] <= '9') {
        word.hasParameter = true;
        qint64 value = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9') {
            if (value < kParameterCap)
                value = value * 10 + (d[i] - '0');
            ++i;
        }
        word.parameter = negative ? -value : value;
    }
    if (i < n && d[i] == ' ')
        ++i;
    word.end = i;
    return word;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

qsizetype Reader::skipControl(qsizetype at)
{
    const qsizetype n = m_size;
    if (at + 1 >= n)
        return n;
    const unsigned char c = m_data[at + 1];
    if (!isLetter(c))
        return at + 2; // \{ \} \\ \' and the rest: the hex digits that follow are plain bytes
    const ControlWord word = readWord(m_data, n, at);
    if (word.length == 3 && std::memcmp(word.name, "bin", 3) == 0 && word.parameter > 0)
        return word.parameter >= n - word.end ? n : word.end + qsizetype(word.parameter);
    return word.end;
}

qsizetype Reader::control(qsizetype at)
{
    const unsigned char *const d = m_data;
    const qsizetype n = m_size;
    if (at + 1 >= n)
        return n; // a lone backslash at the end
    const unsigned char c = d[at + 1];
    const bool groupStart = m_groupStart;
    m_groupStart = false;

    if (c == '\'') {
        qsizetype i = at + 2;
        int value = 0;
        int digits = 0;
        while (digits < 2 && i < n) {
            const int h = hexValue(d[i]);
            if (h < 0)
                break;
            value = value * 16 + h;
            ++digits;
            ++i;
        }
        if (m_ucSkip > 0) {
            --m_ucSkip;
            return i;
        }
        if (digits == 2)
            deliverByte((unsigned char)value);
        return i;
    }

    flushBytes();

    if (!isLetter(c)) {
        if (m_ucSkip > 0) {
            --m_ucSkip;
            return at + 2;
        }
        if (c == '*') {
            if (groupStart && m_stack.size() > 2)
                enterSkip(true);
            return at + 2;
        }
        handleSymbol(c);
        return at + 2;
    }

    const ControlWord word = readWord(d, n, at);
    if (word.length > kMaxWordLength) {
        if (m_ucSkip > 0)
            --m_ucSkip;
        return word.end;
    }
    const std::string_view name(word.name, std::size_t(word.length));
    const WordEntry *entry = findWord(name);
    qsizetype end = word.end;
    if (entry && entry->word == Word::Bin) {
        if (word.parameter > 0)
            end = word.parameter >= n - end ? n : end + qsizetype(word.parameter);
        if (m_ucSkip > 0)
            --m_ucSkip;
        return end;
    }
    if (m_ucSkip > 0) {
        --m_ucSkip;
        return end;
    }
    if (!entry)
        return end;
    if (entry->word == Word::Skip) {
        // A destination that is not shown; only where it opens a group, as destinations do.
        if (groupStart && m_stack.size() > 2)
            enterSkip(true);
        return end;
    }
    const int parameter = int(std::clamp<qint64>(word.parameter, INT_MIN / 2, INT_MAX / 2));
    handleWord(entry->word, word.hasParameter, parameter);
    return end;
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

void Reader::handleWord(Word word, bool hasParameter, int parameter)
{
    State &state = top();
    CharProps &chars = state.chars;
    const bool on = !hasParameter || parameter != 0;
    switch (word) {
    case Word::Skip:
    case Word::Bin:
        break;
    case Word::Fonttbl:
        state.destination = Destination::FontTable;
        m_fontOpen = false;
        break;
    case Word::Colortbl:
        state.destination = Destination::ColourTable;
        m_colours.clear();
        m_red = m_green = m_blue = 0;
        m_colourGiven = false;
        m_formatCount = 0;
        m_formatNext = 0;
        break;
    case Word::Fldrslt:
        state.destination = Destination::Text;
        break;
    case Word::Plain: {
        const CharProps reset;
        chars = reset;
        break;
    }
    case Word::Pard:
        state.alignment = Qt::AlignLeft;
        break;
    case Word::Par:
    case Word::Sect:
    case Word::Row:
        paragraphEnd();
        break;
    case Word::Cell:
        if (state.destination == Destination::Text)
            m_pendingCell = true;
        break;
    case Word::Line:
        deliverUnit(QChar::LineSeparator);
        break;
    case Word::Tab:
        deliverUnit(u'\t');
        break;
    case Word::Bold:
        chars.bold = on;
        break;
    case Word::Italic:
        chars.italic = on;
        break;
    case Word::Underline:
        chars.underline = on;
        break;
    case Word::UnderlineNone:
        chars.underline = false;
        break;
    case Word::Strike:
        chars.strike = on;
        break;
    case Word::Hidden:
        chars.hidden = on;
        break;
    case Word::Font:
        if (state.destination == Destination::FontTable) {
            if (m_fontOpen)
                commitFont();
            m_fontOpen = true;
            m_fontGroupDepth = m_stack.size();
            m_fontNumber = parameter;
            m_font = FontEntry();
            m_fontCharsetCodePage = 0;
            m_fontCpg = 0;
        } else {
            chars.font = hasParameter ? std::max(parameter, 0) : 0;
        }
        break;
    case Word::FontSize:
        chars.halfPoints = !hasParameter ? 24 : parameter <= 0 ? 0 : std::min(parameter, kMaxHalfPoints);
        break;
    case Word::Foreground:
        chars.foreground = hasParameter ? std::max(parameter, 0) : 0;
        break;
    case Word::Background:
        chars.background = hasParameter ? std::max(parameter, 0) : 0;
        break;
    case Word::AlignLeft:
        state.alignment = Qt::AlignLeft;
        break;
    case Word::AlignCentre:
        state.alignment = Qt::AlignHCenter;
        break;
    case Word::AlignRight:
        state.alignment = Qt::AlignRight;
        break;
    case Word::AlignJustify:
        state.alignment = Qt::AlignJustify;
        break;
    case Word::Uc:
        state.uc = std::clamp(hasParameter ? parameter : 1, 0, 255);
        break;
    case Word::U: {
        int code = parameter;
        if (code < 0)
            code += 65536;
        deliverUnit(code >= 0 && code <= 0xFFFF ? char16_t(code) : char16_t(QChar::ReplacementCharacter));
        m_ucSkip = state.uc;
        break;
    }
    case Word::Ansi:
        m_documentCodePage = 0;
        m_cachedCodePageFont = INT_MIN;
        break;
    case Word::Mac:
        m_documentCodePage = 10000;
        m_cachedCodePageFont = INT_MIN;
        break;
    case Word::Pc:
        m_documentCodePage = 437;
        m_cachedCodePageFont = INT_MIN;
        break;
    case Word::Pca:
        m_documentCodePage = 850;
        m_cachedCodePageFont = INT_MIN;
        break;
    case Word::Ansicpg:
        m_documentCodePage = codePageName(parameter) ? parameter : 0;
        m_cachedCodePageFont = INT_MIN;
        break;
    case Word::Deff:
        m_defaultFont = parameter;
        m_cachedCodePageFont = INT_MIN;
        break;
    case Word::Fcharset:
        if (state.destination == Destination::FontTable && m_fontOpen)
            m_fontCharsetCodePage = codePageOfCharset(parameter);
        break;
    case Word::Cpg:
        if (state.destination == Destination::FontTable && m_fontOpen)
            m_fontCpg = codePageName(parameter) ? parameter : 0;
        break;
    case Word::Red:
    case Word::Green:
    case Word::Blue:
        if (state.destination == Destination::ColourTable) {
            const int value = std::clamp(parameter, 0, 255);
            (word == Word::Red ? m_red : word == Word::Green ? m_green : m_blue) = value;
            m_colourGiven = true;
        }
        break;
    case Word::Emdash:
        deliverUnit(u'\u2014');
        break;
    case Word::Endash:
        deliverUnit(u'\u2013');
        break;
    case Word::Bullet:
        deliverUnit(u'\u2022');
        break;
    case Word::Lquote:
        deliverUnit(u'\u2018');
        break;
    case Word::Rquote:
        deliverUnit(u'\u2019');
        break;
    case Word::Ldblquote:
        deliverUnit(u'\u201C');
        break;
    case Word::Rdblquote:
        deliverUnit(u'\u201D');
        break;
    case Word::Emspace:
        deliverUnit(u'\u2003');
        break;
    case Word::Enspace:
        deliverUnit(u'\u2002');
        break;
    case Word::Qmspace:
        deliverUnit(u'\u2005');
        break;
    case Word::Zwj:
        deliverUnit(u'\u200D');
        break;
    case Word::Zwnj:
        deliverUnit(u'\u200C');
        break;
    case Word::Ltrmark:
        deliverUnit(u'\u200E');
        break;
    case Word::Rtlmark:
        deliverUnit(u'\u200F');
        break;
    }
}

// Plain bytes from `at` up to the next brace, backslash or line end.
qsizetype Reader::textBytes(qsizetype at)
{
    const unsigned char *const d = m_data;
    const qsizetype n = m_size;
    qsizetype end = at;
    const qsizetype stop = std::min(n, at + kMaxRun);
    while (end < stop && d[end] != '\\' && d[end] != '{' && d[end] != '}' && d[end] != '\r'
           && d[end] != '\n')
        ++end;

    qsizetype i = at;
    if (m_ucSkip > 0) {
        const qsizetype skipped = std::min<qsizetype>(m_ucSkip, end - i);
        m_ucSkip -= int(skipped);
        i += skipped;
    }
    if (i == end)
        return end;

    const State &state = top();
    if (state.destination != Destination::Text || state.chars.hidden || currentCodePage() != 0) {
        for (; i < end; ++i)
            deliverByte(d[i]);
        return end;
    }

    // The common case: Windows-1252 text shown as it is.
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(QChar::ReplacementCharacter);
    }
    prepareRun();
    const qsizetype oldSize = m_run.size();
    m_run.resize(oldSize + (end - i));
    char16_t *out = reinterpret_cast<char16_t *>(m_run.data()) + oldSize;
    char16_t *const begin = out;
    for (; i < end; ++i) {
        const unsigned char b = d[i];
        if (b >= 0x20)
            *out++ = kWindows1252[b];
        else if (b == '\t')
            *out++ = u'\t';
    }
    m_run.resize(oldSize + (out - begin));
    // A long run goes into the document as it is read, so that a slice's work stays bounded.
    if (m_run.size() >= kMaxRun)
        flushRun();
    return end;
}

int Reader::currentCodePage()
{
    const int font = top().chars.font >= 0 ? top().chars.font : m_defaultFont;
    if (font != m_cachedCodePageFont) {
        m_cachedCodePageFont = font;
        const auto it = m_fonts.constFind(font);
        m_cachedCodePage = it != m_fonts.constEnd() && it->codePage != 0 ? it->codePage
                                                                         : m_documentCodePage;
    }
    return m_cachedCodePage;
}

QStringDecoder *Reader::decoderFor(int codePage)
{
    for (auto &[page, decoder] : m_decoders) {
        if (page == codePage)
            return decoder.get();
    }
    const char *name = codePageName(codePage);
    auto decoder = std::make_unique<QStringDecoder>(name ? name : "windows-1252");
    QStringDecoder *result = decoder->isValid() ? decoder.get() : nullptr;
    m_decoders.emplace_back(codePage, std::move(decoder));
    return result;
}

void Reader::deliverByte(unsigned char byte)
{
    State &state = top();
    int codePage = 0;
    switch (state.destination) {
    case Destination::ColourTable:
        if (byte == ';')
            commitColour();
        return;
    case Destination::FontTable:
        if (byte == ';') {
            flushBytes();
            if (m_fontOpen)
                commitFont();
            return;
        }
        if (!m_fontOpen)
            return;
        codePage = m_fontCpg ? m_fontCpg : m_fontCharsetCodePage ? m_fontCharsetCodePage : m_documentCodePage;
        break;
    case Destination::Text:
        if (state.chars.hidden)
            return;
        codePage = currentCodePage();
        break;
    }
    if (codePage == 0) {
        deliverUnit(kWindows1252[byte]);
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
    QStringDecoder *decoder = decoderFor(m_pendingCodePage);
    if (!decoder) {
        for (const char byte : bytes)
            deliverUnit(kWindows1252[(unsigned char)byte]);
        return;
    }
    const QString text = decoder->decode(bytes);
    decoder->resetState();
    deliverString(text);
}

void Reader::deliverString(QStringView text)
{
    for (const QChar ch : text)
        deliverUnit(ch.unicode());
}

void Reader::deliverUnit(char16_t unit)
{
    State &state = top();
    if (state.destination == Destination::FontTable) {
        if (m_fontOpen && m_font.name.size() < kMaxFontName && unit >= 0x20)
            m_font.name.append(QChar(unit));
        return;
    }
    if (state.destination != Destination::Text || state.chars.hidden)
        return;

    if (QChar::isHighSurrogate(unit)) {
        if (m_highSurrogate)
            appendUnit(QChar::ReplacementCharacter);
        m_highSurrogate = unit;
        return;
    }
    if (QChar::isLowSurrogate(unit)) {
        if (m_highSurrogate) {
            appendUnit(m_highSurrogate);
            m_run.append(QChar(unit));
            m_highSurrogate = 0;
        } else {
            appendUnit(QChar::ReplacementCharacter);
        }
        return;
    }
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(QChar::ReplacementCharacter);
    }
    // Characters that a document reads as structure, not text, are not taken from a file.
    if (unit < 0x20 && unit != u'\t')
        return;
    if (unit == QChar::ParagraphSeparator)
        unit = QChar::LineSeparator;
    else if ((unit >= 0xFDD0 && unit <= 0xFDEF) || unit == QChar::ObjectReplacementCharacter
             || unit >= 0xFFFE)
        unit = QChar::ReplacementCharacter;
    appendUnit(unit);
}

// Before text is added: the paragraph mark and cell gap still owed, and the run's format.
void Reader::prepareRun()
{
    if (m_pendingBreak) {
        m_run.append(QLatin1Char('\n'));
        m_pendingBreak = false;
    }
    if (!(top().chars == m_runProps)) {
        flushRun();
        m_runProps = top().chars;
    }
    if (m_pendingCell) {
        m_run.append(QLatin1Char('\t'));
        m_pendingCell = false;
    }
}

void Reader::appendUnit(char16_t unit)
{
    prepareRun();
    m_run.append(QChar(unit));
}

const QTextCharFormat &Reader::formatFor(const CharProps &props)
{
    for (int i = 0; i < m_formatCount; ++i) {
        if (m_formats[i].first == props)
            return m_formats[i].second;
    }
    QTextCharFormat format;
    const auto font = m_fonts.constFind(props.font >= 0 ? props.font : m_defaultFont);
    if (font != m_fonts.constEnd() && !font->name.isEmpty())
        format.setFontFamilies(QStringList{font->name});
    if (props.halfPoints > 0)
        format.setFontPointSize(props.halfPoints / 2.0);
    if (props.foreground >= 0 && props.foreground < m_colours.size()
        && m_colours.at(props.foreground).isValid())
        format.setForeground(m_colours.at(props.foreground));
    if (props.background >= 0 && props.background < m_colours.size()
        && m_colours.at(props.background).isValid())
        format.setBackground(m_colours.at(props.background));
    if (props.bold)
        format.setFontWeight(QFont::Bold);
    if (props.italic)
        format.setFontItalic(true);
    if (props.underline)
        format.setFontUnderline(true);
    if (props.strike)
        format.setFontStrikeOut(true);
    // Logs alternate between a few formats: keep the last few built, replacing the oldest.
    int index = m_formatCount;
    if (m_formatCount < kFormatCache) {
        ++m_formatCount;
    } else {
        index = m_formatNext;
        m_formatNext = (m_formatNext + 1) % kFormatCache;
    }
    m_formats[index] = {props, format};
    return m_formats[index].second;
}

void Reader::flushRun()
{
    if (m_run.isEmpty())
        return;
    m_out.insert(m_run, formatFor(m_runProps));
    m_run.resize(0);
}

void Reader::paragraphEnd()
{
    if (top().destination != Destination::Text)
        return;
    m_pendingCell = false;
    flushBytes();
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(QChar::ReplacementCharacter);
    }
    if (m_pendingBreak)
        m_run.append(QLatin1Char('\n'));
    const Qt::Alignment alignment = top().alignment;
    if (alignment != m_blockAlignment) {
        // New blocks take the format of the block before them, so only a change is written.
        flushRun();
        QTextBlockFormat format;
        format.setAlignment(alignment);
        m_cursor.mergeBlockFormat(format);
        m_blockAlignment = alignment;
    }
    m_pendingBreak = true;
}

void Reader::finish()
{
    flushBytes();
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(QChar::ReplacementCharacter);
    }
    if (!m_pendingBreak) {
        // The last paragraph has no mark of its own; it keeps the alignment in force at the end.
        const Qt::Alignment alignment = top().alignment;
        if (alignment != m_blockAlignment) {
            flushRun();
            QTextBlockFormat format;
            format.setAlignment(alignment);
            m_cursor.mergeBlockFormat(format);
        }
    }
    flushRun();
}

void Reader::commitFont()
{
    flushBytes();
    m_fontOpen = false;
    if (m_fonts.size() >= kMaxFonts && !m_fonts.contains(m_fontNumber))
        return;
    m_font.name = m_font.name.trimmed();
    m_font.codePage = m_fontCpg ? m_fontCpg : m_fontCharsetCodePage;
    m_fonts.insert(m_fontNumber, m_font);
    m_cachedCodePageFont = INT_MIN;
    m_formatCount = 0;
    m_formatNext = 0;
}

void Reader::commitColour()
{
    if (m_colours.size() < kMaxColours)
        m_colours.append(m_colourGiven ? QColor(m_red, m_green, m_blue) : QColor());
    m_red = m_green = m_blue = 0;
    m_colourGiven = false;
    m_formatCount = 0;
    m_formatNext = 0;
}

// Plain text by its byte-order mark: UTF-8, UTF-16 LE or BE; without one, UTF-8 when it is valid
// UTF-8 and Windows-1252 otherwise.
QString decodeBytes(const QByteArray &data)
{
    // Stateless: a file cut off inside a character ends in a replacement character.
    const auto decode = [&data](QStringDecoder::Encoding encoding, qsizetype mark) -> QString {
        // The decoder must outlive the conversion: decode() only describes the work to do.
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(data).sliced(mark));
    };
    if (data.startsWith("\xEF\xBB\xBF"))
        return decode(QStringDecoder::Utf8, 3);
    if (data.startsWith("\xFF\xFE"))
        return decode(QStringDecoder::Utf16LE, 2);
    if (data.startsWith("\xFE\xFF"))
        return decode(QStringDecoder::Utf16BE, 2);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        text = Windows1252::toUnicode(data);
    return text;
}

// The text of a plain-text file as the page takes it: one "\n" per line end, no control characters.
QString decodePlainText(const QByteArray &data)
{
    QString text = decodeBytes(data);
    // One line break is one new block: CR LF counts once, and so does a lone CR.
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    // As on the RTF path: control characters other than tab and line end are not taken from a
    // file, and characters that a document reads as structure show as the replacement character.
    qsizetype out = 0;
    QChar *units = text.data();
    for (qsizetype in = 0; in < text.size(); ++in) {
        char16_t unit = units[in].unicode();
        if ((unit < 0x20 && unit != u'\t' && unit != u'\n') || (unit >= 0x7F && unit <= 0x9F))
            continue;
        if (unit == QChar::ParagraphSeparator)
            unit = QChar::LineSeparator;
        else if ((unit >= 0xFDD0 && unit <= 0xFDEF) || unit == QChar::ObjectReplacementCharacter
                 || unit >= 0xFFFE)
            unit = QChar::ReplacementCharacter;
        units[out++] = QChar(unit);
    }
    text.truncate(out);
    return text;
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
    QString plain;
    qsizetype plainDone = 0;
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
        if (d->plainDone == 0 && d->plain.isEmpty())
            d->plain = decodePlainText(std::exchange(d->data, QByteArray()));
        const qsizetype least = d->plainDone + kMinStep;
        while (d->plainDone < d->plain.size() && (d->plainDone < least || !deadline.hasExpired())) {
            const qsizetype piece = std::min(d->plain.size() - d->plainDone, kMinStep);
            d->out.insert(d->plain.sliced(d->plainDone, piece), QTextCharFormat());
            d->plainDone += piece;
        }
        d->done = d->plainDone >= d->plain.size();
    }
    cursor.endEditBlock();
    if (d->done) {
        d->reader.reset();
        d->data = QByteArray();
        d->plain = QString();
        d->document->setUndoRedoEnabled(d->undo);
    }
    return d->done;
}

Format load(QTextDocument *document, const QByteArray &data)
{
    Loader loader(document, data);
    loader.step(QDeadlineTimer(QDeadlineTimer::Forever));
    return loader.format();
}

} // namespace RtfReader
