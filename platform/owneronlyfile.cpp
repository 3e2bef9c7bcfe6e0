/*
 * Reads, replaces and locks a small private file, with POSIX calls on Unix and Qt's file classes
 * elsewhere. Reading opens the file first and checks the open descriptor, so what was checked is
 * what is read. Writing fills a new file beside the old one and renames it into place. Neither
 * takes the lock itself: a caller that reads, changes and writes back has to hold a Lock around
 * both. Failures come back as sentences for the user, and an empty text means success.
 */
#include "owneronlyfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QElapsedTimer>

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifdef Q_OS_UNIX

// strerror answers in the encoding of the locale, hence the local 8-bit conversion.
QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes the folder, and those above it, when missing; the last one for its owner only.
QString makeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return {};
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !QFileInfo(parent).isDir() && !QDir().mkpath(parent))
        return QStringLiteral("The folder %1 could not be made").arg(shown(parent));
    // Another copy may make the folder between the check above and this call; EEXIST then counts
    // as success.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("The folder %1 could not be made: %2").arg(shown(folder), systemText(errno));
    return {};
}

// write() may take fewer bytes than it was given, so this goes on from where it stopped until
// nothing is left. A signal that interrupts it is no failure, and empty contents succeed without a
// call.
bool writeAll(int fd, QByteArrayView bytes)
{
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        left -= written;
    }
    return true;
}

#endif

} // namespace

OwnerOnlyFile::Read OwnerOnlyFile::read(const QString &path, qsizetype maxBytes)
{
    Read result;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    // Not through a link: a link could point anywhere, also at another user's file.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Kept at once, because building the message below may itself change errno.
        const int error = errno;
        // The one failure that is not a refusal: the result keeps its initial status, Missing, and
        // has no error text.
        if (error == ENOENT)
            return result;
        result.status = Read::Status::Refused;
        result.error = error == ELOOP
                           ? QStringLiteral("%1 is a link, not a file: it is not used").arg(shown(path))
                           : QStringLiteral("%1 could not be read: %2").arg(shown(path), systemText(error));
        return result;
    }
    // All checks ask the descriptor, not the path, so a file put in its place meanwhile cannot
    // pass for the one examined. O_NONBLOCK above lets the open of a pipe without a writer return,
    // and the regular file check then turns it away.
    struct stat status {};
    QString refusal;
    if (::fstat(fd, &status) != 0) {
        refusal = QStringLiteral("%1 could not be read: %2").arg(shown(path), systemText(errno));
    } else if (!S_ISREG(status.st_mode)) {
        refusal = QStringLiteral("%1 is not a regular file: it is not used").arg(shown(path));
    } else if (status.st_uid != ::geteuid()) {
        refusal = QStringLiteral("%1 belongs to another user (user number %2): it is not used. "
                                 "Move it away; this program then starts a new one of its own.")
                      .arg(shown(path))
                      .arg(status.st_uid);
    } else if ((status.st_mode & 077) != 0) {
        // Any bit for group or others refuses the file: 0640 & 077 is 040, while 0600 and 0400
        // leave 0. The message shows the permissions in octal, padded to four digits, such as
        // 0640.
        refusal = QStringLiteral("%1 can be read or changed by other users (permissions %2): it is not used. "
                                 "Make it yours alone (chmod 600), or move it away.")
                      .arg(shown(path))
                      .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0'));
    } else if (status.st_size > maxBytes) {
        refusal = QStringLiteral("%1 is larger than such a file can be (%2 bytes): it is damaged and not used")
                      .arg(shown(path))
                      .arg(qint64(status.st_size));
    }
    if (refusal.isEmpty()) {
        // One byte more than allowed, so a file that grew after fstat is noticed: with maxBytes
        // 100 the buffer holds 101, and a size of 101 after the loop means too large.
        QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
        qsizetype size = 0;
        while (size < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                refusal = QStringLiteral("%1 could not be read: %2").arg(shown(path), systemText(errno));
                break;
            }
            // End of the file. A single read may return less than was asked for, so only 0 or a
            // full buffer ends the loop normally.
            if (got == 0)
                break;
            size += got;
        }
        if (refusal.isEmpty() && size > maxBytes)
            refusal = QStringLiteral("%1 is larger than such a file can be: it is damaged and not used").arg(shown(path));
        if (refusal.isEmpty()) {
            bytes.truncate(size);
            result.status = Read::Status::Read;
            result.bytes = std::move(bytes);
        }
    }
    ::close(fd);
    if (!refusal.isEmpty()) {
        result.status = Read::Status::Refused;
        result.error = refusal;
    }
    return result;
