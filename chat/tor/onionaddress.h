#pragma once

#include <QByteArray>
#include <QString>

// A version 3 onion address ("<56 characters>.onion"), checked before anything is dialled so that
// a typo says so at once instead of after Tor has searched for it. The 56 characters are the
// base32 form of 35 bytes: the service's public key (32), a checksum (2) and the version (1, = 3);
// the checksum is the start of SHA3-256(".onion checksum" | key | version).
class OnionAddress
{
public:
    enum class Verdict {
        Valid,
        NotOnion,     // does not end in ".onion": an ordinary address
        WrongLength,  // not 56 characters before ".onion" (an old version 2 address has 16)
        NotBase32,    // a character outside a-z and 2-7
        BadChecksum,  // a character mistyped or two swapped
        WrongVersion, // the checksum holds, but the version is not 3
    };

    // Whether the text names an onion at all (ends in ".onion", any case, with or without a final
    // dot): such an address goes through Tor or nowhere, never to the system's name service.
    static bool isOnion(const QString &host);
    static Verdict check(const QString &host);
    // The address as Tor takes it: lower case, no final dot. Only for a Valid one.
    static QString normalized(const QString &host);
    // Why an address is refused, in plain words; empty for Valid.
    static QString reason(Verdict verdict);
    // The address of a service with this 32-byte public key (tests, and a key read back).
    static QString fromPublicKey(const QByteArray &publicKey);
};
