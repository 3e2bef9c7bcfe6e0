#include "logfile.h"

#include "applicationerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LogFile {

namespace {

constexpr qint64 MiB = qint64(1) << 20;

QString fullNameOf(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// How the reader will take a file that starts with these bytes.
bool isPlainText(const QByteArray &start)
{
    return !start.startsWith("{\\rtf");
}

qint64 lineCount(const QByteArray &data)
{
    const qint64 lines = data.count('\n');
    // Old Macintosh text ends its lines with CR alone.
    return lines > 0 ? lines : data.count('\r');
}

[[noreturn]] void cannotOpen(const QString &path)
{
    throw ApplicationError(QStringLiteral("Cannot open file %1").arg(fullNameOf(path)).toStdString());
}

[[noreturn]] void failedToLoad()
{
    throw ApplicationError("Failed to Load Stream");
}

void checkSize(const QString &path, qint64 size, qint64 maxSize, qint64 needed = -1)
{
    if (const std::optional<QString> refusal = sizeRefusal(fullNameOf(path), size, maxSize, availableMemory(), needed))
        throw ApplicationError(refusal->toStdString());
}

#ifdef Q_OS_UNIX
// Opens a regular file for reading; throws "Cannot open file" for anything else.
UniqueFd openRegular(const QByteArray &encoded, const QString &path, struct stat &status)
{
    // Looked at before opening: opening a pipe for reading waits for a writer.
    if (encoded.isEmpty() || ::stat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        cannotOpen(path);
    UniqueFd file;
    do {
        // Non-blocking, in case a pipe took the file's place since it was looked at.
        file.reset(::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } while (!file && errno == EINTR);
    if (!file)
        cannotOpen(path);
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        cannotOpen(path);
    return file;
}
#endif

} // namespace

std::optional<OpenLog> openIndexed(const QString &path, qint64 indexedFrom, qint64 maxSize)
{
    if (path.isEmpty())
        cannotOpen(path);
    return openIndexed(QFile::encodeName(path), indexedFrom, maxSize);
}

std::optional<OpenLog> openIndexed(const QByteArray &localName, qint64 indexedFrom, qint64 maxSize)
{
#ifdef Q_OS_UNIX
    const QString path = QFile::decodeName(localName);
    struct stat status;
    UniqueFd file = openRegular(localName, path, status);
    if (status.st_size < indexedFrom)
        return std::nullopt;
    char start[5] = {};
    if (::pread(file.get(), start, sizeof start, 0) != sizeof start || isPlainText(QByteArray(start, sizeof start)))
        return std::nullopt;
    // An index holds little per stretch of the file, whatever its size: only the size limit holds.
    checkSize(path, status.st_size, maxSize, 0);
    return OpenLog{std::move(file), qint64(status.st_size)};
#else
    Q_UNUSED(localName);
    Q_UNUSED(indexedFrom);
    Q_UNUSED(maxSize);
    return std::nullopt;
#endif
}

qint64 availableMemory()
{
#ifdef Q_OS_LINUX
    // MemAvailable counts what the kernel can free for us (caches too), unlike free pages alone.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:")) {
                bool ok = false;
                const qint64 kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
                if (ok)
                    return kib * 1024;
            }
        }
    }
#endif
#if defined(Q_OS_UNIX) && defined(_SC_AVPHYS_PAGES)
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return qint64(pages) * pageSize;
#endif
    return -1;
}

qint64 memoryToShow(qint64 size, bool plainText, qint64 lines)
{
    if (!plainText)
        return size * LoadBytesPerFileByte;
    return size * PlainTextBytesPerFileByte + lines * PlainTextBytesPerLine;
}

std::optional<QString> sizeRefusal(const QString &fullName, qint64 size, qint64 maxSize, qint64 available,
                                   qint64 needed)
{
    const auto inMiB = [](qint64 bytes) { return QString::number((bytes + MiB - 1) / MiB); };
    if (size > maxSize) {
        return QStringLiteral("Cannot open file %1: it holds %2 MB, and the reader opens logs of up to %3 MB")
            .arg(fullName, inMiB(size), inMiB(maxSize));
    }
    if (needed < 0)
        needed = memoryToShow(size, false);
    if (available >= 0 && needed > available) {
        return QStringLiteral("Cannot open file %1: showing its %2 MB would take about %3 MB of memory, "
                              "and only %4 MB are free")
            .arg(fullName, inMiB(size), inMiB(needed), inMiB(available));
    }
    return std::nullopt;
}

QByteArray read(const QString &path, qint64 maxSize)
{
#ifdef Q_OS_UNIX
    if (path.isEmpty())
        cannotOpen(path);
    return read(QFile::encodeName(path), maxSize);
#else
    const QFileInfo info(path);
    if (!info.isFile())
        cannotOpen(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        cannotOpen(path);
    checkSize(path, file.size(), maxSize);
    const QByteArray data = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError)
        failedToLoad();
    checkSize(path, data.size(), maxSize,
              isPlainText(data) ? memoryToShow(data.size(), true, lineCount(data)) : -1);
    return data;
#endif
}

QByteArray read(const QByteArray &localName, qint64 maxSize)
{
#ifdef Q_OS_UNIX
    const QByteArray &encoded = localName;
    // For messages only: a name that is not valid in the local encoding shows with stand-ins.
    const QString path = QFile::decodeName(localName);
    struct stat status;
    UniqueFd file = openRegular(encoded, path, status);
    // Plain text costs less per byte than RTF, but more per line: its lines are counted once read.
    char start[5] = {};
    const bool plainText = ::pread(file.get(), start, sizeof start, 0) != sizeof start
                           || isPlainText(QByteArray(start, sizeof start));
    checkSize(path, status.st_size, maxSize, memoryToShow(status.st_size, plainText));

    // Read to the end, but never past the limit, however the file grows while it is read.
    QByteArray data;
    data.resize(qsizetype(status.st_size));
    qint64 total = 0;
    for (;;) {
        if (total == data.size()) {
            // The file has grown since it was measured.
            if (total > maxSize)
                checkSize(path, total, maxSize);
            data.resize(qsizetype(qMin(total + 64 * 1024, maxSize + 1)));
        }
        const ssize_t count = ::read(file.get(), data.data() + total, size_t(data.size() - total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failedToLoad();
        if (count == 0)
            break;
        total += count;
    }
    data.truncate(qsizetype(total));
    if (isPlainText(data))
        checkSize(path, total, maxSize, memoryToShow(total, true, lineCount(data)));
    return data;
#else
    return read(QFile::decodeName(localName), maxSize);
#endif
}

} // namespace LogFile
