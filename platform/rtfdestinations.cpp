/*
 * Collects the font and colour tables one control word or character at a time into scratch
 * members, which a commit call turns into a table entry. Fonts are stored by their number, colours
 * by their position. A commit that changes a table raises the generation counter, which tells the
 * document builder to drop its cached formats.
 */
#include "rtfdestinations.h"

#include "rtfcodepages.h"

#include <algorithm>

namespace {

constexpr int kMaxFonts = 4096;
constexpr int kMaxColours = 4096;
constexpr int kMaxFontName = 256;

} // namespace

void RtfDestinations::beginFont(int number, std::size_t groupDepth)
{
    m_fontOpen = true;
    m_fontGroupDepth = groupDepth;
    m_fontNumber = number;
    m_font = RtfFont();
    // A character set left over from the entry before would otherwise decide this font's code
    // page.
    m_fontCharsetCodePage = 0;
    m_fontCharset = -1;
    m_fontCpg = 0;
}

void RtfDestinations::setFontCharset(int charset)
{
    if (m_fontOpen) {
        m_fontCharsetCodePage = RtfCodePages::ofCharset(charset);
        m_fontCharset = charset;
    }
}

void RtfDestinations::setFontCodePage(int codePage)
{
    // A code page that cannot be read counts as none given, so the character set decides.
    if (m_fontOpen)
        m_fontCpg = RtfCodePages::isKnown(codePage) ? codePage : 0;
}

void RtfDestinations::appendFontName(char16_t unit)
{
    if (m_fontOpen && m_font.name.size() < kMaxFontName && unit >= 0x20)
        m_font.name.append(QChar(unit));
}

int RtfDestinations::openFontCodePage(int documentCodePage) const
{
    // A font's name is Latin, also in the Symbol font.
    const int codePage = m_fontCpg ? m_fontCpg : m_fontCharsetCodePage ? m_fontCharsetCodePage : documentCodePage;
    return codePage == 1252 || codePage == RtfCodePages::Symbol ? 0 : codePage;
}

void RtfDestinations::commitFont()
{
    m_fontOpen = false;
    // At the cap a known number can still be redefined; a new one is dropped, and font() returns
    // null for it.
    if (m_fonts.size() >= kMaxFonts && !m_fonts.contains(m_fontNumber))
        return;
    m_font.name = m_font.name.trimmed();
    // The Symbol font with the symbol character set (2), or with none as in the oldest files; a
    // font of that name with a text character set holds text.
    const bool symbol = RtfCodePages::isSymbolFont(m_font.name) && (m_fontCharset == 2 || m_fontCharset < 0);
    // The font's own code page wins over its character set: 1251 given with character set 0 stores
    // 1251.
    m_font.codePage = symbol ? RtfCodePages::Symbol : m_fontCpg ? m_fontCpg : m_fontCharsetCodePage;
    m_fonts.insert(m_fontNumber, m_font);
    ++m_generation;
}

void RtfDestinations::beginColourTable()
{
    m_colours.clear();
    m_red = m_green = m_blue = 0;
    m_colourGiven = false;
    ++m_generation;
}

void RtfDestinations::setRed(int value)
{
    m_red = std::clamp(value, 0, 255);
    m_colourGiven = true;
}

void RtfDestinations::setGreen(int value)
{
    m_green = std::clamp(value, 0, 255);
    m_colourGiven = true;
}

void RtfDestinations::setBlue(int value)
{
    m_blue = std::clamp(value, 0, 255);
    m_colourGiven = true;
}

void RtfDestinations::commitColour()
{
    // An entry without components still takes an index: after an empty first entry, the next
    // colour is number 1.
    if (m_colours.size() < kMaxColours)
        m_colours.append(m_colourGiven ? QColor(m_red, m_green, m_blue) : QColor());
    m_red = m_green = m_blue = 0;
    m_colourGiven = false;
    ++m_generation;
}

const RtfFont *RtfDestinations::font(int number) const
{
    const auto it = m_fonts.constFind(number);
    return it != m_fonts.constEnd() ? &*it : nullptr;
}

QColor RtfDestinations::colour(int index) const
{
    return index >= 0 && index < m_colours.size() ? m_colours.at(index) : QColor();
}
