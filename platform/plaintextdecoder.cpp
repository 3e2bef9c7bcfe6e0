#include "plaintextdecoder.h"

#include "windows1252.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// How many bytes the UTF-8 sequence that starts with `lead` has; 0 for a byte that starts none.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether the complete sequence at `d` of `length` bytes is valid UTF-8: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool validSequence(const unsigned char *d, int length)
{
    for (int i = 1; i < length; ++i) {
        if ((d[i] & 0xC0) != 0x80)
            return false;
    }
    if (length == 3) {
        if (d[0] == 0xE0 && d[1] < 0xA0)
            return false;
        if (d[0] == 0xED && d[1] >= 0xA0)
            return false;
    } else if (length == 4) {
        if (d[0] == 0xF0 && d[1] < 0x90)
            return false;
        if (d[0] == 0xF4 && d[1] >= 0x90)
            return false;
    }
    return true;
}

} // namespace

PlainTextDecoder::PlainTextDecoder(const QByteArray &data) : m_data(data)
{
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8;
        m_pos = 3;
    } else if (data.startsWith("\xFF\xFE")) {
        m_encoding = Encoding::Utf16LE;
        m_pos = 2;
    } else if (data.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BE;
        m_pos = 2;
    }
    // Stateless: each piece holds whole characters, and a file cut off inside a character ends in a
    // replacement character.
    const auto encoding = m_encoding == Encoding::Utf16LE   ? QStringDecoder::Utf16LE
                          : m_encoding == Encoding::Utf16BE ? QStringDecoder::Utf16BE
                                                            : QStringDecoder::Utf8;
    m_decoder = QStringDecoder(encoding, QStringDecoder::Flag::Stateless);
}

void PlainTextDecoder::check(qsizetype bytes)
{
    if (m_encoding != Encoding::Unknown)
        return;
    const auto *d = reinterpret_cast<const unsigned char *>(m_data.constData());
    const qsizetype n = m_data.size();
    const qsizetype stop = std::min(n, m_checked + bytes);
    qsizetype i = m_checked;
    while (i < stop) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= stop) {
            quint64 word;
            std::memcpy(&word, d + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (d[i] < 0x80) {
            ++i;
            continue;
        }
        if (m_firstNonAscii < 0)
            m_firstNonAscii = i;
        const int length = sequenceLength(d[i]);
        if (length == 0) {
            m_encoding = Encoding::Windows1252;
            return;
        }
        if (i + length > n) {
            // Cut off at the end of the file: read as UTF-8, the rest ends in a replacement.
            i = n;
            break;
        }
        if (!validSequence(d + i, length)) {
            m_encoding = Encoding::Windows1252;
            return;
        }
        i += length;
    }
    m_checked = i;
    if (m_checked >= n)
        m_encoding = Encoding::Utf8;
}

qsizetype PlainTextDecoder::limit() const
{
    if (m_encoding != Encoding::Unknown)
        return m_data.size();
    // Before the first byte outside ASCII, UTF-8 and Windows-1252 read the same.
    return m_firstNonAscii >= 0 ? std::min(m_firstNonAscii, m_checked) : m_checked;
}

// Moves a piece's end back to the start of the character it falls in.
qsizetype PlainTextDecoder::pieceEnd(qsizetype end) const
{
    const qsizetype n = m_data.size();
    if (end >= n)
        return n;
    const auto *d = reinterpret_cast<const unsigned char *>(m_data.constData());
    switch (m_encoding) {
    case Encoding::Unknown:
    case Encoding::Utf8: {
        qsizetype at = end;
        while (at > m_pos && end - at < 3 && (d[at] & 0xC0) == 0x80)
            --at;
        return at > m_pos ? at : end;
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        qsizetype at = end - ((end - m_pos) & 1);
        if (at - 2 >= m_pos) {
            const char16_t last = m_encoding == Encoding::Utf16LE ? qFromLittleEndian<quint16>(d + at - 2)
                                                                  : qFromBigEndian<quint16>(d + at - 2);
            if (QChar::isHighSurrogate(last) && at - 2 > m_pos)
                at -= 2;
        }
        return at > m_pos ? at : end;
    }
    case Encoding::Windows1252:
        return end;
    }
    return end;
}

QString PlainTextDecoder::next(qsizetype bytes)
{
    const qsizetype stop = limit();
    if (m_pos >= stop)
        return QString();
    const qsizetype end = stop >= m_data.size() ? pieceEnd(std::min(m_data.size(), m_pos + bytes))
                                                : std::min(stop, m_pos + bytes);
    const QByteArrayView piece = QByteArrayView(m_data).sliced(m_pos, end - m_pos);
    QString text;
    if (m_encoding == Encoding::Windows1252)
        text = Windows1252::toUnicode(piece);
    else
        text = m_decoder.decode(piece);
    m_pos = end;
    const bool last = atEnd();
    if (last)
        m_data = QByteArray();
    return clean(std::move(text), last);
}

// One "\n" per line end; no control characters from a file.
QString PlainTextDecoder::clean(QString text, bool last)
{
    // One line break is one new block: CR LF counts once, and so does a lone CR, also where a
    // piece ends between the two.
    if (m_pendingCr) {
        m_pendingCr = false;
        if (!text.startsWith(QLatin1Char('\n')))
            text.prepend(QLatin1Char('\n'));
    }
    if (text.contains(QLatin1Char('\r'))) {
        if (!last && text.endsWith(QLatin1Char('\r'))) {
            m_pendingCr = true;
            text.chop(1);
        }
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
