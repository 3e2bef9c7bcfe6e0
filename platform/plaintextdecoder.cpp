#include "plaintextdecoder.h"

#include "windows1252.h"

#include <QStringDecoder>

namespace {

// Plain text by its byte-order mark: UTF-8, UTF-16 LE or BE; without one, UTF-8 when it is valid
// UTF-8 and Windows-1252 otherwise.
QString decodeBytes(const QByteArray &data)
{
    // Stateless: a file cut off inside a character ends in a replacement character.
    const auto decode = [&data](QStringDecoder::Encoding encoding, qsizetype mark) -> QString {
        // The decoder must outlive the conversion: decode() only describes the work to do.
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(data).sliced(mark));
    };
    if (data.startsWith("\xEF\xBB\xBF"))
        return decode(QStringDecoder::Utf8, 3);
    if (data.startsWith("\xFF\xFE"))
        return decode(QStringDecoder::Utf16LE, 2);
    if (data.startsWith("\xFE\xFF"))
        return decode(QStringDecoder::Utf16BE, 2);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        text = Windows1252::toUnicode(data);
    return text;
}

// The text of a plain-text file as the page takes it: one "\n" per line end, no control characters.
QString decodePlainText(const QByteArray &data)
{
    QString text = decodeBytes(data);
    // One line break is one new block: CR LF counts once, and so does a lone CR.
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    // As on the RTF path: control characters other than tab and line end are not taken from a
    // file, and characters that a document reads as structure show as the replacement character.
    qsizetype out = 0;
    QChar *units = text.data();
    for (qsizetype in = 0; in < text.size(); ++in) {
        char16_t unit = units[in].unicode();
        if ((unit < 0x20 && unit != u'\t' && unit != u'\n') || (unit >= 0x7F && unit <= 0x9F))
            continue;
        if (unit == QChar::ParagraphSeparator)
            unit = QChar::LineSeparator;
        else if ((unit >= 0xFDD0 && unit <= 0xFDEF) || unit == QChar::ObjectReplacementCharacter
                 || unit >= 0xFFFE)
            unit = QChar::ReplacementCharacter;
        units[out++] = QChar(unit);
    }
    text.truncate(out);
    return text;
}

} // namespace

QString PlainTextDecoder::decodeAll(const QByteArray &data)
{
    return decodePlainText(data);
}
