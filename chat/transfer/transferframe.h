#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>

// One frame of a file transfer, as bytes: a type byte, the transfer's id (32 bits, big endian),
// then what the type carries. The id's top bit says which way the file goes: clear when the side
// that sends this frame offered the file (the file travels with the frame), set when the side that
// receives it did (the frame travels against the file); the other 31 bits are the offerer's number
// for the transfer, from 1. Every number is big endian; nothing has a length field of its own:
// what a frame carries ends where the frame ends. docs/private-protocol.md ("Sending files") has the grammar.
//
//   Offer    0x10 id size(8) hash(32) name    a file of `size` bytes whose BLAKE2b-256 is `hash`,
//                                             its suggested name in UTF-8 (0..MaxNameBytes bytes)
//   Accept   0x11 id                          send it
//   Decline  0x12 id                          do not
//   Chunk    0x13 id offset(8) bytes          1..MaxChunkBytes bytes of the file from `offset`
//   Ack      0x14 id offset(8)                every byte below `offset` is written
//   Done     0x15 id                          sender: every byte was sent; receiver: the file is saved
//   Cancel   0x16 id reason(1)                the transfer ends, for the reason given
//
// That is version 1 of these frames. Version 2 (the private conversation's version 03 carries it)
// offers a file at once, before it is hashed, and proves it whole at the end:
//
//   Offer    0x10 id size(8) name                a file of `size` bytes (no hash yet)
//   Done     0x15 id hash(32)                    sender: every byte was sent, and they hash to this
//
// every other frame as in version 1 (the receiver's Done carries nothing). One pass over the file
// on each side: the sender hashes the bytes as it sends them, the receiver as it writes them.
//
// The type bytes are chosen to be the private conversation's message types for these frames, so a
// frame can stand as a private message as it is.
struct TransferFrame
{
    enum class Type : unsigned char {
        Offer = 0x10,
        Accept = 0x11,
        Decline = 0x12,
        Chunk = 0x13,
        Ack = 0x14,
        Done = 0x15,
        Cancel = 0x16,
    };

    // Why a transfer ends early; a reason this program does not know reads as Other.
    enum class Reason : unsigned char {
        Other = 0,
        Cancelled = 1,    // the person cancelled
        TooManyOffers = 2, // the receiver already has MaxWaitingOffers offers waiting
        DiskFull = 3,     // the receiver's disk filled up
        WriteFailed = 4,  // the receiver could not write the file
        Mismatch = 5,     // the bytes do not hash to the offer's hash: tampered with
        SourceChanged = 6, // the sender's file changed while it was read
        SourceGone = 7,   // the sender's file went away or could not be read
        BadFrame = 8,     // a frame made no sense for this transfer
        Stalled = 9,      // nothing came for FileTransfers::Limits::stallMs (an older copy reads Other)
        // Never on the wire: the connection ended with the transfer unfinished.
        ConnectionLost = 100,
    };

    // A chunk is 16 KiB. It must fit in one private frame (64 KiB), and it is what a chat line may
    // have to wait behind: 16 KiB is 0.13 s on a 1 Mbit/s uplink (64 KiB would be half a second).
    // The frame and encryption overhead per chunk (about 35 bytes) is 0.2 % of it, and libsodium
    // seals 16 KiB in a few microseconds, so the size costs no speed on a fast link.
    static constexpr qsizetype MaxChunkBytes = 16 * 1024;
    // The longest name on the wire in bytes of UTF-8; the receiver cuts a name far shorter.
    static constexpr qsizetype MaxNameBytes = 1024;
    // The largest file that may be offered: 1 PiB, far beyond any disk, and far from overflowing an
    // offset plus a chunk.
    static constexpr qint64 MaxFileBytes = qint64(1) << 50;
    static constexpr qsizetype HashBytes = 32;
    static constexpr qsizetype IdBytes = 4;
    static constexpr qsizetype HeaderBytes = 1 + IdBytes;
    static constexpr qsizetype OfferFixedBytes = HeaderBytes + 8 + HashBytes;
    static constexpr qsizetype LateHashOfferFixedBytes = HeaderBytes + 8; // version 2
    static constexpr qsizetype ChunkHeaderBytes = HeaderBytes + 8;
    // The longest frame of all: a full chunk (an offer with the longest name is shorter).
    static constexpr qsizetype MaxBytes = std::max(ChunkHeaderBytes + MaxChunkBytes, OfferFixedBytes + MaxNameBytes);

    // The id's top bit; Offer and Chunk never carry it, Accept, Decline and Ack always do.
    static constexpr quint32 AgainstFileBit = 0x8000'0000u;
    static constexpr quint32 MaxNumber = AgainstFileBit - 1;

    // The versions of these frames this program speaks.
    static constexpr int FirstVersion = 1;
    static constexpr int LateHashVersion = 2;

    int version = FirstVersion; // how the frame is written; the same for every frame of a conversation
    Type type = Type::Accept;
    quint32 id = 0; // the offerer's number, 1..MaxNumber
    bool fromReceiver = false; // the frame's sender receives the file (the top bit)
    qint64 size = 0;   // Offer
    qint64 offset = 0; // Chunk, Ack
    std::array<unsigned char, HashBytes> hash {}; // Offer (version 1), the sender's Done (version 2)
    QString name;      // Offer
    QByteArray bytes;  // Chunk
    Reason reason = Reason::Other; // Cancel

    static TransferFrame offer(quint32 id, qint64 size, const std::array<unsigned char, HashBytes> &hash,
                               const QString &name);
    static TransferFrame chunk(quint32 id, qint64 offset, QByteArray bytes);
    static TransferFrame ack(quint32 id, qint64 offset);
    static TransferFrame cancel(quint32 id, bool fromReceiver, Reason reason);
    static TransferFrame simple(Type type, quint32 id, bool fromReceiver);

    QByteArray encode() const;
    // A frame as another copy of this program writes it, or nothing: an unknown type, a size that is
    // not the type's, a number of 0, a top bit that the type does not allow, a name that is not UTF-8 or too long, a chunk empty or too long, a size or an
    // offset beyond MaxFileBytes. Nothing is allocated before its length is checked.
    static std::optional<TransferFrame> parse(QByteArrayView bytes, int version = FirstVersion);
    // Whether the offer's hash comes with the sender's Done instead of with the offer.
    bool lateHash() const { return version >= LateHashVersion; }
    // Whether a message's type byte is one of these frames'.
    static bool isTransferType(unsigned char type) { return type >= 0x10 && type <= 0x16; }

    friend bool operator==(const TransferFrame &, const TransferFrame &) = default;
};
