/*
 * Turns RTF bytes into tokens for a reader and finds the end of groups the reader does not want.
 * Two paths move the same read position: next() hands out one token per call and passes
 * backslashes to control(), while skip() steps through an unwanted group and passes them to
 * skipControl(). Both paths parse control words with readWord(), so they agree on where a word,
 * its parameter and \bin's data end. next() and skip() read the byte at the position unchecked, so
 * the caller must test atEnd() before each call. startSkip() must come before the first skip() of
 * a group, because it resets the nesting count.
 */
#include "rtftokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// Longest name that is stored. It must be at least the length of the longest name in kWords, or
// that entry could never be found.
constexpr int kMaxWordLength = 32;
// Digits stop counting once the value has reached this. The last digit accepted may still carry
// the value past it, but it stays below ten times the cap, far from overflowing a qint64.
constexpr qint64 kParameterCap = qint64(1) << 40;

// Pairs a name as spelled in the file with its meaning. Several names may share one meaning: "cb",
// "chcbpat" and "highlight" are all read as Background.
struct WordEntry
{
    std::string_view name;
    RtfWord word;
};

// Sorted by name (checked at compile time).
constexpr std::array kWords = {
    WordEntry{"aftncn", RtfWord::Skip},
    WordEntry{"aftnsep", RtfWord::Skip},
    WordEntry{"aftnsepc", RtfWord::Skip},
    WordEntry{"annotation", RtfWord::Skip},
    WordEntry{"ansi", RtfWord::Ansi},
    WordEntry{"ansicpg", RtfWord::Ansicpg},
    WordEntry{"atnauthor", RtfWord::Skip},
    WordEntry{"atndate", RtfWord::Skip},
    WordEntry{"atnid", RtfWord::Skip},
    WordEntry{"atnparent", RtfWord::Skip},
    WordEntry{"atnref", RtfWord::Skip},
    WordEntry{"atrfend", RtfWord::Skip},
    WordEntry{"atrfstart", RtfWord::Skip},
    WordEntry{"author", RtfWord::Skip},
    WordEntry{"b", RtfWord::Bold},
    WordEntry{"bin", RtfWord::Bin},
    WordEntry{"bkmkend", RtfWord::Skip},
    WordEntry{"bkmkstart", RtfWord::Skip},
    WordEntry{"blipuid", RtfWord::Skip},
    WordEntry{"blue", RtfWord::Blue},
    WordEntry{"bullet", RtfWord::Bullet},
    WordEntry{"buptim", RtfWord::Skip},
    WordEntry{"cb", RtfWord::Background},
    WordEntry{"cell", RtfWord::Cell},
    WordEntry{"cf", RtfWord::Foreground},
    WordEntry{"chcbpat", RtfWord::Background},
    WordEntry{"colorschememapping", RtfWord::Skip},
    WordEntry{"colortbl", RtfWord::Colortbl},
    WordEntry{"comment", RtfWord::Skip},
    WordEntry{"company", RtfWord::Skip},
    WordEntry{"cpg", RtfWord::Cpg},
    WordEntry{"creatim", RtfWord::Skip},
    WordEntry{"datafield", RtfWord::Skip},
    WordEntry{"datastore", RtfWord::Skip},
    WordEntry{"deff", RtfWord::Deff},
    WordEntry{"do", RtfWord::Skip},
    WordEntry{"doccomm", RtfWord::Skip},
    WordEntry{"docvar", RtfWord::Skip},
    WordEntry{"emdash", RtfWord::Emdash},
    WordEntry{"emspace", RtfWord::Emspace},
    WordEntry{"endash", RtfWord::Endash},
    WordEntry{"enspace", RtfWord::Enspace},
    WordEntry{"f", RtfWord::Font},
    WordEntry{"falt", RtfWord::Skip},
    WordEntry{"fchars", RtfWord::Skip},
    WordEntry{"fcharset", RtfWord::Fcharset},
    WordEntry{"field", RtfWord::Field},
    WordEntry{"filetbl", RtfWord::Skip},
    WordEntry{"fldinst", RtfWord::Fldinst},
    WordEntry{"fldrslt", RtfWord::Fldrslt},
    WordEntry{"fname", RtfWord::Skip},
    WordEntry{"fonttbl", RtfWord::Fonttbl},
    WordEntry{"footer", RtfWord::Skip},
    WordEntry{"footerf", RtfWord::Skip},
    WordEntry{"footerl", RtfWord::Skip},
    WordEntry{"footerr", RtfWord::Skip},
    WordEntry{"footnote", RtfWord::Skip},
    WordEntry{"formfield", RtfWord::Skip},
    WordEntry{"fs", RtfWord::FontSize},
    WordEntry{"ftncn", RtfWord::Skip},
    WordEntry{"ftnsep", RtfWord::Skip},
    WordEntry{"ftnsepc", RtfWord::Skip},
    WordEntry{"generator", RtfWord::Skip},
    WordEntry{"green", RtfWord::Green},
    WordEntry{"header", RtfWord::Skip},
    WordEntry{"headerf", RtfWord::Skip},
    WordEntry{"headerl", RtfWord::Skip},
    WordEntry{"headerr", RtfWord::Skip},
    WordEntry{"highlight", RtfWord::Background},
    WordEntry{"hlinkbase", RtfWord::Skip},
    WordEntry{"i", RtfWord::Italic},
    WordEntry{"ilvl", RtfWord::Ilvl},
    WordEntry{"info", RtfWord::Skip},
    WordEntry{"keywords", RtfWord::Skip},
    WordEntry{"latentstyles", RtfWord::Skip},
    WordEntry{"lchars", RtfWord::Skip},
    WordEntry{"ldblquote", RtfWord::Ldblquote},
    WordEntry{"levelfollow", RtfWord::LevelFollow},
    WordEntry{"levelnfc", RtfWord::LevelNfc},
    WordEntry{"levelnfcn", RtfWord::LevelNfc},
    WordEntry{"levelnumbers", RtfWord::Skip},
    WordEntry{"levelstartat", RtfWord::LevelStartAt},
    WordEntry{"leveltext", RtfWord::LevelText},
    WordEntry{"lfolevel", RtfWord::Skip},
    WordEntry{"line", RtfWord::Line},
    WordEntry{"list", RtfWord::List},
    WordEntry{"listid", RtfWord::ListId},
    WordEntry{"listlevel", RtfWord::ListLevel},
    WordEntry{"listname", RtfWord::Skip},
    WordEntry{"listoverride", RtfWord::ListOverride},
    WordEntry{"listoverridetable", RtfWord::ListOverrideTable},
    WordEntry{"listpicture", RtfWord::Skip},
    WordEntry{"listtable", RtfWord::ListTable},
    WordEntry{"listtext", RtfWord::ListText},
    WordEntry{"lquote", RtfWord::Lquote},
    WordEntry{"ls", RtfWord::Ls},
    WordEntry{"ltrmark", RtfWord::Ltrmark},
    WordEntry{"mac", RtfWord::Mac},
    WordEntry{"manager", RtfWord::Skip},
    WordEntry{"nestcell", RtfWord::Cell},
    WordEntry{"nestrow", RtfWord::Row},
    WordEntry{"nonesttables", RtfWord::Skip},
    WordEntry{"nonshppict", RtfWord::Skip},
    WordEntry{"objdata", RtfWord::Skip},
    WordEntry{"object", RtfWord::Skip},
    WordEntry{"operator", RtfWord::Skip},
    WordEntry{"panose", RtfWord::Skip},
    WordEntry{"par", RtfWord::Par},
    WordEntry{"pard", RtfWord::Pard},
    WordEntry{"pc", RtfWord::Pc},
    WordEntry{"pca", RtfWord::Pca},
    WordEntry{"pgdsctbl", RtfWord::Skip},
    WordEntry{"pict", RtfWord::Skip},
    WordEntry{"plain", RtfWord::Plain},
    WordEntry{"pn", RtfWord::Skip},
    WordEntry{"pntext", RtfWord::ListText},
    WordEntry{"pntxta", RtfWord::Skip},
    WordEntry{"pntxtb", RtfWord::Skip},
    WordEntry{"printim", RtfWord::Skip},
    WordEntry{"private", RtfWord::Skip},
    WordEntry{"qc", RtfWord::AlignCentre},
    WordEntry{"qd", RtfWord::AlignJustify},
    WordEntry{"qj", RtfWord::AlignJustify},
    WordEntry{"ql", RtfWord::AlignLeft},
    WordEntry{"qmspace", RtfWord::Qmspace},
    WordEntry{"qr", RtfWord::AlignRight},
    WordEntry{"rdblquote", RtfWord::Rdblquote},
    WordEntry{"red", RtfWord::Red},
    WordEntry{"revtbl", RtfWord::Skip},
    WordEntry{"revtim", RtfWord::Skip},
    WordEntry{"row", RtfWord::Row},
    WordEntry{"rquote", RtfWord::Rquote},
    WordEntry{"rsidtbl", RtfWord::Skip},
    WordEntry{"rtlmark", RtfWord::Rtlmark},
    WordEntry{"sect", RtfWord::Sect},
    WordEntry{"shp", RtfWord::Skip},
    WordEntry{"shpinst", RtfWord::Skip},
    WordEntry{"shppict", RtfWord::Skip},
    WordEntry{"shprslt", RtfWord::Skip},
    WordEntry{"sp", RtfWord::Skip},
    WordEntry{"strike", RtfWord::Strike},
    WordEntry{"striked", RtfWord::Strike},
    WordEntry{"stylesheet", RtfWord::Skip},
    WordEntry{"subject", RtfWord::Skip},
    WordEntry{"tab", RtfWord::Tab},
    WordEntry{"tc", RtfWord::Skip},
    WordEntry{"template", RtfWord::Skip},
    WordEntry{"themedata", RtfWord::Skip},
    WordEntry{"title", RtfWord::Skip},
    WordEntry{"txe", RtfWord::Skip},
    WordEntry{"u", RtfWord::U},
    WordEntry{"uc", RtfWord::Uc},
    WordEntry{"ul", RtfWord::Underline},
    WordEntry{"uld", RtfWord::Underline},
    WordEntry{"uldash", RtfWord::Underline},
    WordEntry{"uldashd", RtfWord::Underline},
    WordEntry{"uldashdd", RtfWord::Underline},
    WordEntry{"uldb", RtfWord::Underline},
    WordEntry{"ulhwave", RtfWord::Underline},
    WordEntry{"ulldash", RtfWord::Underline},
    WordEntry{"ulnone", RtfWord::UnderlineNone},
    WordEntry{"ulth", RtfWord::Underline},
    WordEntry{"ulthd", RtfWord::Underline},
    WordEntry{"ulthdash", RtfWord::Underline},
    WordEntry{"ulthdashd", RtfWord::Underline},
    WordEntry{"ulthdashdd", RtfWord::Underline},
    WordEntry{"ulthldash", RtfWord::Underline},
    WordEntry{"ululdbwave", RtfWord::Underline},
    WordEntry{"ulw", RtfWord::Underline},
    WordEntry{"ulwave", RtfWord::Underline},
    WordEntry{"userprops", RtfWord::Skip},
    WordEntry{"v", RtfWord::Hidden},
    WordEntry{"xe", RtfWord::Skip},
    WordEntry{"xmlnstbl", RtfWord::Skip},
    WordEntry{"zwj", RtfWord::Zwj},
    WordEntry{"zwnj", RtfWord::Zwnj},
};

