#pragma once

#include "transferframe.h"
#include "uniquefd.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <array>
#include <memory>

// The file a person sends, read on demand: hashed once in steps before it is offered, then read a
// chunk at a time as the receiver takes them, so sending holds one chunk whatever the file's size.
// Before every read the file must still be the one that was hashed: the same file at the same name
// (not deleted, not replaced), with the same size, modification time and change time (which no
// program can set back). When the offer goes before the hash (version 2 of the frames), the same
// holds from the opening to the last read, checked once more after it.
class FileSource
{
public:
    // Opens the file; nothing and a reason for the person when it cannot be sent.
    static std::unique_ptr<FileSource> open(const QString &path, QString *reason);
    ~FileSource();
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    qint64 size() const { return m_size; }
    // The file's own name, as offered.
    QString name() const { return m_name; }

    // Hashes up to `maxBytes` more of the file; true when the whole file is hashed (hash() holds it)
    // or hashing failed (failure() says why).
    bool hashStep(qint64 maxBytes);
    bool hashed() const { return m_hashed; }
    const std::array<unsigned char, TransferFrame::HashBytes> &hash() const { return m_hash; }

    // Up to `length` bytes from `offset`; empty when the file changed or went away (failure()).
    QByteArray read(qint64 offset, qsizetype length);
    // Why the last hashStep() or read() failed: SourceChanged or SourceGone; Other when it did not.
    TransferFrame::Reason failure() const { return m_failure; }
    // Whether the file is still the one opened; failure() says how when not.
    bool unchanged();

private:
    FileSource() = default;

    QByteArray m_path; // in the system's encoding
    QString m_name;
    UniqueFd m_fd;
    qint64 m_size = 0;
    qint64 m_device = 0;
    qint64 m_inode = 0;
    qint64 m_modifiedNs = 0;
    qint64 m_changedNs = 0;
    qint64 m_hashedBytes = 0;
    bool m_hashed = false;
    crypto_generichash_state m_hashState {};
    std::array<unsigned char, TransferFrame::HashBytes> m_hash {};
    TransferFrame::Reason m_failure = TransferFrame::Reason::Other;
};
