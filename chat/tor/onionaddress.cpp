/*
 * Checks, tidies and builds version 3 onion addresses as plain text work, with no network access.
 * check() strips the host down to its label, decodes that to 35 bytes and compares the checksum
 * inside with one it computes; fromPublicKey() runs the other way, from key to text. Both
 * directions share checksum(), so they agree on what is hashed.
 */
#include "onionaddress.h"

#include <QCryptographicHash>

#include <optional>

namespace {
constexpr int EncodedLength = 56;
constexpr char Version = 3;
const QLatin1StringView Suffix(".onion");
const char Alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

// The host must already have passed isOnion(): the last six characters are cut off unseen. "
// ABC.onion. " becomes "abc".
QString label(const QString &host)
{
    QString text = host.trimmed().toLower();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    text.chop(Suffix.size());
    return text;
}

// RFC 4648 base32 without padding, lower case; 56 characters make exactly 35 bytes.
std::optional<QByteArray> decodeBase32(const QString &text)
{
    // Each character adds five bits at the low end of the buffer, and a byte is taken as soon as
    // eight are there. "77" is 31 and 31, ten bits all set: the byte 0xFF comes out and two bits
    // wait. Older bits shift off the top unused.
    QByteArray bytes;
    quint64 buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        int value = -1;
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            value = c.unicode() - 'a';
        else if (c >= QLatin1Char('2') && c <= QLatin1Char('7'))
            value = c.unicode() - '2' + 26;
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 5) | quint64(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

QByteArray checksum(const QByteArray &publicKey, char version)
{
    QCryptographicHash hash(QCryptographicHash::Sha3_256);
    hash.addData(QByteArrayView(".onion checksum"));
    hash.addData(publicKey);
    hash.addData(QByteArrayView(&version, 1));
    return hash.result().left(2);
}
} // namespace

bool OnionAddress::isOnion(const QString &host)
{
    QString text = host.trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.endsWith(Suffix, Qt::CaseInsensitive);
}

OnionAddress::Verdict OnionAddress::check(const QString &host)
{
    if (!isOnion(host))
        return Verdict::NotOnion;
    const QString text = label(host);
    if (text.size() != EncodedLength)
        return Verdict::WrongLength;
    const std::optional<QByteArray> bytes = decodeBase32(text);
    if (!bytes)
        return Verdict::NotBase32;
    // The length test above guarantees 35 bytes here, so the fixed offsets exist: key 0 to 31,
    // checksum 32 and 33, version 34.
    const QByteArray key = bytes->left(32);
    const char version = bytes->at(34);
    // The checksum is computed with the version byte the address carries, not with 3. A typo is
    // therefore told as a typo, and WrongVersion is left for an address that is whole.
    if (bytes->mid(32, 2) != checksum(key, version))
        return Verdict::BadChecksum;
    if (version != Version)
        return Verdict::WrongVersion;
    return Verdict::Valid;
}

QString OnionAddress::normalized(const QString &host)
{
    return label(host) + Suffix;
}

QString OnionAddress::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Valid:
        return {};
    case Verdict::NotOnion:
        return QStringLiteral("This is not an onion address (it does not end in .onion).");
    case Verdict::WrongLength:
        return QStringLiteral("An onion address has 56 letters and digits before .onion: check that "
                              "none is missing or extra (old 16-letter onion addresses no longer work).");
    case Verdict::NotBase32:
        return QStringLiteral("An onion address has only the letters a to z and the digits 2 to 7 "
                              "before .onion: check it for a typo.");
    case Verdict::BadChecksum:
        return QStringLiteral("This onion address has a typo (its check letters do not match): ask "
                              "the host for it again, best copied.");
    case Verdict::WrongVersion:
        return QStringLiteral("This onion address is of a version this program cannot reach.");
    }
    return {};
}

QString OnionAddress::fromPublicKey(const QByteArray &publicKey)
{
    QByteArray bytes = publicKey;
    bytes += checksum(publicKey, Version);
    bytes += Version;
    QString text;
    quint64 buffer = 0;
    int bits = 0;
    for (const char byte : std::as_const(bytes)) {
        // The reverse of decodeBase32: eight bits go in, five come out. A first byte 0xFF gives
        // "7" and leaves three bits. With a 32-byte key the 280 bits make exactly 56 letters and
        // none are left over.
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text += QLatin1Char(Alphabet[(buffer >> bits) & 0x1F]);
        }
    }
    return text + Suffix;
}
