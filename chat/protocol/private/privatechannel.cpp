/*
 * Drives one end of an encrypted conversation as a state machine built on libsodium. receive()
 * buffers the peer's bytes and passes them to the step that m_expect names; a step checks its
 * message, appends its answer to m_out and sets the next expectation. Once the peer's signed proof
 * has passed, the phase moves from handshake to open, and frames then go through takeFrame() and
 * handle() inwards and queue() outwards. Every way out runs through finish(), which wipes the keys
 * but leaves output, events and unconfirmed lines for the owner to collect. After each call the
 * owner should therefore take both outgoing bytes and events, also when the channel has ended.
 */
#include "privatechannel.h"

#include "linecipher.h"
#include "notices.h"
#include "windows1252.h"

#include <QtEndian>

#include <algorithm>
#include <utility>

namespace {

constexpr unsigned char CallerKeyType = 0x02;
constexpr unsigned char RevealType = 0x03;
constexpr unsigned char CallerHeaderType = 0x04;
constexpr qsizetype CommitmentBytes = 32;
// The three contexts keep the hashes and the signed text apart, so a value made for one purpose
// cannot serve as another. Both sides must use identical bytes: changing a context breaks the
// handshake, or the match of the codes, with any peer that has the old one.
const QByteArray CommitmentContext = QByteArrayLiteral("Confabo 121 private: commitment");
const QByteArray CodeContext = QByteArrayLiteral("Confabo 121 private: verification code");
const QByteArray ProofContext = QByteArrayLiteral("Confabo 121 private: identity");

// Hashes the context and then the key, without a secret, so the caller can repeat it in
// takeReveal() from the revealed key. `commitment` must have room for CommitmentBytes.
void commit(const unsigned char *publicKey, unsigned char *commitment)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, CommitmentBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(CommitmentContext.constData()),
                              CommitmentContext.size());
    crypto_generichash_update(&state, publicKey, crypto_kx_PUBLICKEYBYTES);
    crypto_generichash_final(&state, commitment, CommitmentBytes);
}

QString wordingOf(const QByteArray &notice)
{
    return Windows1252::toUnicode(DecipherText(notice));
}

const unsigned char *bytesOf(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char *>(data.data());
}

} // namespace

const QString PrivateChannel::ClassicHostNote = QStringLiteral("The host does not hold private conversations");
const QString PrivateChannel::ClassicCallerNote = QStringLiteral("The caller does not hold private conversations");
const QString PrivateChannel::TamperedNote =
    QStringLiteral("The connection was tampered with: the conversation has been closed");
const QString PrivateChannel::NotUnderstoodNote =
    QStringLiteral("The peer sent something this program does not understand: the conversation has been closed");
const QString PrivateChannel::UnprovenNote =
    QStringLiteral("The peer did not prove the identity it claims: the conversation has been closed");
const QString PrivateChannel::EndedEarlyNote =
    QStringLiteral("The connection ended before the conversation was made private");
const QString PrivateChannel::CutOffNote =
    QStringLiteral("The connection was cut off: the peer did not end the conversation");
const QString PrivateChannel::StoppedReadingNote =
    QStringLiteral("The peer stopped reading: the conversation has been closed");
const QString PrivateChannel::NoIdentityNote =
    QStringLiteral("This copy has no identity for private conversations");
const QString PrivateChannel::NoSecretMemoryNote =
    QStringLiteral("The private conversation could not be set up: no memory is left to keep its keys in");

// Both numbers are padded to two digits, so version 3 reads "03".
QString PrivateChannel::otherVersionNote(unsigned char hostVersion)
{
    return QStringLiteral("The host speaks version %1 of private conversations, this program version %2: "
                          "both need the same version")
        .arg(hostVersion, 2, 10, QLatin1Char('0'))
        .arg(Version, 2, 10, QLatin1Char('0'));
}

QString PrivateChannel::tooSlowNote(qint64 handshakeMs)
{
    // Rounds up to whole seconds: 10'000 ms gives 10, 10'001 ms gives 11, and a limit below one
    // second gives 1 instead of 0.
    return QStringLiteral("The private conversation could not be set up: the handshake did not finish "
                          "within %1 seconds")
        .arg((handshakeMs + 999) / 1000);
}

