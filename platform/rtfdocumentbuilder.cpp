/*
 * Gathers characters into m_run and inserts the run with a single format when that format changes.
 * Paragraph marks, cell tabs and high surrogates are held back until it is known what follows
 * them; prepareRun settles the marks and tabs just before text is added. flush sends the run to
 * the document or to the diverted string. The caller must end with finish, or the last run and a
 * held surrogate are lost.
 */
#include "rtfdocumentbuilder.h"

#include "paragraphslices.h"
#include "rtfcodepages.h"
#include "rtfdestinations.h"

#include <QTextBlockFormat>

namespace {

// A long run goes into the document as it is read, so that a slice's work stays bounded.
constexpr qsizetype kMaxRun = 16 * 1024;

} // namespace

// The tables and the default font are kept by reference, so changes made while the file is being
// read are seen here; both must outlive the builder, as must the inserter that owns the cursor.
RtfDocumentBuilder::RtfDocumentBuilder(ParagraphSlices::Inserter &out, const RtfDestinations &tables,
                                       const int &defaultFont)
    : m_out(out), m_cursor(out.cursor()), m_tables(tables), m_defaultFont(defaultFont)
{
}

void RtfDocumentBuilder::appendWindows1252(const RtfCharProps &props, const unsigned char *bytes,
                                           qsizetype count)
{
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(props, QChar::ReplacementCharacter);
    }
    // This may flush the run or add an owed mark, so the size is taken only afterwards. The run
    // then grows by the full byte count and is cut to what was written: five bytes with one 0x01
    // among them add four characters.
    prepareRun(props);
    const qsizetype oldSize = m_run.size();
    m_run.resize(oldSize + count);
    char16_t *out = reinterpret_cast<char16_t *>(m_run.data()) + oldSize;
    char16_t *const begin = out;
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        if (b >= 0x20)
            *out++ = RtfCodePages::windows1252[b];
        else if (b == '\t')
            *out++ = u'\t';
    }
    m_run.resize(oldSize + (out - begin));
    m_shown += out - begin;
    if (m_run.size() >= kMaxRun)
        flush();
}

void RtfDocumentBuilder::append(const RtfCharProps &props, char16_t unit)
{
    if (QChar::isHighSurrogate(unit)) {
        if (m_highSurrogate)
            appendUnit(props, QChar::ReplacementCharacter);
        m_highSurrogate = unit;
        return;
    }
    if (QChar::isLowSurrogate(unit)) {
        if (m_highSurrogate) {
            // The low half goes straight into the run after the high half, so no flush can split
            // the pair, and the pair counts as one character shown.
            appendUnit(props, m_highSurrogate);
            m_run.append(QChar(unit));
            m_highSurrogate = 0;
        } else {
            appendUnit(props, QChar::ReplacementCharacter);
        }
        return;
    }
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(props, QChar::ReplacementCharacter);
    }
    // Characters that a document reads as structure, not text, are not taken from a file.
    if (unit < 0x20 && unit != u'\t')
        return;
    // A paragraph separator would start a new block behind the builder's back; a line separator
    // breaks the line within the block.
    if (unit == QChar::ParagraphSeparator)
        unit = QChar::LineSeparator;
    else if ((unit >= 0xFDD0 && unit <= 0xFDEF) || unit == QChar::ObjectReplacementCharacter
             || unit >= 0xFFFE)
        unit = QChar::ReplacementCharacter;
    appendUnit(props, unit);
}

// Before text is added: the paragraph mark and cell gap still owed, and the run's format.
void RtfDocumentBuilder::prepareRun(const RtfCharProps &props)
{
    // The owed mark joins the old run before a change of properties flushes it; the tab comes
    // after, in the new format. Bold "a", a paragraph end and plain "b" give a bold "a\n" and then
    // a plain "b".
    if (m_pendingBreak) {
        m_run.append(QLatin1Char('\n'));
        m_pendingBreak = false;
    }
    if (!(props == m_runProps)) {
        flush();
        m_runProps = props;
    }
    if (m_pendingCell) {
        m_run.append(QLatin1Char('\t'));
        m_pendingCell = false;
    }
}

