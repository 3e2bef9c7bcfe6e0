#include "logtarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LogTarget {

namespace {

#ifdef Q_OS_UNIX
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}
#endif

} // namespace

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
