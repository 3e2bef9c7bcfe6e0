#include "filesink.h"

#include "linkfreeopen.h"

#include "logtarget.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace {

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

QByteArray numberedName(const QByteArray &name, int number)
{
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray suffix = " (" + QByteArray::number(number) + ')';
    return dot > 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}

} // namespace

FileSink::Opening FileSink::open(const QString &target, qint64 size, bool replaceAgreed, WriteFunction write)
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
    const LogTarget::Resolution folder = LogTarget::resolve(info.absolutePath());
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
    sink->m_folder = OpenWithoutLinks(folder.path, O_RDONLY | O_DIRECTORY);
    if (sink->m_folder < 0) {
        opening.reason = systemReason(errno);
        return opening;
    }
    struct stat existing {};
    if (::fstatat(sink->m_folder, sink->m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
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
    if (::fstatvfs(sink->m_folder, &space) == 0 && qint64(space.f_bavail) * qint64(space.f_frsize) < size) {
        opening.verdict = Verdict::NoSpace;
        opening.reason = QStringLiteral("%1 bytes are free there.").arg(qint64(space.f_bavail) * qint64(space.f_frsize));
        return opening;
    }
    // A hidden name beside the file, made only if no file has it.
    for (int attempt = 0; attempt < 100 && sink->m_file < 0; ++attempt) {
        sink->m_temporary = '.' + sink->m_name.left(200) + '.'
                            + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".part";
        sink->m_file = ::openat(sink->m_folder, sink->m_temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (sink->m_file < 0 && errno != EEXIST) {
            opening.reason = systemReason(errno);
            sink->m_temporary.clear();
            return opening;
        }
    }
    if (sink->m_file < 0) {
        sink->m_temporary.clear();
        opening.reason = systemReason(EEXIST);
        return opening;
    }
    opening.verdict = Verdict::Ready;
    opening.sink = std::move(sink);
    return opening;
}

FileSink::~FileSink()
{
    discard();
    if (m_folder >= 0)
        ::close(m_folder);
}

void FileSink::failWith(int error)
{
    m_diskFull = error == ENOSPC || error == EDQUOT;
    m_reason = systemReason(error);
    discard();
}

bool FileSink::write(QByteArrayView bytes)
{
    if (m_file < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const long count = m_write(m_file, bytes.data() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that takes nothing reports no error of its own: take it for a full disk.
            failWith(count == 0 ? ENOSPC : errno);
            return false;
        }
        done += count;
    }
    return true;
}

bool FileSink::commit()
{
    if (m_file < 0)
        return false;
    if (::fdatasync(m_file) != 0) {
        failWith(errno);
        return false;
    }
    const int closed = ::close(m_file);
    m_file = -1;
    if (closed != 0) {
        failWith(errno);
        return false;
    }
    QByteArray name = m_name;
    for (int number = 2; renameInFolder(m_folder, m_temporary.constData(), name.constData(), m_replaceAgreed) != 0;
         ++number) {
        if (errno != EEXIST || number > 99) {
            failWith(errno);
            return false;
        }
        name = numberedName(m_name, number);
    }
    m_temporary.clear();
    // The new name on the disk as well.
    ::fsync(m_folder);
    m_savedPath = QFile::decodeName(m_folderPath + '/' + name);
    return true;
}

void FileSink::discard()
{
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlinkat(m_folder, m_temporary.constData(), 0);
        m_temporary.clear();
    }
}