void RtfDocumentBuilder::appendUnit(const RtfCharProps &props, char16_t unit)
{
    ++m_shown;
    prepareRun(props);
    m_run.append(QChar(unit));
}

void RtfDocumentBuilder::endSurrogate(const RtfCharProps &props)
{
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(props, QChar::ReplacementCharacter);
    }
}

const QTextCharFormat &RtfDocumentBuilder::formatFor(const RtfCharProps &props)
{
    // Built formats hold font names and colours looked up in the tables, so a changed table or
    // default font empties the cache.
    if (m_formatGeneration != m_tables.generation() || m_formatDefaultFont != m_defaultFont) {
        m_formatGeneration = m_tables.generation();
        m_formatDefaultFont = m_defaultFont;
        m_formatCount = 0;
        m_formatNext = 0;
    }
    for (int i = 0; i < m_formatCount; ++i) {
        if (m_formats[i].first == props)
            return m_formats[i].second;
    }
    QTextCharFormat format;
    const RtfFont *font = m_tables.font(props.font >= 0 ? props.font : m_defaultFont);
    if (font && !font->name.isEmpty())
        format.setFontFamilies(QStringList{font->name});
    // Sizes are in half points: 21 becomes 10.5 points. Properties that are not set stay out of
    // the format.
    if (props.halfPoints > 0)
        format.setFontPointSize(props.halfPoints / 2.0);
    const QColor foreground = m_tables.colour(props.foreground);
    if (foreground.isValid())
        format.setForeground(foreground);
    const QColor background = m_tables.colour(props.background);
    if (background.isValid())
        format.setBackground(background);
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
    if (m_formatCount < FormatCache) {
        ++m_formatCount;
    } else {
        // With eight formats held, the ninth takes slot 0, the tenth slot 1, and so on round. The
        // returned reference points into the cache, so it holds only until a later call reuses its
        // slot.
        index = m_formatNext;
        m_formatNext = (m_formatNext + 1) % FormatCache;
    }
    m_formats[index] = {props, format};
    return m_formats[index].second;
}

void RtfDocumentBuilder::flush()
{
    if (m_run.isEmpty())
        return;
    if (m_diverted) {
        if (m_text)
            m_text->append(m_run);
    } else {
        m_out.insert(m_run, formatFor(m_runProps));
    }
    m_run.resize(0);
}

void RtfDocumentBuilder::paragraphEnd(const RtfCharProps &props, Qt::Alignment alignment)
{
    // A cell that ends right before the paragraph does leaves no trailing tab.
    m_pendingCell = false;
    endSurrogate(props);
    // A mark still owed here means this paragraph had no text, so the earlier mark is written now
    // and this one becomes the owed one: "a", two ends and "b" give "a\n\nb". It must go in before
    // the alignment is set, so that the cursor stands in the paragraph that is ending.
    if (m_pendingBreak)
        m_run.append(QLatin1Char('\n'));
    if (alignment != m_blockAlignment && !m_diverted) {
        // New blocks take the format of the block before them, so only a change is written.
        flush();
        QTextBlockFormat format;
        format.setAlignment(alignment);
        m_cursor.mergeBlockFormat(format);
        m_blockAlignment = alignment;
    }
    m_pendingBreak = true;
}

void RtfDocumentBuilder::finish(const RtfCharProps &props, Qt::Alignment alignment)
{
    // This comes first because a replacement character written here also settles an owed mark. If
    // a mark is still owed afterwards, it is never written, so the document does not end in an
    // empty paragraph.
    endSurrogate(props);
    if (!m_pendingBreak && alignment != m_blockAlignment && !m_diverted) {
        // The last paragraph has no mark of its own; it keeps the alignment in force at the end.
        flush();
        QTextBlockFormat format;
        format.setAlignment(alignment);
        m_cursor.mergeBlockFormat(format);
    }
    flush();
}
