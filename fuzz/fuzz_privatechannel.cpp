// The private channel's parsers on any bytes: the handshake as either side, the messages inside
// frames, a live conversation whose bytes a relay changes, repeats, drops or cuts as the input
// says, and a host that completes the handshake and then sends whatever authenticated frames the
// input chooses (identity proofs good and bad, any message, pings against a backlog). Invariants:
// nothing crashes or grows without bound; what is shown is only what was sent, in order; whatever a
// relay changes ends the conversation instead of showing something else; nothing opens the channel
// but a proof of this handshake, and nothing is shown before it.
#include "privatechannel.h"
#include "privateidentity.h"
#include "privatemessage.h"

#include <QtEndian>

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Role = PrivateChannel::Role;
using Kind = PrivateChannel::Event::Kind;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Made once: signing keys cost more than a run.
const std::shared_ptr<const PrivateIdentity> &identity(int which)
{
    static const std::shared_ptr<const PrivateIdentity> identities[] = {PrivateIdentity::generate(),
                                                                         PrivateIdentity::generate()};
    return identities[which];
}

// Raw bytes to one side, in pieces whose sizes the input chooses.
void feed(Role role, const std::uint8_t *data, std::size_t size)
{
    PrivateChannel channel(role, 0, identity(0));
    channel.takeOutgoing();
    std::size_t at = 0;
    qint64 now = 0;
    while (at < size) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 97);
        channel.receive(QByteArrayView(reinterpret_cast<const char *>(data + at), qsizetype(piece)), now);
        at += piece;
        now += 250;
        channel.tick(now);
        for (const PrivateChannel::Event &event : channel.takeEvents())
            check(event.kind != Kind::Line && event.kind != Kind::Delivered); // no keys, no lines
        channel.takeOutgoing();
    }
    channel.transportEnded();
    check(channel.hasEnded());
}

// A host and a caller; the input is a list of operations on the host's side of the link.
void converse(const std::uint8_t *data, std::size_t size)
{
    PrivateChannel host(Role::Host, 0, identity(0));
    PrivateChannel caller(Role::Caller, 0, identity(1));
    for (int round = 0; round < 4; ++round) {
        caller.receive(host.takeOutgoing(), 0);
        host.receive(caller.takeOutgoing(), 0);
    }
    check(host.isOpen() && caller.isOpen() && host.code() == caller.code());

    QStringList sent;
    QStringList shown;
    QByteArray held; // bytes the relay keeps back
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const std::uint8_t op = data[at] % 6;
        const std::uint8_t arg = data[at + 1];
        QByteArray wire = host.takeOutgoing();
        switch (op) {
        case 0: { // a line
            const QString line = QStringLiteral("Ann: %1").arg(arg);
            if (host.sendLine(line) == PrivateChannel::SendResult::Sent)
                sent << line;
            wire += host.takeOutgoing();
            break;
        }
        case 1: // a byte changed
            if (!wire.isEmpty())
                wire[arg % wire.size()] = char(wire[arg % wire.size()] ^ (1 | arg));
            break;
        case 2: // kept back
            held += wire;
            wire.clear();
            break;
        case 3: // what was kept back, late, perhaps twice
            wire = held + wire + (arg & 1 ? held : QByteArray());
            held.clear();
            break;
        case 4: // cut short
            wire.truncate(arg % (wire.size() + 1));
            break;
        case 5: // time passes
            host.tick(arg * 100);
            caller.tick(arg * 100);
            break;
        }
        caller.receive(wire, arg * 100);
        host.receive(caller.takeOutgoing(), arg * 100);
        for (const PrivateChannel::Event &event : caller.takeEvents())
            if (event.kind == Kind::Line)
                shown << event.text;
        host.takeEvents();
        // Only what was sent, in the order it was sent, each once.
        check(shown.size() <= sent.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            check(shown[i] == sent[i]);
    }
}

// The host's side written from the protocol document, so that the input decides every frame after
// the reveal; the caller under test must open only on a proof of this very handshake.
struct ScriptedHost
{
    unsigned char publicKey[crypto_kx_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_kx_SECRETKEYBYTES];
    unsigned char commitment[32];
    unsigned char callerKey[crypto_kx_PUBLICKEYBYTES];
    crypto_secretstream_xchacha20poly1305_state push;

