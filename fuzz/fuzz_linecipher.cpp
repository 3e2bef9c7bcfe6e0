// The line cipher on any bytes: both operations, and the contract between them.
#include "linecipher.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    QByteArray kept;
    for (char c : input)
        if (IsMember(static_cast<unsigned char>(c)))
            kept.append(c);

    // As plain text: the wire text holds one member per kept character and deciphers to them.
    const QByteArray wire = EncipherText(input);
    if (wire.size() != kept.size())
        std::abort();
    for (char c : wire)
        if (!IsMember(static_cast<unsigned char>(c)))
            std::abort();
    if (DecipherText(wire) != kept)
        std::abort();
    if (EncipherText(kept) != wire)
        std::abort();

    // As wire text: one plain character per member, and a member-only text enciphers back.
    const QByteArray plain = DecipherText(input);
    if (plain.size() != kept.size())
        std::abort();
    for (char c : plain)
        if (!IsMember(static_cast<unsigned char>(c)))
            std::abort();
    if (EncipherText(DecipherText(kept)) != kept)
        std::abort();
    if (kept.size() == input.size() && EncipherText(plain) != input)
        std::abort();
    return 0;
}
