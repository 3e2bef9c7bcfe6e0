#include "outputfile.h"

#include "applicationerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace OutputFile {

namespace {

[[noreturn]] void refuse(const QString &fileName, const QString &reason)
{
    throw ApplicationError(QStringLiteral("Cannot create file %1. %2")
                               .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()), reason)
                               .toStdString());
}

[[noreturn]] void notAFile(const QString &fileName)
{
    refuse(fileName, QStringLiteral("It is not a file that a PDF can be written to"));
}

#ifdef Q_OS_UNIX
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openDescriptor(const QByteArray &name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(name.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

} // namespace

std::unique_ptr<QFile> open(const QString &fileName, bool *created)
{
    auto file = std::make_unique<QFile>(fileName);
#ifdef Q_OS_UNIX
    if (fileName.isEmpty())
        refuse(fileName, systemReason(ENOENT));
    const QByteArray name = QFile::encodeName(fileName);
    // Looked at before opening: opening a pipe waits for a reader, opening a device may act on it.
    struct stat status;
    const bool existed = ::stat(name.constData(), &status) == 0;
    if (existed && !S_ISREG(status.st_mode))
        notAFile(fileName);
    // Never blocking, in case a pipe takes the file's place meanwhile (it then refuses with
    // ENXIO while no one reads it). An existing file is opened without O_CREAT, which the system
    // may refuse for another user's file in a shared folder; a new one only as new.
    constexpr int Flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = existed ? openDescriptor(name, Flags) : openDescriptor(name, Flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENXIO || error == ENODEV)
            notAFile(fileName);
        refuse(fileName, systemReason(error));
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        notAFile(fileName);
    }
    if (existed && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        refuse(fileName, systemReason(error));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(fileName, file->errorString());
    }
    if (created)
        *created = !existed;
#else
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        notAFile(fileName);
    if (created)
        *created = !info.exists();
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        refuse(fileName, file->errorString());
#endif
    return file;
}

void prepare(const QString &fileName)
{
    open(fileName)->close();
}

} // namespace OutputFile
