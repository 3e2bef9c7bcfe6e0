#pragma once

#include <QString>
#include <QStringList>

// The chat lines in what the entry holds: a paste of several lines keeps its line breaks there
// (shown as spaces), and each line goes out as a line of its own, in order. A line break is CR,
// LF, CR LF, or the Unicode line and paragraph separators; empty lines send nothing, as an empty
// entry does. Nothing else is trimmed.
QStringList TypedLines(const QString &entryText);
