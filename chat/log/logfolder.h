#pragma once

#include <QString>

#include <functional>

// The folder a save starts in: the program's own folder, where an installation a user may write
// keeps its logs; where that folder is not the user's to write (an installed copy), the user's
// documents folder instead, so that accepting the proposal works.
QString ProposedLogFolder(const QString &programFolder);
QString ProposedLogFolder(const QString &programFolder, const std::function<bool(const QString &)> &canCreateFilesIn,
                          const QString &documentsFolder);

// Whether the effective user may create files in the folder.
bool CanCreateFilesIn(const QString &folder);
