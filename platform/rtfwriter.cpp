// The RTF this writer produces, a small subset of RTF 1 that every RTF reader understands:
//
//   file      := "{\rtf1\ansi\ansicpg1252\deff0\uc1" fonttbl colortbl "\n" { paragraph } "}\n"
//   fonttbl   := "{\fonttbl" { "{\f" N family "\fcharset0 " name ";}" } "}"
//   family    := "\fswiss" | "\froman" | "\fmodern" | "\fnil"
//   colortbl  := "{\colortbl;" { "\red" R "\green" G "\blue" B ";" } "}"
//   paragraph := "\pard" ( run { run } | "\plain\f" N "\fs" H " " ) "\par\n"
//   run       := "\plain\f" N "\fs" H "\cf" C [ "\b" ] [ "\i" ] [ "\ul" ] " " { char }
//   char      := printable ASCII except \ { }  |  "\\" | "\{" | "\}"  |  "\tab " | "\line "
//              | "\'" hh                  (any other Windows-1252 code, two lower-case hex digits)
//              | "\u" signed-16-bit "?"   (a UTF-16 unit with no Windows-1252 code; beyond the BMP
//                                          this is the surrogate pair as two of these)
//
// A line that the page holds in slices (paragraphslices.h) is one paragraph: its continuation
// blocks add no "\pard" or "\par", and a slice in the format the one before ended in goes on in
// that run.
//
// A line that carries its time (linetime.h) starts with it, "14:02 ", in the format of its first run.
//
// Font 0 is always the document's default font, so "\deff0" names a real entry even on an empty
// page. Colour 0 is the automatic colour (the empty first entry); colours 1.. are exactly the text
// colours the runs use, in order of first use. H is the size in half-points.
//
// The document is walked once: the body is written into the output behind a gap that is reserved
// for the tables, and the tables are then written into the end of that gap. The output is the only
// allocation that grows with the document.

#include "rtfwriter.h"

#include "linetime.h"
#include "paragraphslices.h"
#include "windows1252.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Room kept in front of the body for the header and the two tables; larger tables are prepended.
constexpr qsizetype HeaderGap = 1024;

void appendNumber(QByteArray &out, int value)
{
    char digits[12];
    int length = 0;
    unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[length++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        out.append('-');
    while (length > 0)
        out.append(digits[--length]);
}

void appendText(QByteArray &out, QStringView text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        switch (unit) {
        case u'\\':
            out.append("\\\\", 2);
            continue;
        case u'{':
            out.append("\\{", 2);
            continue;
        case u'}':
            out.append("\\}", 2);
            continue;
        case u'\t':
            out.append("\\tab ", 5);
            continue;
        case QChar::LineSeparator:
            out.append("\\line ", 6);
            continue;
        default:
            break;
        }
        if (unit >= 0x20 && unit < 0x7f) {
            out.append(char(unit));
            continue;
        }
        const int code = Windows1252::codeOf(unit);
        if (code >= 0) {
            const char escape[4] = {'\\', '\'', Hex[code >> 4], Hex[code & 0xf]};
            out.append(escape, 4);
        } else {
            out.append("\\u", 2);
            appendNumber(out, int(qint16(unit)));
            out.append('?');
        }
    }
}

const char *familyKeyword(const QString &family)
{
    const QString name = family.toLower();
    if (name.contains(QLatin1String("mono")) || name.contains(QLatin1String("courier"))
        || name.contains(QLatin1String("fixed")) || name.contains(QLatin1String("console")))
        return "\\fmodern";
    if (name.contains(QLatin1String("sans")) || name.contains(QLatin1String("arial"))
        || name.contains(QLatin1String("helvetica")) || name.contains(QLatin1String("tahoma"))
        || name.contains(QLatin1String("verdana")))
        return "\\fswiss";
    if (name.contains(QLatin1String("serif")) || name.contains(QLatin1String("times"))
        || name.contains(QLatin1String("roman")) || name.contains(QLatin1String("georgia")))
        return "\\froman";
    return "\\fnil";
}

int halfPoints(qreal points)
{
    return qMax(1, int(std::lround(points * 2)));
}

// What a run says in RTF, worked out once per character format of the document.
class Tables
{
public:
    explicit Tables(const QTextDocument &document)
        : m_defaultFont(document.defaultFont()), m_formats(document.allFormats())
    {
        fontIndex(m_defaultFont.family());
    }

    // "\plain\fN\fsH" and, for text runs, "\cfC" and the styles; never the delimiting space.
    const QByteArray &runPrefix(int formatIndex, bool withColour)
    {
        QHash<int, QByteArray> &cache = withColour ? m_textPrefixes : m_markPrefixes;
        auto found = cache.constFind(formatIndex);
        if (found != cache.constEnd())
            return *found;
        return *cache.insert(formatIndex, makePrefix(formatIndex, withColour));
    }

    // A block that continues the paragraph of the block before it (a slice of a long line).
    bool continues(const QTextBlock &block) const
    {
        const int index = block.blockFormatIndex();
        return index >= 0 && index < m_formats.size()
            && ParagraphSlices::isContinuationFormat(m_formats.at(index));
    }

    // The time the block's line was shown, or empty.
    QString lineTime(const QTextBlock &block) const
    {
        const int index = block.blockFormatIndex();
        return index >= 0 && index < m_formats.size() ? LineTime::of(m_formats.at(index)) : QString();
    }

