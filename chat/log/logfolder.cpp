#include "logfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

QString ProposedLogFolder(const QString &programFolder)
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        documents = QDir::homePath();
    return ProposedLogFolder(programFolder, CanCreateFilesIn, documents);
}

QString ProposedLogFolder(const QString &programFolder, const std::function<bool(const QString &)> &canCreateFilesIn,
                          const QString &documentsFolder)
{
    return canCreateFilesIn(programFolder) ? programFolder : documentsFolder;
}

bool CanCreateFilesIn(const QString &folder)
{
#ifdef Q_OS_UNIX
    // The effective user's rights, as the kernel will judge the save (a read-only mount and an
    // immutable folder count as well).
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
#else
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
#endif
}