// The strict comparison also rejects a name listed twice. A prefix sorts before the longer name,
// so "ul" comes before "uld".
constexpr bool wordsAreSorted()
{
    for (std::size_t i = 1; i < kWords.size(); ++i) {
        if (!(kWords[i - 1].name < kWords[i].name))
            return false;
    }
    return true;
}
static_assert(wordsAreSorted(), "kWords must be sorted by name for the binary search");

// Binary search over kWords. The match is exact and case-sensitive, so "Par" is Unknown although
// "par" is listed.
RtfWord findWord(std::string_view name)
{
    const auto it = std::lower_bound(kWords.begin(), kWords.end(), name,
                                     [](const WordEntry &entry, std::string_view key) {
                                         return entry.name < key;
                                     });
    // lower_bound gives the first entry not less than the name, which need not be equal: "bold"
    // lands on "bullet" and must come out as Unknown.
    return it != kWords.end() && it->name == name ? it->word : RtfWord::Unknown;
}

// A control word's name and parameter at `at` (the backslash).
struct ControlWord
{
    // Not null-terminated and not initialised: only the first `length` bytes are valid, and only
    // while `length` is at most kMaxWordLength.
    char name[kMaxWordLength + 1];
    // kMaxWordLength + 1 marks a name that was too long to store in full.
    int length = 0;
    bool hasParameter = false;
    qint64 parameter = 0;
    // Index of the first byte after the name, the parameter and the one space that may close them.
    qsizetype end = 0;
};

