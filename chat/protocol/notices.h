#pragma once

#include <QByteArray>

// The host's two fixed notices. Each is held only as wire text, the line cipher's output for its
// wording, and goes on the connection exactly as stored; the peer deciphers it from position 1.

// "The host is away. Please wait a bit." (36 characters)
inline const QByteArray &AbsentNotice()
{
    static const QByteArray notice(
        "\xF2\x3F\xA3\x5B\xF6\x2E\x49\x29\x33\xEC\x49\x5B"
        "\x28\x45\x28\x43\xE9\x5B\x4E\x6C\xA3\x35\x49\x23"
        "\x33\x45\x28\xEC\x5C\x5B\x28\x5B\x3A\xEC\x5C\x6E",
        36);
    return notice;
}

// "Host is in another chat. Try later." (35 characters)
inline const QByteArray &BusyNotice()
{
    static const QByteArray notice(
        "\x3E\x2E\x49\x29\x33\xEC\x49\x5B\xE8\x3C\x33\x35"
        "\x74\x2E\x5C\x3F\xA3\x25\x33\x4A\xF6\x35\x5C\x6E"
        "\x33\x53\xF9\x43\x33\x6C\x28\x29\xA3\x25\xE9",
        35);
    return notice;
}