QString PrivateChannel::lostNote(qint64 silenceMs)
{
    return QStringLiteral("The connection was lost: no answer from the peer for %1 seconds")
        .arg((silenceMs + 999) / 1000);
}

const QByteArray &PrivateChannel::privateOnlyNotice()
{
    // Enciphered once and kept for the life of the program. takeHostWords() recognises this notice
    // by its address, so this must keep returning the same object.
    static const QByteArray notice = EncipherText("This host holds private conversations only");
    return notice;
}

PrivateChannel::PrivateChannel(Role role, qint64 nowMs, std::shared_ptr<const PrivateIdentity> identity,
                               Timing timing)
    : m_role(role),
      m_identity(std::move(identity)),
      m_timing(timing),
      m_expect(role == Role::Host ? Expect::CallerKey : Expect::HostWords),
      m_startMs(nowMs),
      m_nowMs(nowMs)
{
    // Failing in the constructor still leaves a usable object: it has ended, and its Failed event
    // waits in takeEvents().
    if (!m_identity) {
        fail(NoIdentityNote);
        return;
    }
    // The guarded buffers were allocated by the member initialisers. This one check is what lets
    // push(), pull() and the key exchange use them later without testing for null.
    if (m_secretKey.isNull() || m_receiveKey.isNull() || m_streams.isNull()) {
        fail(NoSecretMemoryNote);
        return;
    }
    // Both roles make a fresh key pair for each channel, so the session keys, the code and the
    // proofs belong to this connection alone.
    crypto_kx_keypair(m_publicKey, m_secretKey.data());
    if (role == Role::Host) {
        // The caller learns only the commitment until it has sent its own key.
        commit(m_publicKey, m_commitment);
        m_out = privateOnlyNotice();
        m_out.append(reinterpret_cast<const char *>(GreetingMagic.data()), GreetingMagic.size());
        m_out.append(char(Version));
        // Nibbles keep every byte of the greeting outside the line cipher's character set, so a
        // classic caller shows the notice and nothing else.
        for (const unsigned char byte : m_commitment)
            m_out.append(char(byte >> 4)).append(char(byte & 0x0F));
    }
}

PrivateChannel::PrivateChannel(Role role, qint64 nowMs, std::shared_ptr<const PrivateIdentity> identity)
    : PrivateChannel(role, nowMs, std::move(identity), Timing())
{
}

PrivateChannel::~PrivateChannel()
{
    wipeKeys();
}

void PrivateChannel::wipeKeys()
{
    // Assigning an empty SecretBytes lets go of the old buffer. m_pushReady has to fall with it,
    // because push() would otherwise work on a stream state that is gone.
    m_secretKey = SecretBytes();
    m_receiveKey = SecretBytes();
    m_streams = SecretBytes();
    m_pushReady = false;
}

QByteArray PrivateChannel::takeOutgoing()
{
    // A Pong handed over now is owed until the connection has sent it, which only an owner that
    // tells the backlog knows; for any other the connection takes everything at once.
    m_pongHanded = (m_pongHanded || m_pongQueued) && m_backlogTold;
    m_pongQueued = false;
    // Also works after the end: finish() leaves m_out alone, so a goodbye queued by close() can
    // still be collected here.
    return std::exchange(m_out, {});
}

QList<PrivateChannel::Event> PrivateChannel::takeEvents()
{
    return std::exchange(m_events, {});
}

QStringList PrivateChannel::undelivered() const
{
    // Lines stay in m_pending when the conversation ends, so this can still be asked after a
    // failure to name what was not confirmed.
    QStringList lines;
    for (const Pending &line : m_pending)
        lines << line.shown;
    return lines;
}

void PrivateChannel::emitEvent(Event::Kind kind, const QString &text, quint32 id)
{
    Event event{};
    event.kind = kind;
    event.text = text;
    event.id = id;
    m_events.append(event);
}

