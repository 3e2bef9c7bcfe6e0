#include "portnumber.h"

// The grammar, read over the whole text:
//   number  = *" " [ "+" | "-" ] ( decimal | hexprefix hex )
//   decimal = 1*DIGIT                       ; must fit a signed 32-bit integer
//   hexprefix = "$" | "x" | "X" | "0x" | "0X"
//   hex     = 1*8HEXDIG                     ; a 32-bit pattern; the sign applies to the pattern
std::optional<qint32> ReadPortNumber(const QString &text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    if (i == size)
        return std::nullopt; // empty, a lone sign, a lone prefix

    if (hex) {
        if (size - i > 8)
            return std::nullopt;
        quint32 pattern = 0;
        for (; i < size; ++i) {
            const char16_t c = text[i].unicode();
            quint32 digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return std::nullopt;
            pattern = (pattern << 4) | digit;
        }
        if (negative)
            pattern = 0u - pattern;
        return static_cast<qint32>(pattern);
    }

    // Accumulate the magnitude; a negative number may reach one further than a positive one.
    const quint64 limit = negative ? 2147483648ull : 2147483647ull;
    quint64 magnitude = 0;
    for (; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    const quint32 pattern = negative ? 0u - static_cast<quint32>(magnitude) : static_cast<quint32>(magnitude);
    return static_cast<qint32>(pattern);
}
