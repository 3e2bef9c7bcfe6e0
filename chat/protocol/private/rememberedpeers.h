#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The peers a person has verified (their codes matched once) and chose to remember: each peer's
// identity key, the name the person gave it, and the host address it was verified at (empty when
// the peer was the caller). Kept in one file only the user may read (OwnerOnlyFile), written whole
// at every change; a file that is damaged, another user's or readable by others is refused with a
// message, and then nothing is remembered or forgotten until it is dealt with: it is never replaced.
// Several copies of the program may share the file: each change is made under the file's lock to
// the list as the file holds it then, so a copy never undoes what another remembered or forgot.
//
// The file, JSON:
//   {"format": "Confabo 121 remembered peers", "version": 1,
//    "peers": [{"key": "<Base64 of 32 bytes>", "name": "Ann", "address": "203.0.113.5"}, ...]}
class RememberedPeers
{
public:
    static constexpr qsizetype MaxFileBytes = 1024 * 1024;
    static constexpr qsizetype MaxPeers = 1000;
    static constexpr qsizetype MaxNameCharacters = 64;

    struct Peer
    {
        QByteArray key;
        QString name;
        QString address;
        friend bool operator==(const Peer &, const Peer &) = default;
    };

    // What an identity met at an address is to this person.
    struct Lookup
    {
        enum class Kind {
            Unknown,    // never verified
            Verified,   // `name`: remembered under this name
            KeyChanged, // this host address was verified with another identity, remembered as `name`
        };
        Kind kind = Kind::Unknown;
        QString name;
        // KeyChanged: the name the identity that answered is remembered under, when it is.
        QString answeredName;
    };

    explicit RememberedPeers(QString filePath);

    // Reads the file (a missing one holds nobody); returns why it cannot be used, or what is wrong
    // with a list still used (more than MaxPeers, written by hand or by another version: every
    // peer is recognised and can be forgotten, none added), or an empty text.
    QString load();
    // Why the file was refused at the last load, or an empty text.
    QString error() const { return m_error; }
    const QList<Peer> &peers() const { return m_peers; }
    QString filePath() const { return m_path; }

    // A host address remembered with another identity is a key change, also when the identity that
    // answered is remembered under another name.
    Lookup lookup(QByteArrayView key, const QString &address) const;
    // Who was verified at a host address, whatever identity answers there now (Verified and the
    // name), or Unknown.
    Lookup lookupAddress(const QString &address) const;
    // Remembers (or renames, or moves to a new address) a peer in the file as it is now, and keeps
    // what the file holds; returns why it could not, or an empty text. The address now belongs to
    // this identity alone.
    QString remember(const QByteArray &key, const QString &name, const QString &address);
    // Forgets a peer in the file as it is now; returns why it could not, or an empty text.
    QString forget(QByteArrayView key);

    // A name as the person typed it, made one line and trimmed; empty when it cannot be a name
    // (nothing left, or longer than MaxNameCharacters).
    static QString cleanName(const QString &typed);

    QByteArray encode() const;
    static QByteArray encode(const QList<Peer> &peers);
    // The peers a file holds, or nothing when it is damaged.
    static std::optional<QList<Peer>> decode(const QByteArray &bytes);

private:
    // Under the file's lock: reads the file, lets `edit` change its list (or refuse, with why) and
    // writes the result.
    QString change(const std::function<QString(QList<Peer> &)> &edit);

    QString m_path;
    QList<Peer> m_peers;
    QString m_error;
};
