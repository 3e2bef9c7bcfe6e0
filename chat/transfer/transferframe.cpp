/*
 * Builds the frames of a file transfer and turns them into bytes and back. The builders all start
 * from simple(), which fixes type, number and direction, and they leave version at FirstVersion
 * unless the caller changes it. encode() and parse() mirror each other field by field, and both
 * ask lateHash() whether the hash travels in the Offer or in the sender's Done. encode() checks
 * nothing, while parse() returns nothing for a frame that breaks a size, range or direction rule.
 */
#include "transferframe.h"

#include <QStringDecoder>
#include <QtEndian>

namespace {

// The argument's type picks the width, 4 bytes here and 8 in the overload below, so passing a
// value of the wrong type would change the frame's layout.
void appendNumber(QByteArray &bytes, quint32 value)
{
    char number[4];
    qToBigEndian(value, number);
    bytes.append(number, 4);
}

void appendNumber(QByteArray &bytes, qint64 value)
{
    char number[8];
    qToBigEndian(quint64(value), number);
    bytes.append(number, 8);
}

// A 64-bit count within 0..MaxFileBytes, or -1.
qint64 readCount(QByteArrayView bytes, qsizetype at)
{
    // The caller must have checked that 8 bytes follow `at`. Read unsigned, a count with its top
    // bit set is huge and fails the limit, instead of turning into a negative size.
    const quint64 value = qFromBigEndian<quint64>(bytes.data() + at);
    return value <= quint64(TransferFrame::MaxFileBytes) ? qint64(value) : -1;
}

} // namespace

TransferFrame TransferFrame::offer(quint32 id, qint64 size, const std::array<unsigned char, HashBytes> &hash,
                                   const QString &name)
{
    TransferFrame frame = simple(Type::Offer, id, false);
    frame.size = size;
    frame.hash = hash;
    frame.name = name;
    return frame;
}

TransferFrame TransferFrame::chunk(quint32 id, qint64 offset, QByteArray bytes)
{
    TransferFrame frame = simple(Type::Chunk, id, false);
    frame.offset = offset;
    frame.bytes = std::move(bytes);
    return frame;
}

TransferFrame TransferFrame::ack(quint32 id, qint64 offset)
{
    TransferFrame frame = simple(Type::Ack, id, true);
    frame.offset = offset;
    return frame;
}

TransferFrame TransferFrame::cancel(quint32 id, bool fromReceiver, Reason reason)
{
    TransferFrame frame = simple(Type::Cancel, id, fromReceiver);
    frame.reason = reason;
    return frame;
}

TransferFrame TransferFrame::simple(Type type, quint32 id, bool fromReceiver)
{
    TransferFrame frame;
    frame.type = type;
    frame.id = id;
    frame.fromReceiver = fromReceiver;
    return frame;
}

QByteArray TransferFrame::encode() const
{
    QByteArray out;
    // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units),
    // so the name fits without growing the array.
    out.reserve(type == Type::Chunk ? ChunkHeaderBytes + bytes.size() : OfferFixedBytes + name.size() * 3);
    const bool late = lateHash();
    out.append(char(type));
    // The mask keeps the number out of the direction bit: number 5 goes out as 80 00 00 05 from
    // the receiver and as 00 00 00 05 from the sender.
    appendNumber(out, quint32((id & MaxNumber) | (fromReceiver ? AgainstFileBit : 0)));
    switch (type) {
    case Type::Offer:
        appendNumber(out, size);
        if (!late)
            out.append(reinterpret_cast<const char *>(hash.data()), HashBytes);
        out.append(name.toUtf8());
        break;
    case Type::Done:
        if (late && !fromReceiver)
            out.append(reinterpret_cast<const char *>(hash.data()), HashBytes);
        break;
    case Type::Chunk:
        appendNumber(out, offset);
        out.append(bytes);
        break;
    case Type::Ack:
        appendNumber(out, offset);
        break;
    case Type::Cancel:
        out.append(char(reason));
        break;
    case Type::Accept:
    case Type::Decline:
        break;
    }
    return out;
}

