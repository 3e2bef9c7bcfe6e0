#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <array>
#include <memory>
#include <utility>
#include <vector>

// The code pages an RTF file may name for its 8-bit text, and their decoders. Code page 0 stands
// for Windows-1252, read through our own table; a code page Qt has no decoder for reads as
// Windows-1252 too.
namespace RtfCodePages {

// The decoder name of a code page, or nullptr when there is none.
const char *name(int codePage);

// A font's \fcharset as a code page; 0 means the document's.
int ofCharset(int charset);

extern const std::array<char16_t, 256> windows1252;

// Decoders by code page, made on first use.
class Decoders
{
public:
    // Decodes bytes of one code page as a whole, so that multi-byte characters hold.
    QString decode(int codePage, QByteArrayView bytes);

private:
    QStringDecoder *decoderFor(int codePage);

    std::vector<std::pair<int, std::unique_ptr<QStringDecoder>>> m_decoders;
};

} // namespace RtfCodePages
