#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// The look both programs share, so that a conversation reads the same in the chat window, its
// help window and About box, and the log reader.
namespace Look {

// The background of every page a person reads (the conversation, the help text, the reader's log)
// and of the chat program's About box panel: a warm white, softer than paper white for a long read.
inline const QColor Cream{255, 251, 240};

// The face the windows were laid out in; where a system lacks it, Qt takes its nearest sans serif.
inline const QString FontFamily = QStringLiteral("MS Sans Serif");

// That face at a size in points (pages, dialogs) ...
inline QFont font(int pointSize)
{
    return QFont(FontFamily, pointSize);
}

// ... or in pixels (controls whose height is fixed in pixels).
inline QFont pixelFont(int pixelSize)
{
    QFont font(FontFamily);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace Look
