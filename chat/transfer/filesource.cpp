/*
 * Opens a regular file for sending, hashes it in steps and reads ranges of it on demand. open()
 * notes the size, device, inode and both times of the opened file, and unchanged() compares them
 * before a hashing step or a read touches the data. Hashing and reading share one descriptor but
 * go through readAt(), which names its own offset, so neither depends on a file position. A
 * failure stays in m_failure, and hashStep() does no more work once one is there.
 */
#include "filesource.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

qint64 modifiedNs(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// The change time also moves on a chmod or a new hard link, so these count as a change of the file
// too.
qint64 changedNs(const struct stat &status)
{
    return qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

// Reads exactly `length` bytes at `offset`, or fewer when the file ends; -1 on an error.
qsizetype readAt(int fd, char *data, qsizetype length, qint64 offset)
{
    qsizetype done = 0;
    // pread() may give fewer bytes than asked before the end of the file, so only a count of 0 is
    // taken as the end.
    while (done < length) {
        const ssize_t count = ::pread(fd, data + done, size_t(length - done), off_t(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

} // namespace

std::unique_ptr<FileSource> FileSource::open(const QString &path, QString *reason)
{
    std::unique_ptr<FileSource> source(new FileSource);
    source->m_path = QFile::encodeName(path);
    source->m_name = QFileInfo(path).fileName();
    // Without blocking: opening a pipe for reading would wait for a writer.
    source->m_fd.reset(::open(source->m_path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!source->m_fd || ::fstat(source->m_fd.get(), &status) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *reason = QStringLiteral("Only a file can be sent, not a folder or a device.");
        return nullptr;
    }
    if (status.st_size > TransferFrame::MaxFileBytes) {
        *reason = QStringLiteral("The file is too large to be sent.");
        return nullptr;
    }
    // Taken from the descriptor, not the path, so these describe the file that was really opened
    // even if its name was given to another meanwhile.
    source->m_size = status.st_size;
    source->m_device = qint64(status.st_dev);
    source->m_inode = qint64(status.st_ino);
    source->m_modifiedNs = modifiedNs(status);
    source->m_changedNs = changedNs(status);
    // Read once, from start to end: the kernel reads ahead generously.
    ::posix_fadvise(source->m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    crypto_generichash_init(&source->m_hashState, nullptr, 0, TransferFrame::HashBytes);
    return source;
}

FileSource::~FileSource()
{
    sodium_memzero(&m_hashState, sizeof m_hashState);
}

bool FileSource::unchanged()
{
    struct stat status {};
    if (::stat(m_path.constData(), &status) != 0) {
        m_failure = TransferFrame::Reason::SourceGone;
        return false;
    }
    struct stat open {};
    // The path's status shows a replaced file; the descriptor's shows an edit of the opened one.
    if (qint64(status.st_dev) != m_device || qint64(status.st_ino) != m_inode || ::fstat(m_fd.get(), &open) != 0
        || open.st_size != m_size || modifiedNs(open) != m_modifiedNs || changedNs(open) != m_changedNs) {
        m_failure = TransferFrame::Reason::SourceChanged;
        return false;
    }
    return true;
}

bool FileSource::hashStep(qint64 maxBytes)
{
    // True means no further steps, not success: the caller tells the two apart by hashed() or
    // failure().
    if (m_hashed || m_failure != TransferFrame::Reason::Other)
        return true;
    if (!unchanged())
        return true;
    // One read buffer of a modest size, whatever the step.
    constexpr qsizetype BufferBytes = 256 * 1024;
    QByteArray buffer(BufferBytes, Qt::Uninitialized);
    qint64 stepped = 0;
    // The limit is checked between reads, so a step may pass it by less than one buffer: with 300
    // KiB allowed, a 600 KiB file gives 512 KiB in the first step and 88 KiB in the second. An
    // empty file skips the loop and is finished at once.
    while (m_hashedBytes < m_size && stepped < maxBytes) {
        const qsizetype want = qsizetype(qMin<qint64>(BufferBytes, m_size - m_hashedBytes));
        const qsizetype got = readAt(m_fd.get(), buffer.data(), want, m_hashedBytes);
        if (got != want) {
            m_failure = got < 0 ? TransferFrame::Reason::SourceGone : TransferFrame::Reason::SourceChanged;
            return true;
        }
        crypto_generichash_update(&m_hashState, reinterpret_cast<const unsigned char *>(buffer.constData()),
                                  size_t(got));
        m_hashedBytes += got;
        stepped += got;
    }
    if (m_hashedBytes < m_size)
        return false;
    crypto_generichash_final(&m_hashState, m_hash.data(), m_hash.size());
    m_hashed = true;
    return true;
}

QByteArray FileSource::read(qint64 offset, qsizetype length)
{
    if (!unchanged())
        return {};
    QByteArray bytes(length, Qt::Uninitialized);
    const qsizetype got = readAt(m_fd.get(), bytes.data(), length, offset);
    // The range must lie within the file: one that runs past the end comes back short and counts
    // as SourceChanged.
    if (got != length) {
        m_failure = got < 0 ? TransferFrame::Reason::SourceGone : TransferFrame::Reason::SourceChanged;
        return {};
    }
    return bytes;
}
