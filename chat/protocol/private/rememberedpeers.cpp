#include "rememberedpeers.h"

#include "owneronlyfile.h"
#include "privateidentity.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

const QString Format = QStringLiteral("Confabo 121 remembered peers");
constexpr int FormatVersion = 1;
// The longest host address kept: a host name may be long, but not longer than DNS allows.
constexpr qsizetype MaxAddressCharacters = 255;

bool isOneLine(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

} // namespace

RememberedPeers::RememberedPeers(QString filePath)
    : m_path(std::move(filePath))
{
}

QString RememberedPeers::cleanName(const QString &typed)
{
    QString name = typed;
    for (QChar &c : name)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    name = name.simplified();
    if (name.isEmpty() || name.size() > MaxNameCharacters)
        return {};
    return name;
}

QByteArray RememberedPeers::encode() const
{
    QJsonArray peers;
    for (const Peer &peer : m_peers)
        peers.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(peer.key.toBase64())},
                                 {QStringLiteral("name"), peer.name},
                                 {QStringLiteral("address"), peer.address}});
    const QJsonObject root{{QStringLiteral("format"), Format},
                           {QStringLiteral("version"), FormatVersion},
                           {QStringLiteral("peers"), peers}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QList<RememberedPeers::Peer>> RememberedPeers::decode(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != Format
        || root.value(QStringLiteral("version")).toInt(-1) != FormatVersion
        || !root.value(QStringLiteral("peers")).isArray())
        return std::nullopt;
    const QJsonArray entries = root.value(QStringLiteral("peers")).toArray();
    if (entries.size() > MaxPeers)
        return std::nullopt;
    QList<Peer> peers;
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        const QJsonValue key = object.value(QStringLiteral("key"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue address = object.value(QStringLiteral("address"));
        if (!entry.isObject() || !key.isString() || !name.isString() || !address.isString())
            return std::nullopt;
        const auto decoded = QByteArray::fromBase64Encoding(key.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // A name is kept as it was given: one that is not clean was not written by this program.
        if (!decoded || decoded.decoded.size() != PrivateIdentity::PublicKeyBytes
            || cleanName(name.toString()).isEmpty() || cleanName(name.toString()) != name.toString() || address.toString().size() > MaxAddressCharacters
            || !isOneLine(address.toString()))
            return std::nullopt;
        for (const Peer &earlier : std::as_const(peers))
            if (earlier.key == decoded.decoded)
                return std::nullopt;
        peers.append(Peer{decoded.decoded, name.toString(), address.toString()});
    }
    return peers;
}

QString RememberedPeers::load()
{
    m_peers.clear();
    m_error.clear();
    m_loaded = true;
    const OwnerOnlyFile::Read file = OwnerOnlyFile::read(m_path, MaxFileBytes);
    switch (file.status) {
    case OwnerOnlyFile::Read::Status::Missing:
        return {};
    case OwnerOnlyFile::Read::Status::Refused:
        m_error = QStringLiteral("The remembered peers cannot be used: ") + file.error;
        return m_error;
    case OwnerOnlyFile::Read::Status::Read:
        break;
    }
    if (std::optional<QList<Peer>> peers = decode(file.bytes)) {
        m_peers = std::move(*peers);
        return {};
    }
    m_error = QStringLiteral("The remembered peers cannot be used: %1 is damaged, and it has been left as it is. "
                             "Move it away to start a new list.")
                  .arg(QDir::toNativeSeparators(m_path));
    return m_error;
}

RememberedPeers::Lookup RememberedPeers::lookup(QByteArrayView key, const QString &address) const
{
    for (const Peer &peer : m_peers)
        if (peer.key == key)
            return Lookup{Lookup::Kind::Verified, peer.name};
    if (!address.isEmpty())
        for (const Peer &peer : m_peers)
            if (peer.address.compare(address, Qt::CaseInsensitive) == 0)
                return Lookup{Lookup::Kind::KeyChanged, peer.name};
    return {};
}

QString RememberedPeers::remember(const QByteArray &key, const QString &name, const QString &address)
{
    if (!m_loaded)
        load();
    if (!m_error.isEmpty())
        return m_error;
    const QString clean = cleanName(name);
    if (clean.isEmpty())
        return QStringLiteral("A peer's name holds 1 to %1 characters").arg(MaxNameCharacters);
    if (key.size() != PrivateIdentity::PublicKeyBytes)
        return QStringLiteral("This peer's identity is unknown");
    if (address.size() > MaxAddressCharacters || !isOneLine(address))
        return QStringLiteral("This peer's address cannot be kept");
    QList<Peer> peers = m_peers;
    bool found = false;
    for (Peer &peer : peers) {
        if (peer.key == key) {
            peer.name = clean;
            if (!address.isEmpty())
                peer.address = address;
            found = true;
        } else if (!address.isEmpty() && peer.address.compare(address, Qt::CaseInsensitive) == 0) {
            peer.address.clear();
        }
    }
    if (!found) {
        if (peers.size() >= MaxPeers)
            return QStringLiteral("At most %1 peers can be remembered: forget one first").arg(MaxPeers);
        peers.append(Peer{key, clean, address});
    }
    std::swap(m_peers, peers);
    if (QString error = save(); !error.isEmpty()) {
        std::swap(m_peers, peers);
        return error;
    }
    return {};
}

QString RememberedPeers::forget(QByteArrayView key)
{
    if (!m_loaded)
        load();
    if (!m_error.isEmpty())
        return m_error;
    QList<Peer> peers = m_peers;
    const qsizetype removed = peers.removeIf([&](const Peer &peer) { return peer.key == key; });
    if (removed == 0)
        return {};
    std::swap(m_peers, peers);
    if (QString error = save(); !error.isEmpty()) {
        std::swap(m_peers, peers);
        return error;
    }
    return {};
}

QString RememberedPeers::save() const
{
    return OwnerOnlyFile::write(m_path, encode());
}
