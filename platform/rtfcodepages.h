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

// The Symbol font's own code page (Windows calls it CP_SYMBOL): Greek letters, mathematical signs
// and the bullet on the codes of Latin letters and punctuation.
constexpr int Symbol = 42;

// The decoder name of a code page, or nullptr when there is none (also for 1252 and Symbol, which
// are read through our own tables). Mac code pages that Qt decodes through ICU are read by name;
// the Mac Japanese, Chinese and Korean code pages through the code pages they extend.
const char *name(int codePage);

// Whether a file's code page number can be read: Windows-1252, Symbol, or one with a decoder.
bool isKnown(int codePage);

// A font's \fcharset as a code page; 0 means the document's. \fcharset0 is Windows-1252 whatever
// the document's code page, as word processors read it.
int ofCharset(int charset);

// Whether a font has the Symbol font's name.
bool isSymbolFont(QStringView name);

extern const std::array<char16_t, 256> windows1252;
// The Symbol font's characters by code; the replacement character where the font has none.
extern const std::array<char16_t, 256> symbol;

// A Symbol-font character given as Unicode: Word writes the Symbol font's code N as U+F000 + N.
// Other characters stay as they are.
char16_t fromSymbolPrivateUse(char16_t unit);

// The text of a SYMBOL field from its instruction ("SYMBOL 183 \\f "Symbol" \\s 10"): the
// character, read as Unicode with \\u, in the Symbol font with \\f "Symbol", else as Windows-1252.
// Empty for other fields and for characters of other fonts, which have no Unicode meaning.
QString symbolField(QStringView instruction);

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