void PrivateChannel::finish()
{
    m_phase = Phase::Ended;
    // Clearing m_in invalidates the view that receive() gave to the running step. A step must not
    // read its `data` after anything that may end the channel, which includes queue().
    m_in.clear();
    wipeKeys();
}

void PrivateChannel::fail(const QString &note)
{
    // The first reason wins: a later failure neither replaces the note nor adds a second Failed
    // event.
    if (m_phase == Phase::Ended)
        return;
    finish();
    emitEvent(Event::Kind::Failed, note);
}

// ---------------------------------------------------------------------------------------------
// Receiving

void PrivateChannel::receive(QByteArrayView bytes, qint64 nowMs)
{
    m_nowMs = nowMs;
    if (m_phase == Phase::Ended)
        return;
    // Counted so that tick() can tell a peer that never said a word from one that stalled halfway.
    if (m_phase == Phase::Handshake)
        m_received += bytes.size();
    m_in.append(bytes);
    qsizetype at = 0;
    // The phase is tested before slicing: a step that ends the channel empties m_in, and after a
    // Bye `at` has still moved on, so slicing first would reach past the end.
    while (m_phase != Phase::Ended) {
        const QByteArrayView data = QByteArrayView(m_in).sliced(at);
        if (data.isEmpty())
            break;
        qsizetype used = 0;
        switch (m_expect) {
        case Expect::HostWords: used = takeHostWords(data); break;
        case Expect::Greeting: used = takeGreeting(data); break;
        case Expect::CallerKey: used = takeCallerKey(data); break;
        case Expect::Reveal: used = takeReveal(data); break;
        case Expect::CallerHeader: used = takeCallerHeader(data); break;
        case Expect::Frames: used = takeFrame(data); break;
        }
        // Zero means the step needs more bytes or has ended the channel. The unread rest stays in
        // m_in, and the same step sees it again from its first byte on the next call.
        if (used == 0)
            break;
        at += used;
    }
    // One confirmation for all the lines of this read: a flood of lines costs the sender one
    // small frame per read, not one per line.
    if (std::exchange(m_ackDue, false))
        queue(PrivateMessage::of(PrivateMessage::Type::Ack, m_nextIncomingId - 1));
    // Looked at again because queuing the confirmation can itself end the channel, when the unsent
    // bytes would pass their limit. `at` then no longer fits the emptied buffer.
    if (m_phase == Phase::Ended)
        m_in.clear();
    else
        m_in.remove(0, at);
}

qsizetype PrivateChannel::takeHostWords(QByteArrayView data)
{
    // A classic host says nothing, or its absent notice, or its busy notice before it closes.
    // A private host starts with its own notice. Anything else is a classic host's line. One
    // notice is shown at most: whatever follows it is not waited for.
    const QByteArray *const notices[] = {&BusyNotice(), &AbsentNotice(), &privateOnlyNotice()};
    // Set when what has come so far is the beginning of some notice. A notice split over several
    // reads is waited for, while the first byte that fits none of them settles the matter.
    bool couldBeNotice = false;
    for (const QByteArray *notice : notices) {
        if (data.startsWith(*notice)) {
            // Uses up the notice alone: the greeting may already follow in the same read, and the
            // loop in receive() passes it to takeGreeting().
            if (notice == &privateOnlyNotice()) {
                m_expect = Expect::Greeting;
                return notice->size();
            }
            // The note goes out before the failure, so the owner sees the host's own words before
            // it is told to close the link.
            emitEvent(Event::Kind::Note, wordingOf(*notice));
            // Turned away: the notice has said it all. Absent: only a classic host sends it
            // before a greeting.
            fail(notice == &BusyNotice() ? QString() : ClassicHostNote);
            return 0;
        }
        couldBeNotice = couldBeNotice || QByteArrayView(*notice).startsWith(data);
    }
    if (!couldBeNotice)
        fail(ClassicHostNote);
    return 0;
}

