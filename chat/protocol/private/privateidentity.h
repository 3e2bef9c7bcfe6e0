#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "secretbytes.h"

#include <sodium.h>

#include <memory>

// A copy's long-term identity: an Ed25519 key pair (libsodium crypto_sign). The public key is what
// a peer remembers; the secret key signs the transcript of every private handshake, and lives in
// SecretBytes (libsodium's guarded memory), wiped when the identity goes.
class PrivateIdentity
{
public:
    static constexpr qsizetype PublicKeyBytes = crypto_sign_PUBLICKEYBYTES;
    static constexpr qsizetype SeedBytes = crypto_sign_SEEDBYTES;
    static constexpr qsizetype SignatureBytes = crypto_sign_BYTES;

    // A new identity, from the system's random numbers (nothing when guarded memory is exhausted).
    static std::shared_ptr<const PrivateIdentity> generate();
    // The identity a seed makes (SeedBytes); nothing when the seed has another size.
    static std::shared_ptr<const PrivateIdentity> fromSeed(QByteArrayView seed);

    ~PrivateIdentity();
    PrivateIdentity(const PrivateIdentity &) = delete;
    PrivateIdentity &operator=(const PrivateIdentity &) = delete;

    QByteArray publicKey() const;
    // The seed that makes this identity again: the secret to keep, in guarded memory.
    SecretBytes seed() const;
    QByteArray sign(QByteArrayView message) const;

    // Whether `signature` is the holder of `publicKey` signing `message`.
    static bool verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);
    // A short form of a public key for people to compare or recognise: 16 hexadecimal digits in
    // four groups ("3F2A 91C0 7B4E 0D18"), from BLAKE2b of the key.
    static QString fingerprint(QByteArrayView publicKey);

private:
    PrivateIdentity();

    SecretBytes m_secret; // crypto_sign_SECRETKEYBYTES
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
};
