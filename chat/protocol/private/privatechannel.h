#pragma once

#include "privateidentity.h"
#include "privatemessage.h"
#include "secretbytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <sodium.h>

#include <array>
#include <memory>
#include <optional>

// One private conversation on one connection, without the connection: bytes go in, events and
// bytes to send come out, and the clock is whatever the caller passes. docs/private-protocol.md
// describes the protocol (version 02); in short:
//
//   host   -> caller  the line-cipher notice "This host holds private conversations only", then
//                     the greeting: magic, version, commitment to the host's fresh public key
//                     (every byte outside the line cipher's character set)
//   caller -> host    0x02, the caller's fresh public key
//   host   -> caller  0x03, the host's public key, the header of the host's stream; then its
//                     first frame: Identity (its identity key, its signature of the handshake)
//   caller -> host    0x04, the header of the caller's stream; then its first frame: Identity
//   then both ways    frames: 4-byte big-endian length n, n bytes of one secretstream message
//                     whose additional data is the length; the last frame (Bye) carries TAG_FINAL
//
// The verification code hashes the version, the commitment and both fresh public keys; each
// side's signature covers the same, and its role, so a proof made for one connection means
// nothing on another. The channel is open when the peer's Identity has been checked.
//
// What the peer can make it hold or do is bounded: one frame of input; one Pong owed at a time;
// at most MaxUnsentBytes waiting to be sent (the owner tells the channel what its connection
// has not sent yet), past which the peer has stopped reading and the conversation ends; and only
// what shows that the peer reads (its Pongs, lines and confirmations) keeps the conversation
// from ending for silence. A caller also recognises the host's classic busy and absent notices,
// and says plainly when the host speaks only the classic protocol; a host says so of a caller
// that speaks it.
class PrivateChannel
{
public:
    enum class Role { Host, Caller };

    // How long things may take, in milliseconds. Injectable so that tests need not wait.
    struct Timing
    {
        // From the connection to the open channel: a host on the far side of a slow mobile link
        // answers within a second or two; a host that says nothing for this long is classic.
        qint64 handshakeMs = 10'000;
        // A ping every so often keeps an idle link known to be alive...
        qint64 pingMs = 10'000;
        // ...and this long without a sign that the peer reads (three pings unanswered) ends it.
        qint64 silenceMs = 30'000;
    };

    struct Event
    {
        enum class Kind {
            Ready,     // text: the verification code, "NNNN NNNN"; the peer has proved its
                       // identity (peerIdentity()); lines may be sent from now on
            Line,      // text: the peer's line
            Delivered, // id: the peer showed this line of ours
            Absent,    // the host is away (authenticated, from a private host)
            Note,      // text: a classic host's notice, recognised: its wording
            Failed,    // text: why the conversation ends (empty: nothing to say); close the link
            Ended,     // the peer ended the conversation; close the link
            Transfer,  // bytes: one frame of a file transfer, type byte included, unchecked
        };
        Kind kind;
        QString text{};
        quint32 id = 0;
        QByteArray bytes{};
    };

    enum class SendResult { Sent, NotOpen, TooLong };

    // The notes this channel gives, for whoever shows them.
    static const QString ClassicHostNote;
    static const QString ClassicCallerNote;
    static const QString TamperedNote;
    static const QString NotUnderstoodNote;
    static const QString UnprovenNote;
    static const QString EndedEarlyNote;
    static const QString CutOffNote;
    static const QString StoppedReadingNote;
    static const QString NoIdentityNote;
    static const QString NoSecretMemoryNote;
    static QString otherVersionNote(unsigned char hostVersion);
    static QString tooSlowNote(qint64 handshakeMs);
    static QString lostNote(qint64 silenceMs);

    // The line-cipher notice with which a private host answers every caller first.
    static const QByteArray &privateOnlyNotice();