qsizetype PrivateChannel::takeGreeting(QByteArrayView data)
{
    const QByteArrayView magic(reinterpret_cast<const char *>(GreetingMagic.data()), GreetingMagic.size());
    // Compares as much of the magic as has arrived, so a wrong first byte fails at once instead of
    // waiting for the rest.
    const qsizetype seen = std::min(data.size(), magic.size());
    if (data.first(seen) != magic.first(seen)) {
        fail(TamperedNote);
        return 0;
    }
    if (data.size() <= magic.size())
        return 0;
    // The version is read as soon as it is there: a host of another version is named at once.
    // An older host of a version this program still speaks is answered in its version.
    const auto version = static_cast<unsigned char>(data[magic.size()]);
    if (version < OldestVersion || version > Version) {
        fail(otherVersionNote(version));
        return 0;
    }
    // The version goes into the signed transcript and the code. If a 03 were changed to 02 on the
    // way, the caller would sign with 2 while the host checks with 3, and the proof would fail.
    // Reading it again while the greeting is incomplete sets the same value.
    m_version = version;
    if (data.size() < GreetingBytes)
        return 0;
    const unsigned char *nibbles = bytesOf(data) + magic.size() + 1;
    // Two bytes make one: 0x0A and 0x07 become 0xA7. A byte above 0x0F cannot come from a host's
    // greeting, so it is refused rather than masked.
    for (qsizetype i = 0; i < CommitmentBytes; ++i) {
        if (nibbles[2 * i] > 0x0F || nibbles[2 * i + 1] > 0x0F) {
            fail(TamperedNote);
            return 0;
        }
        m_commitment[i] = static_cast<unsigned char>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
    }
    // The caller's key leaves only now that the whole commitment is stored. Sent earlier, it would
    // let the host choose its key after seeing this one.
    m_out.append(char(CallerKeyType));
    m_out.append(reinterpret_cast<const char *>(m_publicKey), KeyBytes);
    m_expect = Expect::Reveal;
    return GreetingBytes;
}

qsizetype PrivateChannel::takeCallerKey(QByteArrayView data)
{
    const auto first = static_cast<unsigned char>(data.front());
    // The type byte is judged before the length, so a wrong peer is named from its first byte and
    // not held until a full key has arrived.
    if (first != CallerKeyType) {
        // A classic caller's first line: it has read the notice already.
        fail(IsMember(first) ? ClassicCallerNote : TamperedNote);
        return 0;
    }
    if (data.size() < CallerKeyBytes)
        return 0;
    std::copy_n(bytesOf(data) + 1, KeyBytes, m_peerPublicKey);
    SecretBytes transmitKey(crypto_kx_SESSIONKEYBYTES);
    if (transmitKey.isNull()) {
        fail(NoSecretMemoryNote);
        return 0;
    }
    // The server and client calls yield the same two keys crosswise: what one side transmits with,
    // the other receives with. A nonzero result means the peer's public key is unacceptable.
    if (crypto_kx_server_session_keys(m_receiveKey.data(), transmitKey.data(), m_publicKey, m_secretKey.data(),
                                      m_peerPublicKey)
        != 0) {
        fail(TamperedNote);
        return 0;
    }
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(push(), header, transmitKey.data());
    // The secret key has done its work once the session keys exist. The receive key must stay,
    // because the caller's stream header has not come yet; takeCallerHeader() drops it.
    m_secretKey = SecretBytes();
    // Must come before queueProof(), since queue() refuses to send until the push stream is ready.
    m_pushReady = true;
    m_code = makeCode();
    // The key and stream header go in clear ahead of the proof: the caller needs both before it
    // can decrypt the first frame.
    m_out.append(char(RevealType));
    m_out.append(reinterpret_cast<const char *>(m_publicKey), KeyBytes);
    m_out.append(reinterpret_cast<const char *>(header), sizeof header);
    queueProof();
    m_expect = Expect::CallerHeader;
    return CallerKeyBytes;
}

