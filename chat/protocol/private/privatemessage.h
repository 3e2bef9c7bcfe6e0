#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

// One message of a private conversation, as it stands inside an authenticated frame: a type byte,
// then what the type carries. Lines and their acknowledgements carry a 32-bit big-endian number,
// lines then their text in UTF-8.
//
//   Line    0x01 id text   a chat line, "Name: text"
//   Ack     0x02 id        every line up to this number was shown
//   Ping    0x03           are you there? (answered by Pong)
//   Pong    0x04
//   Absent  0x05           the host is away (sent by the host once the channel is open)
//   Bye     0x06           the conversation ends; the last frame of its stream
//   Identity 0x07 key sig  the sender's identity key (32 bytes) and its signature (64 bytes) of
//                          the handshake; the first frame of each stream, and only there
//   0x10..0x16   ...       a frame of a file transfer (chat/transfer/transferframe.h); the channel
//                          carries it whole, type byte included, and checks nothing in it
struct PrivateMessage
{
    enum class Type : unsigned char { Line = 1, Ack = 2, Ping = 3, Pong = 4, Absent = 5, Bye = 6, Identity = 7 };
    // The types of file transfer frames, first and last.
    static constexpr unsigned char FirstTransferType = 0x10;
    static constexpr unsigned char LastTransferType = 0x16;
    static bool isTransferType(unsigned char type) { return type >= FirstTransferType && type <= LastTransferType; }

    // The longest message, and so the longest line: a line is never split, and a peer can make the
    // receiver hold at most one frame of this size. 64 KiB is four times the longest line that the
    // classic receive path shows as one line (16 KiB) and far beyond anything typed.
    static constexpr qsizetype MaxBytes = 64 * 1024;
    static constexpr qsizetype HeaderBytes = 5; // type and number
    static constexpr qsizetype MaxLineBytes = MaxBytes - HeaderBytes;
    static constexpr qsizetype IdentityKeyBytes = 32;
    static constexpr qsizetype SignatureBytes = 64;
    static constexpr qsizetype IdentityBytes = 1 + IdentityKeyBytes + SignatureBytes;

    Type type = Type::Ping;
    quint32 id = 0;
    QString text{};
    // Identity only.
    QByteArray identityKey{};
    QByteArray signature{};
    // A transfer frame: the whole message, type byte included.
    QByteArray transfer{};

    bool isTransfer() const { return isTransferType(static_cast<unsigned char>(type)); }
    // A message of `type` with the number and text given (the rest empty).
    static PrivateMessage of(Type type, quint32 id = 0, QString text = {})
    {
        PrivateMessage message;
        message.type = type;
        message.id = id;
        message.text = std::move(text);
        return message;
    }
    // A transfer frame as a message; `frame` starts with its type byte (isTransferType()).
    static PrivateMessage transferFrame(QByteArray frame);

    QByteArray encode() const;
    // A message as the peer's program writes it, or nothing: unknown type, wrong size, a line that
    // is not UTF-8 or longer than MaxLineBytes. Control characters in a line's text are replaced
    // (a tab by a space, the rest by U+FFFD), so that one line stays one line on the page.
    static std::optional<PrivateMessage> parse(QByteArrayView bytes);
};
