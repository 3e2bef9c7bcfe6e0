#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <array>

class RtfDestinations;

// The list table of an RTF file ({\*\listtable {\list ... {\listlevel ...}} ...} and
// {\*\listoverridetable {\listoverride \listidN \lsM}}), read so that list paragraphs (\lsM \ilvlL)
// that come without their label (\listtext) can be numbered as a word processor numbers them: each
// override counts its items by level, a higher-level item restarts the levels below it.
// Lists, overrides and level texts have fixed caps.
class RtfListTable
{
public:
    static constexpr int Levels = 9;

    // Within the list table
    void beginList();
    void beginLevel();
    void setListId(int id);
    void setNumberFormat(int format);
    void setStartAt(int start);
    void setFollow(int follow);
    void setLevelFont(int font);
    void beginLevelText();
    bool levelTextOpen() const { return m_levelTextOpen; }
    void appendLevelText(char16_t unit);
    void endLevelText() { m_levelTextOpen = false; }
    // Within the override table
    void beginOverride();
    void setOverride(int number);

    // The label of the next item of override `number` at `level`, with what follows it (a tab or a
    // space); empty when the list is unknown or shows no label. Counts the item.
    QString nextLabel(int number, int level, const RtfDestinations &fonts);
    // No list read: nothing to number, nothing that counts.
    bool isEmpty() const { return m_lists.isEmpty() && m_overrides.isEmpty() && !m_listOpen; }

private:
    struct Level
    {
        int format = 0; // \levelnfc: 0 decimal, 1/2 Roman, 3/4 letters, 22 two digits, 23 bullet, 255 none
        int start = 1;
        int follow = 0; // 0 tab, 1 space, 2 nothing
        int font = -1;
        QString text; // \leveltext: its length, then characters and level placeholders 0-8
    };
    struct List
    {
        std::array<Level, Levels> levels;
    };

    QString number(int value, int format) const;

    QHash<int, List> m_lists; // by \listid
    QHash<int, int> m_overrides; // \ls to \listid
    QHash<int, std::array<int, Levels>> m_counters; // by \ls; 0 before the first item

    bool m_inOverride = false;
    bool m_listOpen = false;
    List m_list;
    int m_listId = 0;
    int m_levelCount = 0; // levels begun in the open list
    bool m_levelTextOpen = false;
    int m_overrideListId = 0;

    void commitList();
    Level *openLevel();
};
