#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextFormat>
#include <QTime>

// The time a line of a conversation was shown ("14:02"), held in its block's format: the page
// draws it beside the line (and can hide it), and a saved log writes it before the line's text.
namespace LineTime {

constexpr int Property = QTextFormat::UserProperty + 0x2c2;

inline QString text(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

inline void stamp(QTextBlockFormat &format, const QTime &time)
{
    format.setProperty(Property, text(time));
}

// The line's time, or an empty text for a block that has none (a slice of a long line, a line of
// an older page).
inline QString of(const QTextFormat &blockFormat)
{
    return blockFormat.stringProperty(Property);
}

inline QString of(const QTextBlock &block)
{
    return of(block.blockFormat());
}

} // namespace LineTime
