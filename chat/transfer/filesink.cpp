#include "filesink.h"

#include "linkfreeopen.h"
#include "linksafepath.h"
#include "owneronlyfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace {

std::atomic<bool> unnamedFilesAllowed {true};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Renames within one folder, never over an existing name unless `replace`.
int renameInFolder(int folder, const char *from, const char *to, bool replace)
{
    if (replace)
        return ::renameat(folder, from, folder, to);
#if defined(Q_OS_LINUX) && defined(SYS_renameat2)
    const long result = ::syscall(SYS_renameat2, folder, from, folder, to, 1 /* RENAME_NOREPLACE */);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS))
        return int(result);
#endif
    // A file system without the flag: a second name made only if free, then the first one goes.
    if (::linkat(folder, from, folder, to, 0) != 0)
        return -1;
    ::unlinkat(folder, from, 0);
    return 0;
}

// Gives a file with no name (O_TMPFILE) a name in `folder`, never over an existing one.
int linkUnnamed(int file, int folder, const char *name)
{
#ifdef Q_OS_LINUX
    // AT_EMPTY_PATH needs a privilege that a user seldom has; the descriptor's entry in /proc does not.
    if (::linkat(file, "", folder, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return -1;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
    return ::linkat(AT_FDCWD, self.constData(), folder, name, AT_SYMLINK_FOLLOW);
#else
    Q_UNUSED(file);
    Q_UNUSED(folder);
    Q_UNUSED(name);
    errno = ENOTSUP;
    return -1;
#endif
}

QByteArray numberedName(const QByteArray &name, int number)
{
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray suffix = " (" + QByteArray::number(number) + ')';
    return dot > 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}

QByteArray randomPart()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// When a process began, in clock ticks since boot: with the process number it names one run of a
// program (a number is used again, a number and a start time are not).
qint64 startTimeOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.read(4096);
    // The command's name may hold anything, up to its last ')'; the start time is the 20th field after.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields[19].toLongLong() : -1;
}

bool isHiddenPartName(const QByteArray &name)
{
    return name.startsWith('.') && name.endsWith(".part") && !name.contains('/');
}

} // namespace

void FileSink::setUnnamedFilesAllowed(bool allowed)
{
    unnamedFilesAllowed = allowed;
}

FileSink::Opening FileSink::open(const QString &target, qint64 size, bool replaceAgreed, WriteFunction write,
                                 const QString &recordFolder)
{
    Opening opening;
    const QFileInfo info(target);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        opening.reason = QStringLiteral("A file needs a name.");
        return opening;
    }
    // The folder as the kernel would reach it, refusing a link that another user planted in a shared
    // folder; then opened with no link followed at all.
    const LinkSafePath::Resolution folder = LinkSafePath::resolve(info.absolutePath());
    if (!folder.refusal.isEmpty()) {
        opening.reason = folder.refusal;
        return opening;
    }
    std::unique_ptr<FileSink> sink(new FileSink);
    sink->m_folderPath = folder.path;
    sink->m_name = QFile::encodeName(name);
    sink->m_replaceAgreed = replaceAgreed;
    sink->m_write = write ? std::move(write) : WriteFunction([](int fd, const char *data, size_t length) {
        return long(::write(fd, data, length));
    });
    sink->m_folder.reset(OpenWithoutLinks(folder.path, O_RDONLY | O_DIRECTORY));
    if (!sink->m_folder) {
        opening.reason = systemReason(errno);
        return opening;
    }
    struct stat existing {};
    if (::fstatat(sink->m_folder.get(), sink->m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            opening.reason = systemReason(EISDIR);
            return opening;
        }
        if (!replaceAgreed) {
            opening.verdict = Verdict::Exists;
            return opening;
        }
    }
    struct statvfs space {};
    if (::fstatvfs(sink->m_folder.get(), &space) == 0 && qint64(space.f_bavail) * qint64(space.f_frsize) < size) {
        opening.verdict = Verdict::NoSpace;
        opening.reason = QStringLiteral("%1 bytes are free there.").arg(qint64(space.f_bavail) * qint64(space.f_frsize));
        return opening;
    }
