/*
 * Turns an identity into a small three-line text and back, and keeps that text in one file that is
 * created on first use. A load takes the file's lock, reads, and then either decodes what it found
 * or, only when the file is missing, generates an identity, encodes it and writes it. The secret
 * is encoded and decoded in guarded buffers, and the plain read buffer is wiped once decoded. A
 * load ends with either an identity or an error text.
 */
#include "identitystore.h"

#include "owneronlyfile.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace {

// Decoding compares these byte for byte, so changing one makes every identity file already written
// count as damaged. The space ending each field name is part of it: decoding cuts off exactly that
// many bytes before the Base64.
const QByteArray Heading = QByteArrayLiteral("Confabo 121 identity");
const QByteArray SecretField = QByteArrayLiteral("secret ");
const QByteArray PublicField = QByteArrayLiteral("public ");
constexpr int Base64Variant = sodium_base64_VARIANT_ORIGINAL;

// Base64 of exactly `size` bytes, nothing else, decoded straight into guarded memory; null when
// the text is anything else.
SecretBytes strictBase64(QByteArrayView text, std::size_t size)
{
    SecretBytes bytes(size);
    std::size_t decoded = 0;
    // With no ignore set and no end pointer, sodium fails on a stray character or on text left
    // over, and also when the result would exceed `size`. A shorter result decodes without
    // failure, so the length is compared as well.
    if (bytes.isNull()
        || sodium_base642bin(bytes.data(), size, text.data(), std::size_t(text.size()), nullptr, &decoded, nullptr,
                             Base64Variant)
               != 0
        || decoded != size)
        return {};
    return bytes;
}

} // namespace

IdentityStore::IdentityStore(QString folder)
    : m_folder(std::move(folder))
{
}

// Qt builds this path from the application's organization and name, so they must be set before the
// call; the result is empty if no location can be determined.
QString IdentityStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString IdentityStore::filePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("identity"));
}

SecretBytes IdentityStore::encode(const PrivateIdentity &identity)
{
    const SecretBytes seed = identity.seed();
    const QByteArray publicText = identity.publicKey().toBase64();
    // The file's text holds the secret too: it is made in guarded memory as well.
    const std::size_t seedText = sodium_base64_ENCODED_LEN(std::size_t(PrivateIdentity::SeedBytes), Base64Variant) - 1;
    // The exact length, as nothing grows later: with 32-byte keys, 20 + 1 + 7 + 44 + 1 for the
    // heading and secret lines, then 7 + 44 + 1, is 125 bytes, well under MaxFileBytes.
    SecretBytes text(std::size_t(Heading.size() + 1 + SecretField.size()) + seedText + 1
                     + std::size_t(PublicField.size() + publicText.size() + 1));
    if (seed.isNull() || text.isNull())
        return {};
    char *at = reinterpret_cast<char *>(text.data());
    const auto put = [&at](QByteArrayView part) { at = std::copy(part.begin(), part.end(), at); };
    put(Heading);
    put("\n");
    put(SecretField);
    // sodium also writes a terminating zero, hence the + 1; it lands where the next newline goes
    // and is overwritten by it.
    sodium_bin2base64(at, seedText + 1, seed.data(), seed.size(), Base64Variant);
    at += seedText;
    put("\n");
    put(PublicField);
    put(publicText);
    put("\n");
    return text;
}

std::shared_ptr<const PrivateIdentity> IdentityStore::decode(QByteArrayView bytes)
{
    QByteArrayView text = bytes;
    // Only one final newline is forgiven: a second leaves an empty fourth line, and the count
    // below refuses it.
    if (text.endsWith('\n'))
        text.chop(1);
    // The pieces are views into the caller's bytes, so splitting makes no further copy of the
    // secret. Empty input gives one empty line.
    const QList<QByteArrayView> lines = [&] {
        QList<QByteArrayView> found;
        qsizetype at = 0;
        for (qsizetype end; (end = text.indexOf('\n', at)) >= 0; at = end + 1)
            found << text.sliced(at, end - at);
        found << text.sliced(at);
        return found;
    }();
    if (lines.size() != 3 || lines[0] != Heading || !lines[1].startsWith(SecretField)
        || !lines[2].startsWith(PublicField))
        return nullptr;
    const SecretBytes seed = strictBase64(lines[1].sliced(SecretField.size()), PrivateIdentity::SeedBytes);
    const SecretBytes publicKey = strictBase64(lines[2].sliced(PublicField.size()), PrivateIdentity::PublicKeyBytes);
    if (seed.isNull() || publicKey.isNull())
        return nullptr;
    std::shared_ptr<const PrivateIdentity> identity = PrivateIdentity::fromSeed(seed.view());
    // A changed byte of the secret would make another identity: the public key says it is not this one.
    if (!identity || identity->publicKey() != publicKey.view())
        return nullptr;
    return identity;
}

IdentityStore::Loaded IdentityStore::loadOrMake() const
{
    Loaded loaded;
    const QString path = filePath();
    // Two copies of the program (two windows of this user) may come to their first private
    // conversation together: the one that finds no file makes it under the lock, and the other
    // then reads that one instead of making a second identity that would replace it.
    const OwnerOnlyFile::Lock lock = OwnerOnlyFile::Lock::take(path);
    if (!lock.isHeld()) {
        loaded.error = QStringLiteral("This copy's identity for private conversations cannot be read now: ")
                       + lock.error();
        return loaded;
    }
    OwnerOnlyFile::Read file = OwnerOnlyFile::read(path, MaxFileBytes);
    switch (file.status) {
    case OwnerOnlyFile::Read::Status::Refused:
        loaded.error = QStringLiteral("This copy's identity for private conversations cannot be used: ") + file.error;
        return loaded;
    case OwnerOnlyFile::Read::Status::Read:
        loaded.identity = decode(file.bytes);
        // Wiped before the result is looked at, so the damaged path clears the secret too.
        SecretBytes::wipe(file.bytes);
        if (!loaded.identity)
            loaded.error = QStringLiteral("This copy's identity for private conversations is damaged: %1 "
                                          "is not as this program wrote it, and it has been left as it is. "
                                          "Move it away to make a new identity; peers who remembered this "
                                          "copy will then see another identity.")
                               .arg(QDir::toNativeSeparators(path));
        return loaded;
    case OwnerOnlyFile::Read::Status::Missing:
        break;
    }
    std::shared_ptr<const PrivateIdentity> identity = PrivateIdentity::generate();
    const SecretBytes bytes = identity ? encode(*identity) : SecretBytes();
    if (bytes.isNull()) {
        loaded.error = QStringLiteral("This copy's identity for private conversations could not be made");
        return loaded;
    }
    if (const QString error = OwnerOnlyFile::write(path, bytes.view()); !error.isEmpty()) {
        loaded.error = QStringLiteral("This copy's identity for private conversations could not be kept: ") + error;
        return loaded;
    }
    // Handed over only after the write succeeded, so a caller never uses an identity that the next
    // start could not load.
    loaded.identity = std::move(identity);
    loaded.made = true;
    return loaded;
}
