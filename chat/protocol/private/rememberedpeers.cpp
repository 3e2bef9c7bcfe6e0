/*
 * Keeps a list of peers (key, name, address) in a JSON file and tells whether a key or an address
 * is already known. Lookups read the list in memory, which load() fills from the file, so their
 * answers are as fresh as the last load or change. remember() and forget() both go through
 * change(), which locks, reloads, edits a copy, writes it, and then adopts it. Failures come back
 * as text to show, and an empty string means success.
 */
#include "rememberedpeers.h"

#include "owneronlyfile.h"
#include "privateidentity.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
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

// Returns the name in the form it is stored in, or an empty string when it cannot be used. Control
// characters become spaces first, so that simplified() folds them with their neighbours: "Ann", a
// control character, a space and "Lee" give "Ann Lee". The length is measured after this folding,
// in UTF-16 units.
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
    return encode(m_peers);
}

QByteArray RememberedPeers::encode(const QList<Peer> &list)
{
    QJsonArray peers;
    for (const Peer &peer : list)
        peers.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(peer.key.toBase64())},
                                 {QStringLiteral("name"), peer.name},
                                 {QStringLiteral("address"), peer.address}});
    const QJsonObject root{{QStringLiteral("format"), Format},
                           {QStringLiteral("version"), FormatVersion},
                           {QStringLiteral("peers"), peers}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// All or nothing: one bad entry rejects the whole list, so a damaged file is never half used. An
// empty "peers" array is valid and gives an empty list, which is different from nullopt.
std::optional<QList<RememberedPeers::Peer>> RememberedPeers::decode(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // A version that is missing or not a number reads as -1, which cannot equal FormatVersion.
    if (root.value(QStringLiteral("format")).toString() != Format
        || root.value(QStringLiteral("version")).toInt(-1) != FormatVersion
        || !root.value(QStringLiteral("peers")).isArray())
        return std::nullopt;
    // More than MaxPeers is no damage (the list is kept usable, see load()); the file's size bounds it.
    const QJsonArray entries = root.value(QStringLiteral("peers")).toArray();
    QList<Peer> peers;
    QSet<QByteArray> keys;
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        const QJsonValue key = object.value(QStringLiteral("key"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue address = object.value(QStringLiteral("address"));
        if (!entry.isObject() || !key.isString() || !name.isString() || !address.isString())
            return std::nullopt;
        // Without the abort option, Qt skips characters that are not Base64, and a damaged key
        // could decode to some other bytes.
        const auto decoded = QByteArray::fromBase64Encoding(key.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // A name is kept as it was given: one that is not clean was not written by this program.
        if (!decoded || decoded.decoded.size() != PrivateIdentity::PublicKeyBytes
            || cleanName(name.toString()).isEmpty() || cleanName(name.toString()) != name.toString() || address.toString().size() > MaxAddressCharacters
            || !isOneLine(address.toString()))
            return std::nullopt;
        // Keys are unique in the list: lookup() stops at the first entry with the key, so a second
        // one with another name would never be seen.
        if (keys.contains(decoded.decoded))
            return std::nullopt;
        keys.insert(decoded.decoded);
        peers.append(Peer{decoded.decoded, name.toString(), address.toString()});
    }
    return peers;
}

QString RememberedPeers::load()
{
    // Both are cleared first, so after a refused or damaged file the list is empty and no peer is
    // recognised. A missing file leaves m_error empty too, which lets change() go on and write a
    // first one.
    m_peers.clear();
    m_error.clear();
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
        // This text is a warning: m_error stays empty, so change() still works and peers can be
        // forgotten. The number to forget includes one free place: with MaxPeers + 2 entries it is
        // 3.
        if (m_peers.size() > MaxPeers)
            return QStringLiteral("The remembered peers are %1, more than the %2 this program keeps: all of them are "
                                  "still recognised, but no other can be remembered until %3 of them are forgotten "
                                  "(Settings > Remembered peers)")
                .arg(m_peers.size())
                .arg(MaxPeers)
                .arg(m_peers.size() - MaxPeers + 1);
        return {};
    }
    m_error = QStringLiteral("The remembered peers cannot be used: %1 is damaged, and it has been left as it is. "
                             "Move it away to start a new list.")
                  .arg(QDir::toNativeSeparators(m_path));
    return m_error;
}

// Tells what is known of a peer that showed this key at this address. If the address belongs to an
// entry with another key, the answer is KeyChanged with that entry's name, plus the name this key
// is remembered under, if there is one. For example, the key of "Ann" met at the address of "Bob"
// gives KeyChanged, "Bob", "Ann". An empty address skips that test and leaves the key alone to
// decide.
RememberedPeers::Lookup RememberedPeers::lookup(QByteArrayView key, const QString &address) const
{
    const auto byKey = std::find_if(m_peers.cbegin(), m_peers.cend(), [&](const Peer &peer) { return peer.key == key; });
    const QString keyName = byKey == m_peers.cend() ? QString() : byKey->name;
    // The address comes first: an identity remembered under another name is not the one verified
    // here either, and a relay may well hold an identity its victim once remembered.
    if (!address.isEmpty())
        for (const Peer &peer : m_peers)
            if (peer.key != key && peer.address.compare(address, Qt::CaseInsensitive) == 0)
                return Lookup{Lookup::Kind::KeyChanged, peer.name, keyName};
    if (byKey != m_peers.cend())
        return Lookup{Lookup::Kind::Verified, keyName, {}};
    return {};
}

// Verified here means that the address is in the list; no key is compared, so it does not tell who
// answers there. lookup() does that once the key is known.
RememberedPeers::Lookup RememberedPeers::lookupAddress(const QString &address) const
{
    if (!address.isEmpty())
        for (const Peer &peer : m_peers)
            if (peer.address.compare(address, Qt::CaseInsensitive) == 0)
                return Lookup{Lookup::Kind::Verified, peer.name, {}};
    return {};
}

// The checks before change() match those in decode(). They have to stay in step: an entry accepted
// here but refused there would make the whole file count as damaged at the next load.
QString RememberedPeers::remember(const QByteArray &key, const QString &name, const QString &address)
{
    const QString clean = cleanName(name);
    if (clean.isEmpty())
        return QStringLiteral("A peer's name holds 1 to %1 characters").arg(MaxNameCharacters);
    if (key.size() != PrivateIdentity::PublicKeyBytes)
        return QStringLiteral("This peer's identity is unknown");
    if (address.size() > MaxAddressCharacters || !isOneLine(address))
        return QStringLiteral("This peer's address cannot be kept");
    // Copies: the caller's may live in the list that change() reads again.
    return change([&, key = QByteArray(key), address = QString(address)](QList<Peer> &peers) -> QString {
        bool found = false;
        for (Peer &peer : peers) {
            if (peer.key == key) {
                peer.name = clean;
                // An empty address keeps the one already stored, so renaming a peer does not lose
                // it.
                if (!address.isEmpty())
                    peer.address = address;
                found = true;
            } else if (!address.isEmpty() && peer.address.compare(address, Qt::CaseInsensitive) == 0) {
                // The address moves to the key being remembered. Left on the old entry as well, it
                // would make lookup() answer KeyChanged for the peer just confirmed. This is why
                // the loop runs on after the key is found.
                peer.address.clear();
            }
        }
        if (!found) {
            // Only a new key meets the limit, so a known peer can still be renamed when the list
            // is full. At exactly MaxPeers, one has to go; at MaxPeers + 2, three.
            if (peers.size() >= MaxPeers) {
                const qsizetype over = peers.size() - MaxPeers + 1;
                return over == 1 ? QStringLiteral("At most %1 peers can be remembered: forget one first").arg(MaxPeers)
                                 : QStringLiteral("At most %1 peers can be remembered: forget %2 first")
                                       .arg(MaxPeers)
                                       .arg(over);
            }
            peers.append(Peer{key, clean, address});
        }
        return {};
    });
}

QString RememberedPeers::forget(QByteArrayView key)
{
    return change([key = key.toByteArray()](QList<Peer> &peers) -> QString {
        // An unknown key removes nothing; change() then finds the list equal and reports success
        // without writing.
        peers.removeIf([&](const Peer &peer) { return peer.key == key; });
        return {};
    });
}

QString RememberedPeers::change(const std::function<QString(QList<Peer> &)> &edit)
{
    // Other copies of the program (other windows of this user) share the file: the change is made
    // to the file as it is now, under its lock, so that what another copy wrote since this one
    // read it is kept.
    const OwnerOnlyFile::Lock lock = OwnerOnlyFile::Lock::take(m_path);
    if (!lock.isHeld())
        return QStringLiteral("The remembered peers cannot be changed now: ") + lock.error();
    // The returned text is ignored because it may be just the warning about too many peers;
    // m_error is set when the list cannot be used. Stopping on it keeps a damaged file from being
    // overwritten with a nearly empty list.
    load();
    if (!m_error.isEmpty())
        return m_error;
    // The edit works on a copy, so a refusal halfway, such as a full list after an address was
    // cleared, leaves m_peers as loaded.
    QList<Peer> peers = m_peers;
    if (QString refusal = edit(peers); !refusal.isEmpty())
        return refusal;
    if (peers == m_peers)
        return {};
    // m_peers is replaced after the write succeeds; on an error it still holds what was read from
    // the file.
    if (QString error = OwnerOnlyFile::write(m_path, encode(peers)); !error.isEmpty())
        return error;
    m_peers = std::move(peers);
    return {};
}