    // Sizes on the wire, for tests and tools that take the stream apart.
    // Version 03 is 02 with version 2 of the file transfer frames (chat/transfer/transferframe.h):
    // a caller of this program talks to a host of either; a host greets as 03.
    static constexpr unsigned char Version = 3;
    static constexpr unsigned char OldestVersion = 2;
    static constexpr std::array<unsigned char, 4> GreetingMagic = {0x1A, 0x0F, 0x1C, 0x12};
    static constexpr qsizetype KeyBytes = crypto_kx_PUBLICKEYBYTES;
    static constexpr qsizetype StreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
    static constexpr qsizetype GreetingBytes = 4 + 1 + 2 * 32; // magic, version, commitment as nibbles
    static constexpr qsizetype CallerKeyBytes = 1 + KeyBytes;
    static constexpr qsizetype RevealBytes = 1 + KeyBytes + StreamHeaderBytes;
    static constexpr qsizetype CallerHeaderBytes = 1 + StreamHeaderBytes;
    static constexpr qsizetype FrameLengthBytes = 4;
    static constexpr qsizetype FrameOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
    static constexpr qsizetype IdentityFrameBytes = FrameLengthBytes + PrivateMessage::IdentityBytes + FrameOverhead;
    // A length field above this ends the conversation before anything is allocated.
    static constexpr qsizetype MaxFrameBytes = PrivateMessage::MaxBytes + FrameOverhead;
    // Bytes waiting to be sent, here and in the connection, past which the peer has stopped
    // reading: sixteen of the longest lines, far more than a person or a healthy link leaves.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

    // A host has its greeting ready to send at once (takeOutgoing()). `identity` signs this side's
    // proof; without one the channel ends at once (NoIdentityNote).
    PrivateChannel(Role role, qint64 nowMs, std::shared_ptr<const PrivateIdentity> identity, Timing timing);
    PrivateChannel(Role role, qint64 nowMs, std::shared_ptr<const PrivateIdentity> identity);
    ~PrivateChannel();
    PrivateChannel(const PrivateChannel &) = delete;
    PrivateChannel &operator=(const PrivateChannel &) = delete;

    // Bytes from the peer, as they came. A peer can make the channel hold at most one frame
    // (MaxFrameBytes) beyond what it is given in one call.
    void receive(QByteArrayView bytes, qint64 nowMs);
    // The clock moved on: pings, silence, the handshake's time limit.
    void tick(qint64 nowMs);
    // How many bytes taken from takeOutgoing() the connection has not sent yet. While some wait, a
    // Pong already handed over may be among them, so a further Ping is not answered; past
    // MaxUnsentBytes (with what is still to be taken) the conversation ends: StoppedReadingNote.
    // An owner that never calls this has a connection that takes everything at once.
    void transportBacklog(qint64 unsentBytes);
    // When tick() next has something to do, if ever.
    std::optional<qint64> nextDeadline() const;
    // The connection ended (closed by either side, or failed).
    void transportEnded();

    // A chat line ("Name: text"); `shown` is what a "Not confirmed" note would name (the line
    // itself when empty).
    SendResult sendLine(const QString &line, const QString &shown = {});
    // One frame of a file transfer, type byte first (PrivateMessage::isTransferType), as one
    // message; TooLong for anything else or longer than a message. What waits to be sent is bounded
    // as for lines, so the owner sends these only while its connection has sent everything.
    SendResult sendTransfer(QByteArray frame);
    // The host tells the caller that it is away.
    void sendAbsent();
    // Ends the conversation: a last frame that tells the peer so, when the channel is open.
    void close();

    QByteArray takeOutgoing();
    QList<Event> takeEvents();
    bool hasEvents() const { return !m_events.isEmpty(); }

    // Lines sent that the peer has not confirmed, oldest first.
    QStringList undelivered() const;
    QString code() const { return m_code; }
    // The peer's identity key (PrivateIdentity::PublicKeyBytes), once it has proved it: empty before.
    QByteArray peerIdentity() const { return m_peerIdentity; }
    Role role() const { return m_role; }
    // Lines may be sent.
    bool isOpen() const { return m_phase == Phase::Open; }
    // The version both sides speak (known to a caller once the greeting came).
    unsigned char version() const { return m_version; }
    // Nothing more comes or goes; the connection is to be closed.
    bool hasEnded() const { return m_phase == Phase::Ended; }

private:
    enum class Phase { Handshake, Open, Ended };
    // What the next bytes from the peer must be.
    enum class Expect { HostWords, Greeting, CallerKey, Reveal, CallerHeader, Frames };

