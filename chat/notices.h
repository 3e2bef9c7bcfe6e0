#pragma once

#include <QByteArray>

// The host's two fixed notices, held only as wire text (the line cipher's output of their wording).
// Placeholder wording until the cipher's tables are fixed.
inline const QByteArray &AbsentNotice()
{
    static const QByteArray notice("The host is away, please wait.......");
    return notice;
}

inline const QByteArray &BusyNotice()
{
    static const QByteArray notice("The host is busy. Please try later.");
    return notice;
}