qsizetype PrivateChannel::takeReveal(QByteArrayView data)
{
    if (static_cast<unsigned char>(data.front()) != RevealType) {
        fail(TamperedNote);
        return 0;
    }
    if (data.size() < RevealBytes)
        return 0;
    std::copy_n(bytesOf(data) + 1, KeyBytes, m_peerPublicKey);
    unsigned char expected[CommitmentBytes];
    commit(m_peerPublicKey, expected);
    // The host's key must be the one it committed to before it saw ours.
    if (sodium_memcmp(expected, m_commitment, CommitmentBytes) != 0) {
        fail(TamperedNote);
        return 0;
    }
    SecretBytes transmitKey(crypto_kx_SESSIONKEYBYTES);
    if (transmitKey.isNull()) {
        fail(NoSecretMemoryNote);
        return 0;
    }
    // The order matters: the pull stream is opened with the receive key that the first call fills
    // in, and `||` skips it when that call fails.
    if (crypto_kx_client_session_keys(m_receiveKey.data(), transmitKey.data(), m_publicKey, m_secretKey.data(),
                                      m_peerPublicKey)
            != 0
        || crypto_secretstream_xchacha20poly1305_init_pull(pull(), bytesOf(data) + 1 + KeyBytes, m_receiveKey.data())
               != 0) {
        fail(TamperedNote);
        return 0;
    }
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(push(), header, transmitKey.data());
    // Unlike the host, the caller already has the peer's stream header, so both keys can go at
    // once.
    m_secretKey = SecretBytes();
    m_receiveKey = SecretBytes();
    m_pushReady = true;
    m_code = makeCode();
    // The header has to precede the Identity frame in m_out, as the host opens its pull stream
    // from it before reading frames.
    m_out.append(char(CallerHeaderType));
    m_out.append(reinterpret_cast<const char *>(header), sizeof header);
    queueProof();
    openFrames();
    return RevealBytes;
}

qsizetype PrivateChannel::takeCallerHeader(QByteArrayView data)
{
    if (static_cast<unsigned char>(data.front()) != CallerHeaderType) {
        fail(TamperedNote);
        return 0;
    }
    if (data.size() < CallerHeaderBytes)
        return 0;
    // Opens the host's receiving direction with the key kept since takeCallerKey(). The phase
    // remains Handshake until the caller's proof, the first frame, has passed.
    if (crypto_secretstream_xchacha20poly1305_init_pull(pull(), bytesOf(data) + 1, m_receiveKey.data()) != 0) {
        fail(TamperedNote);
        return 0;
    }
    m_receiveKey = SecretBytes();
    openFrames();
    return CallerHeaderBytes;
}

qsizetype PrivateChannel::takeFrame(QByteArrayView data)
{
    if (data.size() < FrameLengthBytes)
        return 0;
    // The length covers the encrypted part, not its own four bytes. With libsodium's overhead of
    // 17 bytes, a 5-byte message has length 22 and takes 26 bytes on the wire.
    const quint32 length = qFromBigEndian<quint32>(data.data());
    // Checked before anything is held for it: a huge length ends the conversation at once.
    if (length <= quint32(FrameOverhead) || length > quint32(MaxFrameBytes)) {
        fail(TamperedNote);
        return 0;
    }
    // A partial frame must not reach the decryption: a successful pull advances the stream state,
    // so each frame is pulled once, when it is complete.
    if (data.size() < FrameLengthBytes + qsizetype(length))
        return 0;
    QByteArray plain(qsizetype(length) - FrameOverhead, Qt::Uninitialized);
    unsigned long long plainLength = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(
            pull(), reinterpret_cast<unsigned char *>(plain.data()), &plainLength, &tag,
            bytesOf(data) + FrameLengthBytes, length, bytesOf(data), FrameLengthBytes)
        != 0) {
        // Changed, replayed, reordered or from another stream: nothing of it is shown.
        fail(TamperedNote);
        return 0;
    }
    const std::optional<PrivateMessage> message = PrivateMessage::parse(plain);
    // The final tag and Bye must come together. Either one without the other ends the
    // conversation, and so do the push and rekey tags, which this side does not send.
    const bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    // The decrypted bytes are wiped as soon as they are parsed, before any of the checks below can
    // return.
    SecretBytes::wipe(plain);
    if (!message || tag == crypto_secretstream_xchacha20poly1305_TAG_PUSH
        || tag == crypto_secretstream_xchacha20poly1305_TAG_REKEY
        || final != (message->type == PrivateMessage::Type::Bye)) {
        fail(NotUnderstoodNote);
        return 0;
    }
    if (m_phase == Phase::Handshake)
        takeProof(*message);
    else
        handle(*message);
    return FrameLengthBytes + length;
}