// Expects a letter after the backslash; both paths and peekWord() check that first. For "\fs24 x"
// at 0 it gives the name "fs", the parameter 24 and the end 6, where the "x" is.
ControlWord readWord(const unsigned char *d, qsizetype n, qsizetype at)
{
    ControlWord word;
    qsizetype i = at + 1;
    while (i < n && ((d[i] >= 'a' && d[i] <= 'z') || (d[i] >= 'A' && d[i] <= 'Z'))) {
        // Letters beyond the limit are counted but not stored, so the whole name is still consumed
        // and its tail does not turn up as text.
        if (word.length < kMaxWordLength)
            word.name[word.length] = char(d[i]);
        ++word.length;
        ++i;
    }
    // Callers must test for this value before making a string_view of the name, since the view
    // would otherwise take in a byte that was never written.
    if (word.length > kMaxWordLength)
        word.length = kMaxWordLength + 1; // too long to be a known word
    bool negative = false;
    // A minus belongs to the word only when a digit follows it. In "\b-x" the word ends before the
    // "-", which is then read as text.
    if (i + 1 < n && d[i] == '-' && d[i + 1] >= '0' && d[i + 1] <= '9') {
        negative = true;
        ++i;
    }
    if (i < n && d[i] >= '0' && d[i] <= '9') {
        word.hasParameter = true;
        qint64 value = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9') {
            // Digits past the cap are still stepped over, so a very long number leaves nothing
            // behind in the text.
            if (value < kParameterCap)
                value = value * 10 + (d[i] - '0');
            ++i;
        }
        word.parameter = negative ? -value : value;
    }
    // One space is the delimiter and is swallowed; a second one is text.
    if (i < n && d[i] == ' ')
        ++i;
    word.end = i;
    return word;
}

