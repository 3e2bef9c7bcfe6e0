#include "identitystore.h"

#include "owneronlyfile.h"

#include <QDir>
#include <QStandardPaths>

#include <utility>

namespace {

const QByteArray Heading = QByteArrayLiteral("Confabo 121 identity");
const QByteArray SecretField = QByteArrayLiteral("secret ");
const QByteArray PublicField = QByteArrayLiteral("public ");

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Base64 of exactly `size` bytes, nothing else.
QByteArray strictBase64(QByteArrayView text, qsizetype size)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size) {
        wipe(decoded.decoded);
        return {};
    }
    return std::move(decoded.decoded);
}

} // namespace

IdentityStore::IdentityStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString IdentityStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString IdentityStore::filePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("identity"));
}

QByteArray IdentityStore::encode(const PrivateIdentity &identity)
{
    QByteArray seed = identity.seed();
    QByteArray seedText = seed.toBase64();
    QByteArray bytes = Heading + '\n' + SecretField + seedText + '\n' + PublicField
                       + identity.publicKey().toBase64() + '\n';
    wipe(seed);
    wipe(seedText);
    return bytes;
}

std::shared_ptr<const PrivateIdentity> IdentityStore::decode(QByteArrayView bytes)
{
    QByteArrayView text = bytes;
    if (text.endsWith('\n'))
        text.chop(1);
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
    QByteArray seed = strictBase64(lines[1].sliced(SecretField.size()), PrivateIdentity::SeedBytes);
    const QByteArray publicKey = strictBase64(lines[2].sliced(PublicField.size()), PrivateIdentity::PublicKeyBytes);
    std::shared_ptr<const PrivateIdentity> identity = PrivateIdentity::fromSeed(seed);
    wipe(seed);
    // A changed byte of the secret would make another identity: the public key says it is not this one.
    if (!identity || publicKey.isEmpty() || identity->publicKey() != publicKey)
        return nullptr;
    return identity;
}

IdentityStore::Loaded IdentityStore::loadOrMake() const
{
    Loaded loaded;
    const QString path = filePath();
    OwnerOnlyFile::Read file = OwnerOnlyFile::read(path, MaxFileBytes);
    switch (file.status) {
    case OwnerOnlyFile::Read::Status::Refused:
        loaded.error = QStringLiteral("This copy's identity for private conversations cannot be used: ") + file.error;
        return loaded;
    case OwnerOnlyFile::Read::Status::Read:
        loaded.identity = decode(file.bytes);
        wipe(file.bytes);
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
    if (!identity) {
        loaded.error = QStringLiteral("This copy's identity for private conversations could not be made");
        return loaded;
    }
    QByteArray bytes = encode(*identity);
    const QString error = OwnerOnlyFile::write(path, bytes);
    wipe(bytes);
    if (!error.isEmpty()) {
        loaded.error = QStringLiteral("This copy's identity for private conversations could not be kept: ") + error;
        return loaded;
    }
    loaded.identity = std::move(identity);
    loaded.made = true;
    return loaded;
}
