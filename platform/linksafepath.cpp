#include "linksafepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LinkSafePath {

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

} // namespace LinkSafePath
