/*
 * Turns private messages into frame bytes and back. encode() trusts its fields and writes them as
 * they are, while parse() checks the size against the type before it reads further, and rejects
 * what does not fit. Transfer frames skip the field layout in both directions: the whole frame,
 * type byte included, sits in one member.
 */
#include "privatemessage.h"

#include <QStringDecoder>
#include <QtEndian>

namespace {

bool carriesNumber(PrivateMessage::Type type)
{
    return type == PrivateMessage::Type::Line || type == PrivateMessage::Type::Ack;
}

QString oneLine(QString text)
{
    // Works on single UTF-16 units and swaps one for one, so the length stays the same and
    // surrogate pairs pass through whole.
    for (QChar &c : text) {
        if (c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
                 || c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace

PrivateMessage PrivateMessage::transferFrame(QByteArray frame)
{
    PrivateMessage message;
    // An empty frame has no first byte to read, so it becomes a Ping, which encode() writes as a
    // single byte. The type must be read before the frame is moved away below.
    message.type = frame.isEmpty() ? Type::Ping : Type(static_cast<unsigned char>(frame.front()));
    message.transfer = std::move(frame);
    return message;
}

QByteArray PrivateMessage::encode() const
{
    if (isTransfer())
        return transfer;
    QByteArray bytes(1, char(type));
    if (carriesNumber(type)) {
        char number[4];
        // The highest byte goes first: id 258 is written as 00 00 01 02.
        qToBigEndian(id, number);
        bytes.append(number, 4);
    }
    if (type == Type::Line)
        bytes.append(text.toUtf8());
    if (type == Type::Identity)
        bytes.append(identityKey).append(signature);
    return bytes;
}

std::optional<PrivateMessage> PrivateMessage::parse(QByteArrayView bytes)
{
    if (bytes.isEmpty() || bytes.size() > MaxBytes)
        return std::nullopt;
    const auto type = Type(static_cast<unsigned char>(bytes.front()));
    PrivateMessage message;
    message.type = type;
    // The transfer layer reads the frame and checks its bounds; it is at most MaxBytes here.
    if (message.isTransfer()) {
        message.transfer = bytes.toByteArray();
        return message;
    }
    switch (type) {
    case Type::Line:
        // A Line of exactly HeaderBytes passes and has empty text; an Ack must have that size and
        // no more.
        if (bytes.size() < HeaderBytes)
            return std::nullopt;
        break;
    case Type::Ack:
        if (bytes.size() != HeaderBytes)
            return std::nullopt;
        break;
    case Type::Ping:
    case Type::Pong:
    case Type::Absent:
    case Type::Bye:
        if (bytes.size() != 1)
            return std::nullopt;
        return message;
    case Type::Identity:
        // The exact size, 97 bytes, keeps both slices in range: the key is bytes 1 to 32 and the
        // signature bytes 33 to 96.
        if (bytes.size() != IdentityBytes)
            return std::nullopt;
        message.identityKey = bytes.sliced(1, IdentityKeyBytes).toByteArray();
        message.signature = bytes.sliced(1 + IdentityKeyBytes).toByteArray();
        return message;
    default:
        return std::nullopt;
    }
    // Line and Ack alone get this far, both with at least five bytes, so the four read here exist.
    message.id = qFromBigEndian<quint32>(bytes.data() + 1);
    if (type == Type::Line) {
        // A byte-order mark at the start is part of the text, as the sender typed it.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = utf8(bytes.sliced(HeaderBytes));
        // The decoder does its work when its result is converted to the QString above, so the
        // error flag means something only after that.
        if (utf8.hasError())
            return std::nullopt;
        message.text = oneLine(std::move(text));
    }
    return message;
}