    struct Pending
    {
        quint32 id;
        QString shown;
    };

    // Each takes the bytes at the start of `data`; returns how many it used (0: it needs more,
    // or the conversation ended).
    qsizetype takeHostWords(QByteArrayView data);
    qsizetype takeGreeting(QByteArrayView data);
    qsizetype takeCallerKey(QByteArrayView data);
    qsizetype takeReveal(QByteArrayView data);
    qsizetype takeCallerHeader(QByteArrayView data);
    qsizetype takeFrame(QByteArrayView data);
    void handle(const PrivateMessage &message);
    void takeProof(const PrivateMessage &message);

    // Returns false when the frame would pass MaxUnsentBytes: the conversation has ended then.
    bool queue(const PrivateMessage &message, bool final = false);
    void queueProof();
    QByteArray transcript(Role signer) const;
    void openFrames();
    void fail(const QString &note);
    void finish();
    void wipeKeys();
    QString makeCode() const;
    const unsigned char *callerKey() const { return m_role == Role::Caller ? m_publicKey : m_peerPublicKey; }
    const unsigned char *hostKey() const { return m_role == Role::Host ? m_publicKey : m_peerPublicKey; }
    void emitEvent(Event::Kind kind, const QString &text = {}, quint32 id = 0);

    Role m_role;
    std::shared_ptr<const PrivateIdentity> m_identity;
    Timing m_timing;
    Phase m_phase = Phase::Handshake;
    Expect m_expect;
    qint64 m_startMs;
    qint64 m_nowMs;
    qint64 m_lastHeardMs = 0;
    qint64 m_nextPingMs = 0;
    qint64 m_received = 0; // bytes from the peer so far, up to the end of the handshake
    bool m_pushReady = false;

    // A Pong owed: one waits in m_out, or one was handed over and the connection has not been
    // empty since.
    bool m_pongQueued = false;
    bool m_pongHanded = false;
    bool m_backlogTold = false;
    qint64 m_backlog = 0;

    unsigned char m_publicKey[crypto_kx_PUBLICKEYBYTES];
    unsigned char m_peerPublicKey[crypto_kx_PUBLICKEYBYTES] = {};
    unsigned char m_commitment[32] = {};
    // The version of this conversation: this program's, or an older host's that a caller accepted.
    unsigned char m_version = Version;
    // The secrets, each in guarded memory and let go (wiped) the moment it is no longer needed:
    // the fresh secret key until the session keys are made, the receive key until the peer's
    // stream is opened, the two stream states while the conversation lasts.
    struct Streams
    {
        crypto_secretstream_xchacha20poly1305_state push;
        crypto_secretstream_xchacha20poly1305_state pull;
    };
    static_assert(alignof(Streams) == 1, "guarded memory is not aligned: the states are bytes only");
    SecretBytes m_secretKey{std::size_t(crypto_kx_SECRETKEYBYTES)};
    SecretBytes m_receiveKey{std::size_t(crypto_kx_SESSIONKEYBYTES)};
    SecretBytes m_streams{sizeof(Streams)};
    crypto_secretstream_xchacha20poly1305_state *push() { return &reinterpret_cast<Streams *>(m_streams.data())->push; }
    crypto_secretstream_xchacha20poly1305_state *pull() { return &reinterpret_cast<Streams *>(m_streams.data())->pull; }

    QString m_code;
    QByteArray m_peerIdentity;
    QByteArray m_in;
    QByteArray m_out;
    QList<Event> m_events;
    QList<Pending> m_pending;
    quint32 m_nextOutgoingId = 1;
    quint32 m_nextIncomingId = 1;
    bool m_ackDue = false;
};