// Returns -1 for a byte that is not a hex digit, which ends the digits of \'hh early.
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

// Accepts the same ASCII ranges as the name loop in readWord(), so a control taken for a word has
// a name of at least one letter.
bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where \bin's data, `count` bytes from `from`, ends.
qsizetype binEnd(qsizetype from, qint64 count, qsizetype size)
{
    // A missing parameter reads as 0, and a negative one must not move the position backwards.
    if (count <= 0)
        return from;
    // Compares with the bytes that remain instead of adding first, so a huge count can neither
    // overflow nor be cut by the conversion. With 100 bytes and data from 90, a count of 5 ends at
    // 95 and a count of 20 ends at 100.
    return count >= size - from ? size : from + qsizetype(count);
}

} // namespace

// Each branch moves the position forward by at least one byte, so a loop over next() comes to an
// end on any input.
RtfToken RtfTokenizer::next()
{
    RtfToken token;
    const unsigned char *const d = m_data;
    const qsizetype at = m_pos;
    switch (d[at]) {
    case '{':
        token.kind = RtfToken::Kind::OpenGroup;
        m_pos = at + 1;
        break;
    case '}':
        token.kind = RtfToken::Kind::CloseGroup;
        m_pos = at + 1;
        break;
    case '\\':
        m_pos = control(at, token);
        break;
    case '\r':
    case '\n':
        // CR and LF are separate tokens, so a CR LF pair gives two.
        token.kind = RtfToken::Kind::LineEnd;
        m_pos = at + 1;
        break;
    default: {
        qsizetype end = at + 1;
        // A run longer than MaxRun comes out as several Text tokens in a row, so one call does a
        // bounded amount of work and a reader must not take the end of a token for the end of a
        // word or sentence.
        const qsizetype stop = std::min(m_size, at + MaxRun);
        while (end < stop && d[end] != '\\' && d[end] != '{' && d[end] != '}' && d[end] != '\r'
               && d[end] != '\n')
            ++end;
        token.kind = RtfToken::Kind::Text;
        token.begin = at;
        token.end = end;
        m_pos = end;
        break;
    }
    }
    return token;
}

