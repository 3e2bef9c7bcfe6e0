/*
 * Opens a file while refusing symbolic links, through openat2 where Linux offers it and plain open
 * otherwise.
 */
#include "linkfreeopen.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

int OpenWithoutLinks(const QByteArray &path, int flags)
{
#if defined(Q_OS_LINUX) && defined(SYS_openat2)
    open_how how {};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    // Only a missing or forbidden system call leads to the fallback; ELOOP, for a link found, is
    // final.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return int(fd);
#endif
    return ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW);
}
#endif
