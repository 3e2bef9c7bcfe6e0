/*
 * Makes Ed25519 signing keys, signs with them, and derives short BLAKE2b fingerprints, all through
 * libsodium. Two factories build an identity, filling its public and secret halves together before
 * handing out a pointer to const, so later signing reads keys that no longer change. Verifying and
 * fingerprinting take public bytes alone and need no identity.
 */
#include "privateidentity.h"

namespace {

const QByteArray FingerprintContext = QByteArrayLiteral("Confabo 121 private: fingerprint");

const unsigned char *bytesOf(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char *>(data.data());
}

} // namespace

PrivateIdentity::PrivateIdentity()
    : m_secret(crypto_sign_SECRETKEYBYTES)
{
}

PrivateIdentity::~PrivateIdentity() = default;

std::shared_ptr<const PrivateIdentity> PrivateIdentity::generate()
{
    std::shared_ptr<PrivateIdentity> identity(new PrivateIdentity());
    // A constructor returns no result, so a failed allocation shows up here, before libsodium
    // writes the key through the pointer.
    if (identity->m_secret.isNull())
        return nullptr;
    crypto_sign_keypair(identity->m_public, identity->m_secret.data());
    return identity;
}

std::shared_ptr<const PrivateIdentity> PrivateIdentity::fromSeed(QByteArrayView seed)
{
    // libsodium takes the seed as a bare pointer and reads SeedBytes from it, so a shorter view
    // would be read past its end.
    if (seed.size() != SeedBytes)
        return nullptr;
    std::shared_ptr<PrivateIdentity> identity(new PrivateIdentity());
    if (identity->m_secret.isNull())
        return nullptr;
    crypto_sign_seed_keypair(identity->m_public, identity->m_secret.data(), bytesOf(seed));
    return identity;
}

QByteArray PrivateIdentity::publicKey() const
{
    return QByteArray(reinterpret_cast<const char *>(m_public), PublicKeyBytes);
}

SecretBytes PrivateIdentity::seed() const
{
    // If this allocation fails the null object itself is returned, so a caller has to test
    // isNull() before using the bytes.
    SecretBytes seed{std::size_t(SeedBytes)};
    if (!seed.isNull())
        crypto_sign_ed25519_sk_to_seed(seed.data(), m_secret.data());
    return seed;
}

QByteArray PrivateIdentity::sign(QByteArrayView message) const
{
    QByteArray signature(SignatureBytes, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr, bytesOf(message),
                         quint64(message.size()), m_secret.data());
    return signature;
}

bool PrivateIdentity::verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // Both sizes are tested before the call, since libsodium reads fixed lengths from these two
    // pointers.
    return publicKey.size() == PublicKeyBytes && signature.size() == SignatureBytes
           && crypto_sign_verify_detached(bytesOf(signature), bytesOf(message), quint64(message.size()),
                                          bytesOf(publicKey))
                  == 0;
}

QString PrivateIdentity::fingerprint(QByteArrayView publicKey)
{
    unsigned char digest[8];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    // The context goes in ahead of the key; changing it changes every fingerprint people have
    // already compared.
    crypto_generichash_update(&state, bytesOf(FingerprintContext), quint64(FingerprintContext.size()));
    crypto_generichash_update(&state, bytesOf(publicKey), quint64(publicKey.size()));
    crypto_generichash_final(&state, digest, sizeof digest);
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex().toUpper();
    return QString::fromLatin1(hex.mid(0, 4) + ' ' + hex.mid(4, 4) + ' ' + hex.mid(8, 4) + ' ' + hex.mid(12, 4));
}