#ifdef O_TMPFILE
    if (unnamedFilesAllowed) {
        sink->m_file.reset(::openat(sink->m_folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
        // Refused by a file system without unnamed files (EOPNOTSUPP, EISDIR on old kernels, EINVAL):
        // a hidden name instead. Refused for another reason: the hidden file will say which.
        sink->m_unnamed = bool(sink->m_file);
    }
#endif
    if (!sink->m_unnamed) {
        if (!recordFolder.isEmpty())
            sink->m_record = recordFolder + QStringLiteral("/%1.record").arg(QString::fromLatin1(randomPart()));
        if (!sink->createHidden()) {
            opening.reason = sink->m_reason;
            return opening;
        }
    }
    opening.verdict = Verdict::Ready;
    opening.sink = std::move(sink);
    return opening;
}

bool FileSink::createHidden()
{
    // A hidden name beside the file, made only if no file has it.
    for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
        m_temporary = '.' + m_name.left(200) + '.' + randomPart() + ".part";
        // Written down before the file exists: a crash between the two leaves a record of nothing.
        if (!m_record.isEmpty()) {
            const QByteArray record = QByteArray::number(qint64(::getpid())) + ' '
                                      + QByteArray::number(startTimeOf(::getpid())) + '\n'
                                      + folderPathNow() + '/' + m_temporary + '\n';
            if (const QString error = OwnerOnlyFile::write(m_record, record); !error.isEmpty()) {
                m_reason = error;
                m_record.clear();
                m_temporary.clear();
                return false;
            }
        }
        m_file.reset(::openat(m_folder.get(), m_temporary.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!m_file && errno != EEXIST) {
            m_reason = systemReason(errno);
            m_temporary.clear();
            forgetRecord();
            return false;
        }
    }
    if (!m_file) {
        m_temporary.clear();
        forgetRecord();
        m_reason = systemReason(EEXIST);
        return false;
    }
    return true;
}

void FileSink::forgetRecord()
{
    if (!m_record.isEmpty())
        QFile::remove(m_record);
    m_record.clear();
}

FileSink::~FileSink()
{
    discard();
}

void FileSink::failWith(int error)
{
    m_diskFull = error == ENOSPC || error == EDQUOT;
    m_reason = systemReason(error);
    discard();
}

bool FileSink::write(QByteArrayView bytes)
{
    if (!m_file)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const long count = m_write(m_file.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that takes nothing reports no error of its own: take it for a full disk.
            failWith(count == 0 ? ENOSPC : errno);
            return false;
        }
        done += count;
    }
    m_written += done;
#ifdef Q_OS_LINUX
    // The kernel starts writing what came so far and returns: the disk works while the file
    // crosses, instead of all at the end.
    if (m_written - m_handedToDisk >= WriteBackBytes) {
        ::sync_file_range(m_file.get(), m_handedToDisk, m_written - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_written;
    }
#endif
    return true;
}

bool FileSink::sync()
{
    if (!m_file)
        return false;
    if (::fdatasync(m_file.get()) != 0) {
        const int error = errno;
        m_diskFull = error == ENOSPC || error == EDQUOT;
        m_reason = systemReason(error);
        return false;
    }
    m_synced = true;
    return true;
}

bool FileSink::name()
{
    if (!m_file || !m_synced)
        return false;
    if (m_unnamed && m_replaceAgreed) {
        // A link cannot replace a name: a hidden one first, renamed over the file it replaces.
        for (int attempt = 0; attempt < 100 && m_temporary.isEmpty(); ++attempt) {
            const QByteArray hidden = '.' + m_name.left(200) + '.' + randomPart() + ".part";
            if (linkUnnamed(m_file.get(), m_folder.get(), hidden.constData()) == 0)
                m_temporary = hidden;
            else if (errno != EEXIST)
                break;
        }
        if (m_temporary.isEmpty()) {
            failWith(errno);
            return false;
        }
    }
    QByteArray name = m_name;
    for (int number = 2;; ++number) {
        const int result = m_temporary.isEmpty()
                               ? linkUnnamed(m_file.get(), m_folder.get(), name.constData())
                               : renameInFolder(m_folder.get(), m_temporary.constData(), name.constData(),
                                                m_replaceAgreed);
        if (result == 0)
            break;
        if (errno != EEXIST || number > 99) {
            failWith(errno);
            return false;
        }
        name = numberedName(m_name, number);
    }
    m_temporary.clear();
    forgetRecord();
    m_file.reset(); // the bytes were synced: what close could still report is not about them
    m_savedPath = QFile::decodeName(folderPathNow() + '/' + name);
    return true;
}

bool FileSink::commit()
{
    if (!sync()) {
        discard();
        return false;
    }
    if (!name())
        return false;
    syncFolder(m_folder);
    return true;
}

UniqueFd FileSink::folderForSync() const
{
    return UniqueFd(::fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0));
}

void FileSink::syncFolder(const UniqueFd &folder)
{
    if (folder)
        ::fsync(folder.get());
}

QByteArray FileSink::folderPathNow() const
{
#ifdef Q_OS_LINUX
    // Where the opened folder is now: the file lands there, whatever its old path leads to since.
    char path[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_folder.get());
    const ssize_t length = ::readlink(self.constData(), path, sizeof path);
    if (length > 0 && length < ssize_t(sizeof path) && path[0] == '/') {
        const QByteArray now(path, length);
        if (!now.endsWith(" (deleted)"))
            return now;
    }
#endif
    return m_folderPath;
}

void FileSink::discard()
{
    m_file.reset();
    if (!m_temporary.isEmpty()) {
        ::unlinkat(m_folder.get(), m_temporary.constData(), 0);
        m_temporary.clear();
    }
    forgetRecord();
}

int FileSink::removeLeftovers(const QString &recordFolder)
{
    if (recordFolder.isEmpty())
        return 0;
    int removed = 0;
    const QDir folder(recordFolder);
    for (const QString &entry : folder.entryList({QStringLiteral("*.record")}, QDir::Files | QDir::Hidden)) {
        const QString recordPath = folder.filePath(entry);
        const OwnerOnlyFile::Read read = OwnerOnlyFile::read(recordPath, 8192);
        if (read.status != OwnerOnlyFile::Read::Status::Read)
            continue;
        const QList<QByteArray> lines = read.bytes.split('\n');
        const QList<QByteArray> owner = lines.value(0).split(' ');
        const qint64 pid = owner.value(0).toLongLong();
        const qint64 started = owner.value(1).toLongLong();
        // Its program still runs (another copy of it): the file is in use.
        if (pid > 0 && startTimeOf(pid) == started && started >= 0)
            continue;
        const QByteArray path = lines.value(1);
        const qsizetype slash = path.lastIndexOf('/');
        struct stat status {};
        // Only what this program makes: a hidden ".part" file of the user's own, never a link.
        if (slash >= 0 && isHiddenPartName(path.mid(slash + 1)) && ::lstat(path.constData(), &status) == 0
            && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && ::unlink(path.constData()) == 0)
            ++removed;
        QFile::remove(recordPath);
    }
    return removed;
}
