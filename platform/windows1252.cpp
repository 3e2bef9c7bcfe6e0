#include "windows1252.h"

namespace Windows1252 {

int codeOf(char16_t character)
{
    return character < 0x80 ? character : (character <= 0xFF && character >= 0xA0 ? character : -1);
}

QByteArray fromUnicode(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const int code = codeOf(c.unicode());
        if (code >= 0)
            bytes.append(char(code));
    }
    return bytes;
}

QString toUnicode(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace Windows1252