void PrivateChannel::takeProof(const PrivateMessage &message)
{
    // The first frame, and only it, proves who the peer is: its identity key signed this
    // connection's handshake, so the proof of another connection (a relay's) does not pass.
    if (message.type != PrivateMessage::Type::Identity) {
        fail(NotUnderstoodNote);
        return;
    }
    // The transcript is rebuilt for the other role. A peer that sent this side's own proof back
    // would fail, because the role letter in it differs.
    const Role signer = m_role == Role::Host ? Role::Caller : Role::Host;
    if (!PrivateIdentity::verify(message.identityKey, transcript(signer), message.signature)) {
        fail(UnprovenNote);
        return;
    }
    m_peerIdentity = message.identityKey;
    m_phase = Phase::Open;
    m_received = 0;
    // The silence and ping clocks start here, so time spent on the handshake does not count
    // against the open conversation.
    m_lastHeardMs = m_nowMs;
    m_nextPingMs = m_nowMs + m_timing.pingMs;
    emitEvent(Event::Kind::Ready, m_code);
}

void PrivateChannel::handle(const PrivateMessage &message)
{
    using Type = PrivateMessage::Type;
    if (message.isTransfer()) {
        // Read, bounded and judged by the transfer layer above.
        Event event{};
        event.kind = Event::Kind::Transfer;
        event.bytes = message.transfer;
        m_events.append(event);
        return;
    }
    switch (message.type) {
    case Type::Line:
        // Line numbers start at 1 and rise by one, so a repeated or skipped line ends the
        // conversation instead of passing unnoticed.
        if (message.id != m_nextIncomingId) {
            fail(NotUnderstoodNote);
            return;
        }
        ++m_nextIncomingId;
        m_lastHeardMs = m_nowMs;
        emitEvent(Event::Kind::Line, message.text, message.id);
        m_ackDue = true;
        return;
    case Type::Ack:
        // Confirms every line up to its number: at least one not yet confirmed, none not yet sent.
        if (m_pending.isEmpty() || message.id < m_pending.front().id || message.id >= m_nextOutgoingId) {
            fail(NotUnderstoodNote);
            return;
        }
        m_lastHeardMs = m_nowMs;
        while (!m_pending.isEmpty() && m_pending.front().id <= message.id)
            emitEvent(Event::Kind::Delivered, {}, m_pending.takeFirst().id);
        return;
    case Type::Ping:
        // Proves nothing about the peer's reading, and asks for one Pong at a time: a peer that
        // pings without reading makes this side hold one Pong, not one per Ping.
        if (m_pongQueued || m_pongHanded)
            return;
        // Marked as owed only if it was really queued: queue() may end the channel instead.
        if (queue(PrivateMessage::of(Type::Pong)))
            m_pongQueued = true;
        return;
    case Type::Pong:
        m_lastHeardMs = m_nowMs;
        return;
    case Type::Absent:
        // Being away is something a host tells its caller, so a host that receives this ends the
        // conversation.
        if (m_role != Role::Caller) {
            fail(NotUnderstoodNote);
            return;
        }
        emitEvent(Event::Kind::Absent);
        return;
    case Type::Identity:
        fail(NotUnderstoodNote);
        return;
    case Type::Bye:
        // Ends without a note and without a goodbye of its own in return; the peer has already
        // sent its last frame.
        finish();
        emitEvent(Event::Kind::Ended);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

bool PrivateChannel::queue(const PrivateMessage &message, bool final)
{
    if (m_phase == Phase::Ended || !m_pushReady)
        return false;
    const QByteArray plain = message.encode();
    const qsizetype length = plain.size() + FrameOverhead;
    // The goodbye is the last frame and tiny: it goes whatever waits.
    if (!final && m_backlog + m_out.size() + FrameLengthBytes + length > MaxUnsentBytes) {
        // What waits is dropped, since the peer is not taking it. There is no carrying on after
        // that: the stream needs its frames complete and in order, so the channel fails as well.
        m_out.clear();
        fail(StoppedReadingNote);
        return false;
    }
    const qsizetype at = m_out.size();
    m_out.resize(at + FrameLengthBytes + length);
    // Taken after the resize, which may move the buffer. The frame is then encrypted straight into
    // its place in m_out.
    auto *frame = reinterpret_cast<unsigned char *>(m_out.data()) + at;
    // Has to be written before the push, which authenticates these four bytes as additional data.
    // takeFrame() passes the same bytes to its pull.
    qToBigEndian(quint32(length), frame);
    crypto_secretstream_xchacha20poly1305_push(
        push(), frame + FrameLengthBytes, nullptr, reinterpret_cast<const unsigned char *>(plain.constData()),
        plain.size(), frame, FrameLengthBytes,
        final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    return true;
}

QByteArray PrivateChannel::transcript(Role signer) const
{
    // Both sides must build the same bytes in the same order. callerKey() and hostKey() choose by
    // role, so the caller's key comes first on either side.
    QByteArray bytes = ProofContext;
    bytes.append(char(m_version));
    bytes.append(signer == Role::Host ? 'H' : 'C');
    bytes.append(reinterpret_cast<const char *>(m_commitment), CommitmentBytes);
    bytes.append(reinterpret_cast<const char *>(callerKey()), KeyBytes);
    bytes.append(reinterpret_cast<const char *>(hostKey()), KeyBytes);
    return bytes;
}

void PrivateChannel::queueProof()
{
    PrivateMessage proof = PrivateMessage::of(PrivateMessage::Type::Identity);
    proof.identityKey = m_identity->publicKey();
    // Needs the version, the commitment and both public keys in place, so the steps call it after
    // they have stored the peer's key.
    proof.signature = m_identity->sign(transcript(m_role));
    queue(proof);
}

PrivateChannel::SendResult PrivateChannel::sendLine(const QString &line, const QString &shown)
{
    if (!isOpen())
        return SendResult::NotOpen;
    PrivateMessage message = PrivateMessage::of(PrivateMessage::Type::Line, m_nextOutgoingId, line);
    // Measured in UTF-8 bytes, not characters: an "é" counts as two.
    if (line.toUtf8().size() > PrivateMessage::MaxLineBytes)
        return SendResult::TooLong;
    if (!queue(message))
        return SendResult::NotOpen;
    // The number is used up only when the line was queued. A refused line must leave no gap, or
    // the peer would end the conversation at the next one.
    ++m_nextOutgoingId;
    m_pending.append(Pending{message.id, shown.isEmpty() ? line : shown});
    return SendResult::Sent;
}

PrivateChannel::SendResult PrivateChannel::sendTransfer(QByteArray frame)
{
    if (!isOpen())
        return SendResult::NotOpen;
    // TooLong also stands for an empty frame and for a first byte that is no transfer type.
    // Transfer frames get no line number and never show up in undelivered().
    if (frame.isEmpty() || !PrivateMessage::isTransferType(static_cast<unsigned char>(frame.front()))
        || frame.size() > PrivateMessage::MaxBytes)
        return SendResult::TooLong;
    return queue(PrivateMessage::transferFrame(std::move(frame))) ? SendResult::Sent : SendResult::NotOpen;
}

void PrivateChannel::sendAbsent()
{
    if (m_role == Role::Host && isOpen())
        queue(PrivateMessage::of(PrivateMessage::Type::Absent));
}

void PrivateChannel::close()
{
    if (m_phase == Phase::Ended)
        return;
    // During the handshake the channel ends without a goodbye. No event is emitted either way,
    // since the owner asked for the end; a queued Bye still has to be fetched with takeOutgoing().
    if (isOpen())
        queue(PrivateMessage::of(PrivateMessage::Type::Bye), true);
    finish();
}

// ---------------------------------------------------------------------------------------------
// Time and the end of the connection

void PrivateChannel::openFrames()
{
    m_expect = Expect::Frames;
}

void PrivateChannel::transportBacklog(qint64 unsentBytes)
{
    m_backlogTold = true;
    m_backlog = qMax<qint64>(unsentBytes, 0);
    // The connection reports a byte count, not which frames have left. Only an empty backlog shows
    // that the Pong handed over earlier is gone.
    if (m_backlog == 0)
        m_pongHanded = false;
    // The limit covers both sides of the handover: 600 KiB unsent in the connection and 500 KiB
    // still in m_out are together over 1 MiB and end the conversation.
    if (m_phase != Phase::Ended && m_backlog + m_out.size() > MaxUnsentBytes) {
        m_out.clear();
        fail(StoppedReadingNote);
    }
}

void PrivateChannel::tick(qint64 nowMs)
{
    m_nowMs = nowMs;
    if (m_phase == Phase::Ended)
        return;
    if (m_phase == Phase::Handshake) {
        if (nowMs - m_startMs < m_timing.handshakeMs)
            return;
        // Silence from the very start is how a classic peer behaves; anything else that stalls
        // is a handshake that did not finish.
        if (m_received == 0 && m_expect == Expect::HostWords)
            fail(ClassicHostNote);
        else if (m_received == 0 && m_expect == Expect::CallerKey)
            fail(ClassicCallerNote);
        else
            fail(tooSlowNote(m_timing.handshakeMs));
        return;
    }
    // Checked before the ping, so no further ping is queued for a peer already given up.
    if (nowMs - m_lastHeardMs >= m_timing.silenceMs) {
        fail(lostNote(m_timing.silenceMs));
        return;
    }
    if (nowMs >= m_nextPingMs) {
        queue(PrivateMessage::of(PrivateMessage::Type::Ping));
        // Counted from now, not from the missed deadline: a tick that comes late sends one ping,
        // not one for each interval that passed.
        m_nextPingMs = nowMs + m_timing.pingMs;
    }
}

std::optional<qint64> PrivateChannel::nextDeadline() const
{
    if (m_phase == Phase::Ended)
        return std::nullopt;
    if (m_phase == Phase::Handshake)
        return m_startMs + m_timing.handshakeMs;
    // If the peer was last heard at 5'000 and a ping is due at 15'000, the default silence limit
    // falls at 35'000 and the answer is 15'000. Incoming messages and sent pings move these times,
    // so ask again after receive() and tick().
    return std::min(m_lastHeardMs + m_timing.silenceMs, m_nextPingMs);
}

void PrivateChannel::transportEnded()
{
    if (m_phase == Phase::Ended)
        return;
    // After a Bye or close() the channel has already ended, so the closing connection adds no
    // failure. Reaching this point in the open phase means that no goodbye came.
    if (m_phase == Phase::Open)
        fail(CutOffNote);
    else
        fail(EndedEarlyNote);
}

QString PrivateChannel::makeCode() const
{
    // The whole handshake: a relay in the middle had to commit to its key towards the host before
    // it saw the host's, and show its key to the caller before it saw the caller's, so it gets one
    // guess at making the two codes equal.
    unsigned char digest[8];
    // Both sides feed the same values in the same order, keys by role and not by own or peer, so
    // an undisturbed handshake gives both the same code.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(CodeContext.constData()),
                              CodeContext.size());
    crypto_generichash_update(&state, &m_version, 1);
    crypto_generichash_update(&state, m_commitment, CommitmentBytes);
    crypto_generichash_update(&state, callerKey(), KeyBytes);
    crypto_generichash_update(&state, hostKey(), KeyBytes);
    crypto_generichash_final(&state, digest, sizeof digest);
    // Eight digits: about 26.6 bits; the bias of taking 64 bits modulo 10^8 is below 10^-10.
    const quint64 number = qFromBigEndian<quint64>(digest) % 100'000'000u;
    // Each half is padded to four digits: 1'234'567 splits into 123 and 4567 and reads "0123
    // 4567".
    return QStringLiteral("%1 %2").arg(number / 10'000, 4, 10, QLatin1Char('0')).arg(number % 10'000, 4, 10, QLatin1Char('0'));
}
