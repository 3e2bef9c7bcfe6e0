#pragma once

#include <QByteArray>
#include <QString>

// The three ways a log reaches its file, on a path that names no symbolic link (see LogTarget).
// None of them follows a link that appeared since the path was resolved: such a write fails.
namespace LogFileWriter {

struct Outcome
{
    bool written = false;
    // The system's reason, when not written.
    QString reason;
    // Whether anything of an earlier file was overwritten before the failure.
    bool earlierTouched = false;
};

// Writes the bytes to a new file beside path and renames it over path once all of it is on disk:
// a failure leaves an earlier file exactly as it was. A new file is readable by its owner only
// (whatever the umask); an earlier file's mode is kept.
Outcome replace(const QByteArray &path, const QByteArray &bytes);

// Writes the bytes over the existing file at path, keeping its owner, mode and links. It never
// creates the file (in a sticky folder the kernel may refuse to create over another user's file),
// and it reserves the room for all of the bytes before overwriting any of the earlier content, so
// a full disk leaves the earlier file as it was. The file ends where the bytes end.
Outcome writeInPlace(const QByteArray &path, const QByteArray &bytes);

// Writes the bytes to an existing device, which is neither created, truncated nor replaced.
Outcome writeToDevice(const QByteArray &path, const QByteArray &bytes);

} // namespace LogFileWriter
