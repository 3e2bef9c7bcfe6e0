#pragma once

#include <QByteArray>
#include <QtGlobal>

// The control words the RTF reader acts on; every other word reads as Unknown.
enum class RtfWord : quint8 {
    Unknown,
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
    Field, Fldinst,
    ListTable, ListOverrideTable, List, ListLevel, LevelText, ListOverride, ListId, LevelNfc,
    LevelStartAt, LevelFollow, Ls, Ilvl, ListText,
};

struct RtfToken
{
    enum class Kind : quint8 {
        OpenGroup, // "{"
        CloseGroup, // "}"
        Word, // a control word: word, hasParameter, parameter (\bin's data already read past)
        Symbol, // a control symbol other than \': symbol
        Hex, // \'hh: value, digits (fewer than two in a broken file)
        Text, // plain bytes [begin, end), no brace, backslash or line end among them
        LineEnd, // CR or LF in the source, which RTF ignores
        End, // a lone backslash at the end of the data
    };

    Kind kind = Kind::End;
    RtfWord word = RtfWord::Unknown;
    bool tooLong = false; // a control word longer than any known one
    bool hasParameter = false;
    unsigned char symbol = 0;
    int digits = 0;
    int value = 0;
    qint64 parameter = 0;
    qsizetype begin = 0;
    qsizetype end = 0;
};

// Cuts RTF bytes into tokens, one at a time, so that reading can stop and resume anywhere. A group
// that is not shown is read past with skip(), which looks only at braces, backslashes and \bin.
// Every byte is looked at a bounded number of times; a control word's parameter is capped.
class RtfTokenizer
{
public:
    explicit RtfTokenizer(const QByteArray &data)
        : m_data(reinterpret_cast<const unsigned char *>(data.constData())), m_size(data.size())
    {
    }

    qsizetype position() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    const unsigned char *data() const { return m_data; }

    // The next token; not at the end.
    RtfToken next();

    // The control word that comes next, without reading it; Unknown where no word comes next.
    RtfWord peekWord() const;

    // Starts reading past the rest of the group the reader is in.
    void startSkip() { m_skipNesting = 0; }
    // Reads one piece of the skipped group; true once its closing brace is read.
    bool skip();

    // Text runs and skipped stretches are read at most this many bytes at a time.
    static constexpr qsizetype MaxRun = 16 * 1024;

private:
    qsizetype control(qsizetype at, RtfToken &token);
    qsizetype skipControl(qsizetype at);

    const unsigned char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    qint64 m_skipNesting = 0;
};
