#pragma once

#include <QByteArray>

#ifdef Q_OS_UNIX
// Opens a path that must hold no symbolic link at all: a link that appeared since the path was
// resolved makes the open fail (ELOOP) instead of being followed. Where openat2 is missing, only
// the last component is checked; callers resolve the folders just before.
int OpenWithoutLinks(const QByteArray &path, int flags);
#endif