    ScriptedHost()
    {
        crypto_kx_keypair(publicKey, secretKey);
        static const char context[] = "Confabo 121 private: commitment";
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, sizeof commitment);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(context), sizeof context - 1);
        crypto_generichash_update(&state, publicKey, sizeof publicKey);
        crypto_generichash_final(&state, commitment, sizeof commitment);
    }
    ~ScriptedHost() { sodium_memzero(secretKey, sizeof secretKey); }
    QByteArray greeting() const
    {
        QByteArray bytes = PrivateChannel::privateOnlyNotice() + QByteArray("\x1A\x0F\x1C\x12", 4);
        bytes.append(char(PrivateChannel::Version));
        for (const unsigned char byte : commitment)
            bytes.append(char(byte >> 4)).append(char(byte & 0x0F));
        return bytes;
    }
    QByteArray reveal(const QByteArray &callerMessage)
    {
        check(callerMessage.size() == PrivateChannel::CallerKeyBytes);
        std::memcpy(callerKey, callerMessage.constData() + 1, sizeof callerKey);
        unsigned char receiveKey[crypto_kx_SESSIONKEYBYTES];
        unsigned char transmitKey[crypto_kx_SESSIONKEYBYTES];
        check(crypto_kx_server_session_keys(receiveKey, transmitKey, publicKey, secretKey, callerKey) == 0);
        unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
        crypto_secretstream_xchacha20poly1305_init_push(&push, header, transmitKey);
        return QByteArray(1, '\x03') + QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey)
               + QByteArray(reinterpret_cast<const char *>(header), sizeof header);
    }
    QByteArray transcript() const
    {
        return QByteArray("Confabo 121 private: identity") + char(PrivateChannel::Version) + 'H'
               + QByteArray(reinterpret_cast<const char *>(commitment), sizeof commitment)
               + QByteArray(reinterpret_cast<const char *>(callerKey), sizeof callerKey)
               + QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey);
    }
    QByteArray frame(QByteArrayView message, bool final)
    {
        const qsizetype length = message.size() + crypto_secretstream_xchacha20poly1305_ABYTES;
        QByteArray bytes(4 + length, Qt::Uninitialized);
        qToBigEndian(quint32(length), bytes.data());
        crypto_secretstream_xchacha20poly1305_push(
            &push, reinterpret_cast<unsigned char *>(bytes.data()) + 4, nullptr,
            reinterpret_cast<const unsigned char *>(message.data()), message.size(),
            reinterpret_cast<const unsigned char *>(bytes.constData()), 4,
            final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        return bytes;
    }
};

// A caller against the scripted host; the input is a list of frames and events.
void framed(const std::uint8_t *data, std::size_t size)
{
    PrivateChannel caller(Role::Caller, 0, identity(1));
    ScriptedHost host;
    caller.receive(host.greeting(), 0);
    QByteArray wire = host.reveal(caller.takeOutgoing());
    caller.receive(wire, 0);
    const QByteArray goodProof = QByteArray(1, '\x07') + identity(0)->publicKey()
                                 + identity(0)->sign(host.transcript());
    bool provedFirst = false;   // the first frame was the right proof
    bool anyFrame = false;
    bool ready = false;
    bool over = false;
    qint64 now = 0;
    for (std::size_t at = 0; at + 1 < size && !over;) {
        const std::uint8_t op = data[at] % 7;
        const std::uint8_t arg = data[at + 1];
        at += 2;
        const std::size_t length = std::min<std::size_t>(arg, size - at);
        const QByteArrayView bytes(reinterpret_cast<const char *>(data + at), qsizetype(length));
        switch (op) {
        case 0: // the right proof
            provedFirst = provedFirst || !anyFrame;
            anyFrame = true;
            caller.receive(host.frame(goodProof, false), now);
            break;
        case 1: // any message, authenticated
            anyFrame = true;
            caller.receive(host.frame(bytes, false), now);
            at += length;
            break;
        case 2: { // a proof with a key and signature the input chooses
            QByteArray proof(PrivateMessage::IdentityBytes, '\0');
            proof[0] = '\x07';
            std::memcpy(proof.data() + 1, bytes.data(), std::min<std::size_t>(length, proof.size() - 1));
            anyFrame = true;
            caller.receive(host.frame(proof, false), now);
            at += length;
            break;
        }
        case 3: // time passes
            now += qint64(arg) * 50;
            caller.tick(now);
            break;
        case 4: // the connection holds this much
            caller.transportBacklog(qint64(arg) * 8192);
            break;
        case 5: // any message as the last frame
            anyFrame = true;
            caller.receive(host.frame(bytes, true), now);
            at += length;
            break;
        case 6: // raw bytes
            caller.receive(bytes, now);
            at += length;
            over = true; // the stream is out of step from here
            break;
        }
        // What waits to be sent stays within the bound.
        check(caller.takeOutgoing().size() <= PrivateChannel::MaxUnsentBytes);
        for (const PrivateChannel::Event &event : caller.takeEvents()) {
            if (event.kind == Kind::Ready) {
                check(!ready && provedFirst);
                ready = true;
                check(caller.peerIdentity() == identity(0)->publicKey());
            }
            if (event.kind == Kind::Line || event.kind == Kind::Absent || event.kind == Kind::Delivered)
                check(ready);
        }
        if (caller.hasEnded())
            over = true;
    }
    caller.transportEnded();
    check(caller.hasEnded());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return sodium_init() < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t *rest = data + 1;
    const std::size_t restSize = size - 1;
    switch (data[0] % 5) {
    case 0:
        feed(Role::Host, rest, restSize);
        break;
    case 1:
        feed(Role::Caller, rest, restSize);
        break;
    case 2: {
        const QByteArrayView bytes(reinterpret_cast<const char *>(rest), qsizetype(restSize));
        if (const std::optional<PrivateMessage> message = PrivateMessage::parse(bytes)) {
            // What parses writes back to a message that parses the same.
            const std::optional<PrivateMessage> again = PrivateMessage::parse(message->encode());
            check(again && again->type == message->type && again->id == message->id && again->text == message->text);
        }
        break;
    }
    case 3:
        converse(rest, std::min<std::size_t>(restSize, 4096));
        break;
    case 4:
        framed(rest, std::min<std::size_t>(restSize, 4096));
        break;
    }
    return 0;
}