#else
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) {
        result.status = Read::Status::Refused;
        result.error = QStringLiteral("%1 could not be read").arg(shown(path));
        return result;
    }
    result.status = Read::Status::Read;
    result.bytes = file.read(maxBytes + 1);
    return result;
#endif
}

QString OwnerOnlyFile::write(const QString &path, QByteArrayView bytes)
{
#ifdef Q_OS_UNIX
    const QString folder = QFileInfo(path).path();
    if (QString error = makeFolder(folder); !error.isEmpty())
        return error;
    // mkstemp makes the new file for its owner only, before a byte is in it.
    QByteArray pattern = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp replaces the X's in `pattern` with the name it chose, which the rename and the
    // unlink below then use. The new file lies in the same folder because a rename cannot cross
    // file systems.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return QStringLiteral("%1 could not be written: %2").arg(shown(path), systemText(errno));
    QString failure;
    // The flush has to come before the rename, or after a crash the new name could stand for
    // contents that never reached the disk. The first step that fails skips the rest, so errno is
    // its own.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        failure = systemText(errno);
    // Closing can report a late write error, so it counts too, but it does not hide an earlier
    // failure.
    if (::close(fd) != 0 && failure.isEmpty())
        failure = systemText(errno);
    if (failure.isEmpty() && ::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0)
        failure = systemText(errno);
    if (!failure.isEmpty()) {
        ::unlink(pattern.constData());
        return QStringLiteral("%1 could not be written: %2").arg(shown(path), failure);
    }
    // The rename itself reaches the disk with the folder.
    if (const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
#else
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("%1 could not be written").arg(shown(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1 could not be written: %2").arg(shown(path), file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result need not be looked at here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old file in place.
    file.write(bytes.data(), bytes.size());
    if (!file.commit())
        return QStringLiteral("%1 could not be written: %2").arg(shown(path), file.errorString());
    return {};
#endif
}

OwnerOnlyFile::Lock OwnerOnlyFile::Lock::take(const QString &path, int waitMs)
{
    Lock lock;
#ifdef Q_OS_UNIX
    // The folder is what is locked: it is there as long as the file, and no lock file is left
    // beside the file (one removed while another copy waits on it would be two locks).
    const QString lockPath = QFileInfo(path).path();
    if (QString error = makeFolder(lockPath); !error.isEmpty()) {
        lock.m_error = error;
        return lock;
    }
    // flock belongs to this one opening of the folder. A second take for the same folder within
    // this process therefore waits as well, and fails at its time limit if the first Lock is still
    // held.
    UniqueFd fd(::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        lock.m_error = QStringLiteral("%1 could not be opened: %2").arg(shown(lockPath), systemText(errno));
        return lock;
    }
    // Polled rather than blocking, so that a copy stuck holding it cannot stall this one for good.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            lock.m_error = QStringLiteral("%1 could not be locked: %2").arg(shown(lockPath), systemText(error));
            return lock;
        }
        // Looked at after a failed try, so a waitMs of 0 still makes one attempt.
        if (waited.elapsed() >= waitMs) {
            lock.m_error = QStringLiteral("%1 is held by another copy of this program, which did not let it go "
                                          "within %2 seconds: try again, or close the other copy")
                               .arg(shown(path))
                               .arg(waitMs / 1000);
            return lock;
        }
        ::poll(nullptr, 0, 5);
    }
    // The lock lasts as long as this descriptor is open, so the descriptor has to move into the
    // result; left in the local variable it would be closed on return.
    lock.m_fd = std::move(fd);
#else
    // Elsewhere the write's rename is all there is: the last copy to write wins.
    Q_UNUSED(path)
    Q_UNUSED(waitMs)
#endif
    lock.m_held = true;
    return lock;
}
