/*
 * Stores the list and override tables, then works out item labels from them. The setters fill the
 * level begun last in the open list, which enters the table only when beginList, beginOverride or
 * nextLabel commits it. nextLabel goes from override number to list id to list, advances that
 * override's counters and expands the level text, with number() writing out each placeholder.
 */
#include "rtflisttable.h"

#include "rtfcodepages.h"
#include "rtfdestinations.h"
#include "windows1252.h"

#include <algorithm>

namespace {

constexpr int kMaxLists = 4096;
constexpr int kMaxOverrides = 4096;
constexpr int kMaxLevelText = 64;
// Past these, numbers show in digits: Roman numerals end at 3999, and letters repeat (aa, bbb) so
// that a long list would grow long labels.
constexpr int kMaxRoman = 3999;
constexpr int kMaxLetters = 26 * 8;

// Takes the largest part that fits until nothing is left, so the parts must stay in falling order:
// 1994 gives m, cm, xc, iv. A value below 1 gives an empty text, and callers keep to kMaxRoman.
QString roman(int value)
{
    static constexpr std::pair<int, const char *> kParts[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
        {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
    };
    QString text;
    for (const auto &[part, letters] : kParts) {
        while (value >= part) {
            text += QLatin1String(letters);
            value -= part;
        }
    }
    return text;
}

} // namespace

void RtfListTable::beginList()
{
    // A list has no end call of its own, so the one before is stored here. Its id may come after
    // its levels, as it is used only at the commit.
    commitList();
    m_inOverride = false;
    m_listOpen = true;
    m_list = List();
    m_listId = 0;
    m_levelCount = 0;
}

void RtfListTable::commitList()
{
    if (!m_listOpen)
        return;
    m_listOpen = false;
    if (m_lists.size() < kMaxLists || m_lists.contains(m_listId))
        m_lists.insert(m_listId, m_list);
}

RtfListTable::Level *RtfListTable::openLevel()
{
    if (!m_listOpen || m_inOverride || m_levelCount == 0 || m_levelCount > Levels)
        return nullptr;
    return &m_list.levels[std::size_t(m_levelCount - 1)];
}

void RtfListTable::beginLevel()
{
    // The count may reach one past Levels: a tenth level then makes openLevel() return null, and
    // its settings are ignored instead of overwriting the ninth.
    if (m_listOpen && !m_inOverride && m_levelCount <= Levels)
        ++m_levelCount;
}

void RtfListTable::setListId(int id)
{
    if (m_inOverride)
        m_overrideListId = id;
    else if (m_listOpen)
        m_listId = id;
}

void RtfListTable::setNumberFormat(int format)
{
    if (Level *level = openLevel())
        level->format = format;
}

void RtfListTable::setStartAt(int start)
{
    if (Level *level = openLevel())
        level->start = std::clamp(start, 0, 1 << 24);
}

void RtfListTable::setFollow(int follow)
{
    if (Level *level = openLevel())
        level->follow = follow;
}

void RtfListTable::setLevelFont(int font)
{
    if (Level *level = openLevel())
        level->font = font;
}

void RtfListTable::beginLevelText()
{
    m_levelTextOpen = openLevel() != nullptr;
    if (m_levelTextOpen)
        openLevel()->text.clear();
}

void RtfListTable::appendLevelText(char16_t unit)
{
    Level *level = openLevel();
    if (m_levelTextOpen && level && level->text.size() < kMaxLevelText)
        level->text.append(QChar(unit));
}

void RtfListTable::beginOverride()
{
    commitList();
    m_inOverride = true;
    m_overrideListId = 0;
}

void RtfListTable::setOverride(int number)
{
    if (!m_inOverride)
        return;
    // Stores the list id read so far, so setListId must come before this call within an override.
    if (m_overrides.size() < kMaxOverrides || m_overrides.contains(number))
        m_overrides.insert(number, m_overrideListId);
}

QString RtfListTable::number(int value, int format) const
{
    switch (format) {
    case 1:
    case 2:
        if (value >= 1 && value <= kMaxRoman) {
            const QString text = roman(value);
            return format == 1 ? text.toUpper() : text;
        }
        break;
    case 3:
    case 4:
        if (value >= 1 && value <= kMaxLetters) {
            const QChar letter(char16_t((format == 3 ? u'A' : u'a') + (value - 1) % 26));
            // The letter repeats once more for every 26 values: 28 gives "bb", and 208, the last
            // value shown in letters, gives eight times "z".
            return QString((value - 1) / 26 + 1, letter);
        }
        break;
    case 22:
        if (value >= 0 && value < 10)
            return QLatin1Char('0') + QString::number(value);
        break;
    case 23:
    case 255:
        return QString();
    default:
        break;
    }
    return QString::number(value);
}

QString RtfListTable::nextLabel(int number, int level, const RtfDestinations &fonts)
{
    // The last list is still open when no override followed it.
    commitList();
    const auto override = m_overrides.constFind(number);
    if (override == m_overrides.constEnd() || level < 0 || level >= Levels)
        return QString();
    const auto list = m_lists.constFind(*override);
    if (list == m_lists.constEnd())
        return QString();
    const Level &format = list->levels[std::size_t(level)];
    if (format.text.isEmpty() && format.format == 255)
        return QString();

    // Checked before the lookup below, which would add an entry for a new number.
    if (m_counters.size() >= kMaxOverrides && !m_counters.contains(number))
        return QString();
    std::array<int, Levels> &counters = m_counters[number];
    // Zero marks a level without items, so the first item takes the start value, raised to at
    // least 1. With a start of 3 the items count 3, 4, 5, and 3 again once a higher level has set
    // the counter to zero. A counter that reaches the limit also starts over, before it could
    // overflow.
    counters[std::size_t(level)] = counters[std::size_t(level)] > 0 && counters[std::size_t(level)] < (1 << 30)
                                       ? counters[std::size_t(level)] + 1
                                       : std::max(format.start, 1);
    for (int deeper = level + 1; deeper < Levels; ++deeper)
        counters[std::size_t(deeper)] = 0;

    const RtfFont *font = fonts.font(format.font);
    const bool symbolFont = font && font->codePage == RtfCodePages::Symbol;
    QString label;
    // The first character of a level text is its length.
    const qsizetype length = format.text.isEmpty() ? 0 : std::min<qsizetype>(format.text.front().unicode(), format.text.size() - 1);
    // The stated length was cut to the characters present, so the index stays in range. A text of
    // 2, 0 and "." on a first level that stands at 3 in decimal gives "3.".
    for (qsizetype i = 1; i <= length; ++i) {
        char16_t unit = format.text.at(i).unicode();
        if (unit < Levels) {
            const Level &placeholder = list->levels[unit];
            // A level that has had no item yet shows its start value but is not counted.
            const int value = counters[unit] > 0 ? counters[unit] : std::max(placeholder.start, 1);
            label += RtfListTable::number(value, placeholder.format);
            continue;
        }
        if (symbolFont) {
            // A Symbol character may come as a private-use code or as the Windows-1252 character
            // on the same code. The latter goes back to its code first: a middle dot is 183, the
            // Symbol font's bullet. Characters without such a code stay as they are.
            const int code = Windows1252::codeOf(unit);
            unit = unit >= 0xF020 ? RtfCodePages::fromSymbolPrivateUse(unit)
                   : code >= 0x20 ? RtfCodePages::symbol[std::size_t(code)]
                                  : unit;
        }
        label += QChar(unit);
    }
    // Without a label no tab or space is added either, though the item has been counted.
    if (label.isEmpty())
        return label;
    if (format.follow == 0)
        label += QLatin1Char('\t');
    else if (format.follow == 1)
        label += QLatin1Char(' ');
    return label;
}
