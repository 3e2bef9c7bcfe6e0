/*
 * Gathers facts about the file a log will reach and picks from them how to write it. inspect()
 * follows links first, so the folder and file facts describe the same target; choose() works on
 * those facts alone and touches no disk.
 */
#include "logtarget.h"

#include "logfolder.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LogTarget {

QString resolveLinks(const QString &fileName)
{
    QFileInfo info(fileName);
    // Also a link to a file that does not exist yet: the log is then created where it points.
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

Facts inspect(const QString &fileName)
{
    Facts facts;
    const QString target = resolveLinks(fileName);
    facts.folderWritable = CanCreateFilesIn(QFileInfo(target).absolutePath());
#ifdef Q_OS_UNIX
    struct stat status;
    // A failed stat leaves exists false, so choose() picks Replace; the folder fact is already set
    // by then.
    if (::stat(QFile::encodeName(target).constData(), &status) != 0)
        return facts;
    facts.exists = true;
    facts.regularFile = S_ISREG(status.st_mode);
    facts.folder = S_ISDIR(status.st_mode);
    facts.device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    facts.ownedByUser = status.st_uid == ::geteuid();
    // Folders commonly have several links too, so only a regular file counts here.
    facts.hardLinked = facts.regularFile && status.st_nlink > 1;
#else
    const QFileInfo info(target);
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
    // Tested before ownership: someone else's log in a folder the user may not write takes the
    // fallback, not WriteInPlace.
    if (!facts.folderWritable)
        return Method::WriteInPlaceFallback;
    if (!facts.ownedByUser || facts.hardLinked)
        return Method::WriteInPlace;
    return Method::Replace;
}

} // namespace LogTarget
