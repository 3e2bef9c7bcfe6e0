#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "uniquefd.h"

// A small file that holds something only its owner may read (a secret key, the people one talks
// to), kept by these rules:
// - It is read only when it is a regular file (not a link), belongs to the user who runs the
//   program and no one else may read or write it (permissions 0600 or narrower). Otherwise it is
//   refused with a message that says why and what to do; it is never replaced.
// - It is written whole or not at all: a new file beside it (0600 from its creation), flushed to
//   the disk, then renamed over the old one, so a crash leaves the old contents or the new.
// - Its folder is made, for the owner only (0700), when it is missing.
// Nothing here writes the contents anywhere else (no log, no message).
class OwnerOnlyFile
{
public:
    struct Read
    {
        enum class Status { Read, Missing, Refused };
        Status status = Status::Missing;
        QByteArray bytes;
        QString error; // Refused: why, in words for the user
    };

    // The whole file, when it follows the rules and holds at most maxBytes.
    static Read read(const QString &path, qsizetype maxBytes);
    // Replaces the file with `bytes` at once; returns why it could not, or an empty text.
    static QString write(const QString &path, QByteArrayView bytes);

    // The lock that copies of the program sharing one such file take around reading and writing
    // it (two windows of one user, one data folder): an advisory lock (flock) on the folder that
    // holds it (made when missing, as for a write), so one lock serves every such file of the
    // folder and none is left beside them. Held until the Lock goes, or the process ends,
    // whatever way it ends. Another copy holds it only for a read and a write, so the wait
    // is short; it is bounded all the same, and a lock not had says why.
    class Lock
    {
    public:
        static constexpr int WaitMs = 5000;
        // Takes the lock of the file at `path`, waiting at most `waitMs` for another copy.
        static Lock take(const QString &path, int waitMs = WaitMs);
        bool isHeld() const { return m_held; }
        QString error() const { return m_error; }

    private:
        UniqueFd m_fd;
        bool m_held = false;
        QString m_error;
    };
};