    QByteArray header() const
    {
        QByteArray out = QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl");
        for (qsizetype index = 0; index < m_fonts.size(); ++index) {
            out.append("{\\f");
            appendNumber(out, int(index));
            out.append(familyKeyword(m_fonts.at(index)));
            out.append("\\fcharset0 ");
            appendText(out, m_fonts.at(index));
            out.append(";}");
        }
        out.append("}{\\colortbl;");
        for (const QRgb colour : m_colours) {
            out.append("\\red");
            appendNumber(out, qRed(colour));
            out.append("\\green");
            appendNumber(out, qGreen(colour));
            out.append("\\blue");
            appendNumber(out, qBlue(colour));
            out.append(';');
        }
        out.append("}\n");
        return out;
    }

private:
    QByteArray makePrefix(int formatIndex, bool withColour)
    {
        const QTextCharFormat format = formatIndex >= 0 && formatIndex < m_formats.size()
            ? m_formats.at(formatIndex).toCharFormat()
            : QTextCharFormat();

        QString family;
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty())
            family = families.constFirst();
        if (family.isEmpty())
            family = m_defaultFont.family();

        qreal points = format.fontPointSize();
        if (points <= 0 && format.hasProperty(QTextFormat::FontPixelSize))
            points = format.intProperty(QTextFormat::FontPixelSize) * 0.75;
        if (points <= 0)
            points = m_defaultFont.pointSizeF();
        if (points <= 0 && m_defaultFont.pixelSize() > 0)
            points = m_defaultFont.pixelSize() * 0.75;
        if (points <= 0)
            points = 12;

        QByteArray prefix = QByteArrayLiteral("\\plain\\f");
        appendNumber(prefix, fontIndex(family));
        prefix.append("\\fs");
        appendNumber(prefix, halfPoints(points));
        if (!withColour)
            return prefix;

        prefix.append("\\cf");
        appendNumber(prefix, colourIndex(format.foreground()));
        const bool bold = format.hasProperty(QTextFormat::FontWeight)
            ? format.fontWeight() >= QFont::DemiBold
            : m_defaultFont.weight() >= QFont::DemiBold;
        const bool italic = format.hasProperty(QTextFormat::FontItalic) ? format.fontItalic()
                                                                         : m_defaultFont.italic();
        const bool underline = format.hasProperty(QTextFormat::TextUnderlineStyle)
                || format.hasProperty(QTextFormat::FontUnderline)
            ? format.fontUnderline()
            : m_defaultFont.underline();
        if (bold)
            prefix.append("\\b");
        if (italic)
            prefix.append("\\i");
        if (underline)
            prefix.append("\\ul");
        return prefix;
    }

    int fontIndex(const QString &family)
    {
        const qsizetype index = m_fonts.indexOf(family);
        if (index >= 0)
            return int(index);
        m_fonts.append(family);
        return int(m_fonts.size() - 1);
    }

    int colourIndex(const QBrush &brush)
    {
        if (brush.style() == Qt::NoBrush)
            return 0;
        const QRgb colour = brush.color().rgb() | 0xff000000u;
        const qsizetype index = m_colours.indexOf(colour);
        if (index >= 0)
            return int(index + 1);
        m_colours.append(colour);
        return int(m_colours.size());
    }

    QFont m_defaultFont;
    QList<QTextFormat> m_formats;
    QStringList m_fonts;
    QList<QRgb> m_colours;
    QHash<int, QByteArray> m_textPrefixes;
    QHash<int, QByteArray> m_markPrefixes;
};

} // namespace

namespace RtfWriter {

QByteArray write(const QTextDocument &document)
{
    Tables tables(document);

    // Each character takes one byte unless it is escaped; each run and paragraph adds a few control
    // words. An eighth more covers the usual escapes and colour changes without a second pass.
    const qsizetype characters = document.characterCount();
    const qsizetype blocks = document.blockCount();
    QByteArray out;
    out.reserve(HeaderGap + characters + characters / 8 + blocks * 24 + 16);
    out.resize(HeaderGap);

    // An empty document has one empty block; it is no line, so nothing is written for it.
    if (!document.isEmpty()) {
        bool continuation = false;
        int lastFormat = -1;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            // The slices of one long line are one paragraph.
            if (!continuation)
                out.append("\\pard", 5);
            bool hasText = false;
            const QString time = continuation ? QString() : tables.lineTime(block);
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid() || fragment.length() == 0)
                    continue;
                // A slice that goes on in the format the last one ended in goes on in its run.
                if (!(continuation && !hasText && fragment.charFormatIndex() == lastFormat)) {
                    out.append(tables.runPrefix(fragment.charFormatIndex(), true));
                    out.append(' ');
                }
                if (!hasText && !time.isEmpty())
                    appendText(out, time + QLatin1Char(' '));
                appendText(out, fragment.text());
                lastFormat = fragment.charFormatIndex();
                hasText = true;
            }
            if (!hasText) {
                // An empty line keeps its font and size; it shows no colour.
                out.append(tables.runPrefix(block.charFormatIndex(), false));
                out.append(' ');
                if (!time.isEmpty())
                    appendText(out, time);
            }
            const QTextBlock next = block.next();
            continuation = next.isValid() && tables.continues(next);
            if (!continuation)
                out.append("\\par\n", 5);
        }
    }
    out.append("}\n", 2);

    const QByteArray header = tables.header();
    if (header.size() <= HeaderGap) {
        const qsizetype start = HeaderGap - header.size();
        std::copy(header.cbegin(), header.cend(), out.begin() + start);
        out.remove(0, start);
    } else {
        out.remove(0, HeaderGap);
        out.prepend(header);
    }
    return out;
}

} // namespace RtfWriter
