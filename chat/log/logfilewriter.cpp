#include "logfilewriter.h"

#include "linkfreeopen.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#else
#include <QSaveFile>
#endif

namespace LogFileWriter {

namespace {

Outcome failure(int error, bool earlierTouched = false)
{
    return {false, QString::fromLocal8Bit(std::strerror(error)), earlierTouched};
}

Outcome success()
{
    return {true, QString(), false};
}

#ifdef Q_OS_UNIX
// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, reporting the error a delayed write may show only here.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Writes all of the bytes; false with errno set when the system refuses the rest. A write that
// stops short (a disk that fills up midway) reports no error of its own: writing the rest does.
bool writeAll(int fd, const QByteArray &bytes, qsizetype *written = nullptr)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = EIO;
            if (written)
                *written = done;
            return false;
        }
        done += count;
    }
    if (written)
        *written = done;
    return true;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}
#endif

} // namespace

#ifdef Q_OS_UNIX

Outcome replace(const QByteArray &path, const QByteArray &bytes)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const Descriptor folder(OpenWithoutLinks(folderOf(path), O_RDONLY | O_DIRECTORY));
    if (!folder.valid())
        return failure(errno);
    struct stat earlier {};
    const bool hadEarlier = ::fstatat(folder.get(), name.constData(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadEarlier && S_ISDIR(earlier.st_mode))
        return failure(EISDIR);

    // A hidden name beside the log, made only if no file has it; short enough for any log name.
    QByteArray temporary;
    Descriptor file(-1);
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = '.' + name.left(200) + '.'
                    + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        file.reset(::openat(folder.get(), temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!file.valid() && errno != EEXIST)
            return failure(errno);
    }
    if (!file.valid())
        return failure(EEXIST);
    const auto discard = [&](int error) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return failure(error);
    };
    // A conversation is private: a new log is for its owner's eyes only; an earlier log keeps its
    // mode, which its owner chose.
    const mode_t mode = hadEarlier && S_ISREG(earlier.st_mode) ? (earlier.st_mode & 0777) : (S_IRUSR | S_IWUSR);
    if (!writeAll(file.get(), bytes) || ::fdatasync(file.get()) != 0 || ::fchmod(file.get(), mode) != 0) {
        const int error = errno;
        file.close();
        return discard(error);
    }
    if (file.close() != 0)
        return discard(errno);
    if (::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0)
        return discard(errno);
    return success();
}

Outcome writeInPlace(const QByteArray &path, const QByteArray &bytes)
{
    // No O_CREAT and no O_TRUNC: the file is there, and nothing of it goes before the room is sure.
    Descriptor file(OpenWithoutLinks(path, O_WRONLY));
    if (!file.valid())
        return failure(errno);
    struct stat before {};
    if (::fstat(file.get(), &before) != 0)
        return failure(errno);
    if (!S_ISREG(before.st_mode))
        return {false, QStringLiteral("It is not a file that a log can be written to."), false};
    if (!bytes.isEmpty()) {
        if (const int error = ::posix_fallocate(file.get(), 0, off_t(bytes.size())); error != 0) {
            // Whatever the failed reservation added past the earlier end goes again.
            struct stat after {};
            if (::fstat(file.get(), &after) == 0 && after.st_size != before.st_size)
                static_cast<void>(::ftruncate(file.get(), before.st_size));
            return failure(error);
        }
    }
    qsizetype written = 0;
    if (!writeAll(file.get(), bytes, &written)) {
        const int error = errno;
        return failure(error, written > 0);
    }
    // A log shorter than the earlier one must not keep the earlier one's tail.
    if (::ftruncate(file.get(), off_t(bytes.size())) != 0 || ::fdatasync(file.get()) != 0 || file.close() != 0)
        return failure(errno, true);
    return success();
}

Outcome writeToDevice(const QByteArray &path, const QByteArray &bytes)
{
    Descriptor device(OpenWithoutLinks(path, O_WRONLY));
    if (!device.valid())
        return failure(errno);
    if (!writeAll(device.get(), bytes) || device.close() != 0)
        return failure(errno);
    return success();
}

#else

namespace {

Outcome qtFailure(const QFileDevice &file, bool earlierTouched = false)
{
    return {false, file.errorString(), earlierTouched};
}

} // namespace

Outcome replace(const QByteArray &path, const QByteArray &bytes)
{
    QSaveFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return qtFailure(file);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const Outcome outcome = qtFailure(file);
        file.cancelWriting();
        return outcome;
    }
    if (!file.commit())
        return qtFailure(file);
    return success();
}

Outcome writeInPlace(const QByteArray &path, const QByteArray &bytes)
{
    QFile file(QFile::decodeName(path));
    if (!file.exists())
        return {false, QStringLiteral("The file is gone."), false};
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return qtFailure(file);
    if (file.write(bytes) != bytes.size() || !file.resize(bytes.size()))
        return qtFailure(file, true);
    return success();
}

Outcome writeToDevice(const QByteArray &path, const QByteArray &bytes)
{
    QFile device(QFile::decodeName(path));
    if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || device.write(bytes) != bytes.size())
        return qtFailure(device);
    return success();
}

#endif

} // namespace LogFileWriter
