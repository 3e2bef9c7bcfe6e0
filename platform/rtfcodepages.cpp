#include "rtfcodepages.h"

namespace RtfCodePages {

const char *name(int codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 852: return "IBM852";
    case 866: return "IBM866";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

int ofCharset(int charset)
{
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
    }
}

constinit const std::array<char16_t, 256> windows1252 = [] {
    constexpr char16_t high[32] = {
        u'\u20AC', 0x0081,    u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
        u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0x008D,    u'\u017D', 0x008F,
        0x0090,    u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
        u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0x009D,    u'\u017E', u'\u0178',
    };
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = char16_t(b);
    for (int b = 0; b < 32; ++b)
        table[0x80 + b] = high[b];
    return table;
}();

QStringDecoder *Decoders::decoderFor(int codePage)
{
    for (auto &[page, decoder] : m_decoders) {
        if (page == codePage)
            return decoder->isValid() ? decoder.get() : nullptr;
    }
    const char *decoderName = name(codePage);
    auto decoder = std::make_unique<QStringDecoder>(decoderName ? decoderName : "windows-1252");
    QStringDecoder *result = decoder->isValid() ? decoder.get() : nullptr;
    m_decoders.emplace_back(codePage, std::move(decoder));
    return result;
}

QString Decoders::decode(int codePage, QByteArrayView bytes)
{
    QStringDecoder *decoder = decoderFor(codePage);
    if (!decoder) {
        QString text(bytes.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            text[i] = QChar(windows1252[(unsigned char)bytes[i]]);
        return text;
    }
    QString text = decoder->decode(bytes);
    decoder->resetState();
    return text;
}

} // namespace RtfCodePages
