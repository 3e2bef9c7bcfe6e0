/*
 * Cuts the entry's text with one static pattern, compiled on first use.
 */
#include "typedlines.h"

#include <QRegularExpression>

QStringList TypedLines(const QString &entryText)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|[\\r\\n\\x{2028}\\x{2029}]"));
    return entryText.split(lineBreak, Qt::SkipEmptyParts);
}