// Reads the control that starts with the backslash at `at`, fills the token and returns where
// reading goes on; next() stores that as the position.
qsizetype RtfTokenizer::control(qsizetype at, RtfToken &token)
{
    const unsigned char *const d = m_data;
    const qsizetype n = m_size;
    // Returning the size makes atEnd() true, so the End token is the last one.
    if (at + 1 >= n) {
        token.kind = RtfToken::Kind::End;
        return n; // a lone backslash at the end
    }
    const unsigned char c = d[at + 1];
    // "\'e9" gives 14 * 16 + 9 = 233 with two digits. In "\'4g" only the 4 is taken, `digits` is 1
    // and the "g" is left to be read as text.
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
        token.kind = RtfToken::Kind::Hex;
        token.value = value;
        token.digits = digits;
        return i;
    }
    // Takes exactly one byte after the backslash, whatever it is. This is what keeps "\{" and "\}"
    // from opening or closing a group.
    if (!isLetter(c)) {
        token.kind = RtfToken::Kind::Symbol;
        token.symbol = c;
        return at + 2;
    }
    const ControlWord word = readWord(d, n, at);
    token.kind = RtfToken::Kind::Word;
    // The word stays Unknown and its parameter is not passed on, though its bytes have been read
    // past.
    if (word.length > kMaxWordLength) {
        token.tooLong = true;
        return word.end;
    }
    token.word = findWord(std::string_view(word.name, std::size_t(word.length)));
    token.hasParameter = word.hasParameter;
    token.parameter = word.parameter;
    // The data is raw bytes that may contain braces and backslashes, so it is jumped over here
    // before it could be cut into tokens.
    if (token.word == RtfWord::Bin)
        return binEnd(word.end, word.parameter, n);
    return word.end;
}

// The counterpart of control() for skipped groups: it returns only where the control ends, with no
// token and no table lookup.
qsizetype RtfTokenizer::skipControl(qsizetype at)
{
    const qsizetype n = m_size;
    if (at + 1 >= n)
        return n;
    const unsigned char c = m_data[at + 1];
    if (!isLetter(c))
        return at + 2; // \{ \} \\ \' and the rest: the hex digits that follow are plain bytes
    const ControlWord word = readWord(m_data, n, at);
    // Even in a skipped group \bin must be recognised, because a brace byte in its data would
    // otherwise upset the nesting count and end the group in the wrong place.
    if (word.length == 3 && std::memcmp(word.name, "bin", 3) == 0)
        return binEnd(word.end, word.parameter, n);
    return word.end;
}

// Expects the skipped group's own opening brace to have been read already. With "a{b}c}" left, the
// calls read "a", "{" (nesting 1), "b", "}" (nesting 0) and "c", and the last "}" finds the
// nesting at 0 and returns true, with the position just after it.
bool RtfTokenizer::skip()
{
    const unsigned char *const d = m_data;
    qsizetype i = m_pos;
    switch (d[i]) {
    case '{':
        ++m_skipNesting;
        m_pos = i + 1;
        return false;
    case '}':
        m_pos = i + 1;
        // A brace that closes an inner group only lowers the count.
        if (m_skipNesting > 0) {
            --m_skipNesting;
            return false;
        }
        return true;
    case '\\':
        m_pos = skipControl(i);
        return false;
    default: {
        ++i;
        const qsizetype stop = std::min(m_size, i + MaxRun);
        // Line ends do not stop the run as they do in next(), since nothing here becomes a token.
        while (i < stop && d[i] != '{' && d[i] != '}' && d[i] != '\\')
            ++i;
        m_pos = i;
        return false;
    }
    }
}

// Leaves the position alone and, unlike next(), may be called at the end of the data. Unknown can
// also mean a word that is not in kWords.
RtfWord RtfTokenizer::peekWord() const
{
    qsizetype i = m_pos;
    // Line ends mean nothing in RTF, so a word on the next source line still counts as coming
    // next.
    while (i < m_size && (m_data[i] == '\r' || m_data[i] == '\n'))
        ++i;
    // A control symbol is not a word, so before "\*" the answer is Unknown, whatever follows it.
    if (i + 1 >= m_size || m_data[i] != '\\' || !isLetter(m_data[i + 1]))
        return RtfWord::Unknown;
    const ControlWord word = readWord(m_data, m_size, i);
    if (word.length > kMaxWordLength)
        return RtfWord::Unknown;
    return findWord(std::string_view(word.name, std::size_t(word.length)));
}
