#include "logtarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LogTarget {

namespace {

// The kernel gives up a lookup after 40 links (ELOOP); a chain that long is taken for a loop.
constexpr int MaxLinks = 40;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString linkRefusal(const QByteArray &link)
{
    return QStringLiteral("\"%1\" is a link that another user made in a shared folder, and the system does not "
                          "follow such links for you.")
        .arg(QDir::toNativeSeparators(QFile::decodeName(link)));
}

#ifdef Q_OS_UNIX
// The rule of the kernel's protected_symlinks: in a sticky folder that every user may write, a link
// is followed only for its owner, or when the folder's owner owns it too.
bool kernelRefusesToFollow(const struct stat &link, const struct stat &folder)
{
    if (link.st_uid == ::geteuid())
        return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return false;
    return link.st_uid != folder.st_uid;
}

void pushComponents(std::vector<QByteArray> &pending, const QByteArray &path)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto part = parts.crbegin(); part != parts.crend(); ++part)
        pending.push_back(*part);
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}
#endif

} // namespace

Resolution resolve(const QString &fileName)
{
    Resolution result;
#ifdef Q_OS_UNIX
    const QString absolute =
        QDir::isAbsolutePath(fileName) ? fileName : QDir::currentPath() + QLatin1Char('/') + fileName;
    std::vector<QByteArray> pending; // the components still to walk, the next one last
    pushComponents(pending, QFile::encodeName(absolute));
    QByteArray resolved; // the walked part, free of links; empty for the root
    int links = 0;
    while (!pending.empty()) {
        const QByteArray part = pending.back();
        pending.pop_back();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            resolved.truncate(qMax<qsizetype>(0, resolved.lastIndexOf('/')));
            continue;
        }
        const QByteArray candidate = resolved + '/' + part;
        struct stat status {};
        if (::lstat(candidate.constData(), &status) != 0) {
            // Not there (yet), or not to be searched: the rest is taken as it stands, and opening it
            // reports what is wrong, as the kernel would.
            resolved = candidate;
            while (!pending.empty()) {
                if (!pending.back().isEmpty())
                    resolved += '/' + pending.back();
                pending.pop_back();
            }
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (++links > MaxLinks) {
            result.refusal = systemReason(ELOOP);
            return result;
        }
        struct stat folder {};
        if (::stat(resolved.isEmpty() ? "/" : resolved.constData(), &folder) == 0
            && kernelRefusesToFollow(status, folder)) {
            result.refusal = linkRefusal(candidate);
            return result;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(candidate.constData(), target, sizeof target);
        if (length < 0 || length >= ssize_t(sizeof target)) {
            result.refusal = systemReason(length < 0 ? errno : ENAMETOOLONG);
            return result;
        }
        if (target[0] == '/')
            resolved.clear();
        pushComponents(pending, QByteArray(target, length));
    }
    result.path = resolved.isEmpty() ? QByteArray("/") : resolved;
#else
    QFileInfo info(fileName);
    // Also a link to a file that does not exist yet: the log is then created where it points.
    int links = 0;
    for (; info.isSymLink(); ++links) {
        if (links == MaxLinks) {
            result.refusal = systemReason(ELOOP);
            return result;
        }
        info.setFile(info.symLinkTarget());
    }
    result.path = QFile::encodeName(info.absoluteFilePath());
#endif
    return result;
}

Facts inspect(const QByteArray &path)
{
    Facts facts;
#ifdef Q_OS_UNIX
    // The effective user's rights, as the kernel will judge the save. Only a folder whose mode
    // refuses the user is written around; a read-only disk or an immutable folder refuses the save.
    facts.folderWritable =
        ::faccessat(AT_FDCWD, folderOf(path).constData(), W_OK | X_OK, AT_EACCESS) == 0 || errno != EACCES;
    struct stat status {};
    // The path holds no link: one that is there now was made since, and is not followed.
    if (::lstat(path.constData(), &status) != 0)
        return facts;
    facts.exists = true;
    facts.regularFile = S_ISREG(status.st_mode);
    facts.folder = S_ISDIR(status.st_mode);
    facts.device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    facts.ownedByUser = status.st_uid == ::geteuid();
    facts.hardLinked = facts.regularFile && status.st_nlink > 1;
    const passwd *owner = ::getpwuid(status.st_uid);
    facts.ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(status.st_uid);
    const group *fileGroup = ::getgrgid(status.st_gid);
    facts.groupName = fileGroup ? QString::fromLocal8Bit(fileGroup->gr_name) : QString::number(status.st_gid);
    facts.readableByGroup = status.st_mode & S_IRGRP;
    facts.readableByOthers = status.st_mode & S_IROTH;
#else
    const QFileInfo info(QFile::decodeName(path));
    const QFileInfo folder(info.absolutePath());
    facts.folderWritable = folder.isDir() && folder.isWritable();
    facts.exists = info.exists();
    facts.regularFile = info.isFile();
    facts.folder = info.isDir();
    facts.device = facts.exists && !facts.regularFile && !facts.folder;
#endif
    return facts;
}

Method choose(const Facts &facts)
{
    if (!facts.exists || facts.folder)
        return Method::Replace; // a folder is refused by the save with its own reason
    if (facts.device)
        return Method::Device;
    if (!facts.regularFile)
        return Method::Refuse;
    if (!facts.folderWritable)
        return Method::WriteInPlaceFallback;
    if (!facts.ownedByUser || facts.hardLinked)
        return Method::WriteInPlace;
    return Method::Replace;
}

} // namespace LogTarget