std::optional<TransferFrame> TransferFrame::parse(QByteArrayView bytes, int version)
{
    // This comes first because the type byte and the id are read below without another length
    // check.
    if (bytes.size() < HeaderBytes || bytes.size() > MaxBytes)
        return std::nullopt;
    const unsigned char typeByte = static_cast<unsigned char>(bytes.front());
    if (!isTransferType(typeByte))
        return std::nullopt;
    TransferFrame frame;
    frame.version = version;
    const bool late = frame.lateHash();
    frame.type = Type(typeByte);
    const quint32 id = qFromBigEndian<quint32>(bytes.data() + 1);
    frame.id = id & MaxNumber;
    frame.fromReceiver = id & AgainstFileBit;
    if (frame.id == 0)
        return std::nullopt;
    switch (frame.type) {
    case Type::Offer:
    case Type::Chunk:
        if (frame.fromReceiver)
            return std::nullopt;
        break;
    case Type::Accept:
    case Type::Decline:
    case Type::Ack:
        if (!frame.fromReceiver)
            return std::nullopt;
        break;
    case Type::Done:
    case Type::Cancel:
        break;
    }
    const qsizetype rest = bytes.size() - HeaderBytes;
    switch (frame.type) {
    case Type::Offer: {
        const qsizetype fixed = late ? LateHashOfferFixedBytes : OfferFixedBytes;
        // Once this holds, the 8 bytes of size and, in version 1, the 32 of hash are there to
        // read; what follows them is the name, which may be empty.
        if (bytes.size() < fixed || bytes.size() - fixed > MaxNameBytes)
            return std::nullopt;
        frame.size = readCount(bytes, HeaderBytes);
        if (frame.size < 0)
            return std::nullopt;
        if (!late)
            std::copy_n(reinterpret_cast<const unsigned char *>(bytes.data()) + HeaderBytes + 8, HashBytes,
                        frame.hash.begin());
        // A byte-order mark at the start stays part of the name (and is cleaned away with the other
        // invisible characters), so that what parses writes back the same.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        frame.name = utf8(bytes.sliced(fixed));
        // The decoder converts when its result is assigned to the string, so the error can only be
        // asked for afterwards.
        if (utf8.hasError())
            return std::nullopt;
        return frame;
    }
    case Type::Chunk: {
        // Negative when the frame is shorter than the chunk header: a bare 5-byte header gives 5 -
        // 13 = -8, which the test for less than 1 refuses before the offset is read.
        const qsizetype length = bytes.size() - ChunkHeaderBytes;
        if (length < 1 || length > MaxChunkBytes)
            return std::nullopt;
        frame.offset = readCount(bytes, HeaderBytes);
        if (frame.offset < 0 || frame.offset + length > MaxFileBytes)
            return std::nullopt;
        frame.bytes = bytes.sliced(ChunkHeaderBytes).toByteArray();
        return frame;
    }
    case Type::Ack:
        if (rest != 8)
            return std::nullopt;
        frame.offset = readCount(bytes, HeaderBytes);
        if (frame.offset < 0)
            return std::nullopt;
        return frame;
    case Type::Cancel: {
        if (rest != 1)
            return std::nullopt;
        const auto reason = static_cast<unsigned char>(bytes[HeaderBytes]);
        // Bytes above 9 read as Other, so a 100 from the peer does not come out as ConnectionLost.
        frame.reason = reason <= static_cast<unsigned char>(Reason::Stalled) ? Reason(reason) : Reason::Other;
        return frame;
    }
    case Type::Done:
        if (late && !frame.fromReceiver) {
            if (rest != HashBytes)
                return std::nullopt;
            std::copy_n(reinterpret_cast<const unsigned char *>(bytes.data()) + HeaderBytes, HashBytes, frame.hash.begin());
            return frame;
        }
        if (rest != 0)
            return std::nullopt;
        return frame;
    case Type::Accept:
    case Type::Decline:
        if (rest != 0)
            return std::nullopt;
        return frame;
    }
    return std::nullopt;
}
