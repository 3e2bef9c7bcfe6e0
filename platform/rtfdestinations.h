#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <cstddef>

struct RtfFont
{
    QString name;
    int codePage = 0; // 0: the document's; 1252 and RtfCodePages::Symbol read through our tables
};

// The destinations of an RTF file that are read but not shown: the font table and the colour
// table. Each entry is read a word and a character at a time and taken in at its ";" (a font entry
// also at the end of its group). The tables have fixed caps, and so do font names.
class RtfDestinations
{
public:
    // Font table
    void beginFontTable() { m_fontOpen = false; }
    bool fontOpen() const { return m_fontOpen; }
    // The group depth of the entry being read: the entry ends with that group.
    std::size_t fontGroupDepth() const { return m_fontGroupDepth; }
    void beginFont(int number, std::size_t groupDepth);
    void setFontCharset(int charset);
    void setFontCodePage(int codePage);
    void appendFontName(char16_t unit);
    // The code page of the entry being read, for the bytes of its name.
    int openFontCodePage(int documentCodePage) const;
    void commitFont();

    // Colour table
    void beginColourTable();
    void setRed(int value);
    void setGreen(int value);
    void setBlue(int value);
    void commitColour();

    const RtfFont *font(int number) const;
    // Invalid for an index past the table and for the automatic colour.
    QColor colour(int index) const;
    // Changes whenever a table changes, so that formats built from the tables can be rebuilt.
    int generation() const { return m_generation; }

private:
    QHash<int, RtfFont> m_fonts;
    QList<QColor> m_colours;
    int m_generation = 0;

    // The font table entry being read.
    bool m_fontOpen = false;
    std::size_t m_fontGroupDepth = 0;
    int m_fontNumber = 0;
    RtfFont m_font;
    int m_fontCharsetCodePage = 0;
    int m_fontCharset = -1; // -1: none given
    int m_fontCpg = 0;

    // The colour table entry being read.
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colourGiven = false;
};
