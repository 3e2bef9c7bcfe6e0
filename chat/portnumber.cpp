/*
 * Turns text into a number, or nothing when toInt() rejects it.
 */
#include "portnumber.h"

std::optional<qint32> ReadPortNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}
