// The private channel's parsers on any bytes: the handshake as either side, the messages inside
// frames, and a live conversation whose bytes a relay changes, repeats, drops or cuts as the input
// says. Invariants: nothing crashes or grows without bound; what is shown is only what was sent, in
// order; whatever a relay changes ends the conversation instead of showing something else.
#include "privatechannel.h"
#include "privatemessage.h"

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using Role = PrivateChannel::Role;
using Kind = PrivateChannel::Event::Kind;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Raw bytes to one side, in pieces whose sizes the input chooses.
void feed(Role role, const std::uint8_t *data, std::size_t size)
{
    PrivateChannel channel(role, 0);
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
    PrivateChannel host(Role::Host, 0);
    PrivateChannel caller(Role::Caller, 0);
    for (int round = 0; round < 3; ++round) {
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
    switch (data[0] % 4) {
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
    }
    return 0;
}
