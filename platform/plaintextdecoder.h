#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

// The text of a file that is not RTF, as the page takes it, a piece at a time: by its byte-order
// mark UTF-8 or UTF-16; without one UTF-8 when the whole file is valid UTF-8, Windows-1252
// otherwise. One "\n" per line end, no control characters other than tab, and characters that a
// document reads as structure show as the replacement character.
//
// A file without a mark is checked for UTF-8 a piece at a time too, ahead of the text given out;
// the text before the first byte outside ASCII reads the same either way, so it is given out
// before the check is done. Pieces end between characters, never inside one.
class PlainTextDecoder
{
public:
    explicit PlainTextDecoder(const QByteArray &data);

    bool atEnd() const { return m_pos >= m_data.size(); }
    // Checks up to `bytes` more bytes for UTF-8; false while nothing more can be given out
    // without a further check.
    void check(qsizetype bytes);
    bool checked() const { return m_encoding != Encoding::Unknown; }
    // Whether next() has text to give out now.
    bool ready() const { return m_pos < limit(); }
    // The text of about the next `bytes` bytes, as far as the check allows.
    QString next(qsizetype bytes);

private:
    enum class Encoding { Unknown, Utf8, Utf16LE, Utf16BE, Windows1252 };

    qsizetype limit() const;
    qsizetype pieceEnd(qsizetype end) const;
    QString clean(QString text, bool last);

    QByteArray m_data;
    Encoding m_encoding = Encoding::Unknown;
    qsizetype m_pos = 0; // the next byte to decode
    qsizetype m_checked = 0; // bytes checked for UTF-8
    qsizetype m_firstNonAscii = -1;
    bool m_pendingCr = false; // the last piece ended in CR, which may pair with a LF
    QStringDecoder m_decoder;
};
