#pragma once

#include <QString>

#include <memory>

class QFile;

// Where a printout or an export is written. Only a regular file is written: opening a pipe for
// writing waits for a reader, for good if none comes, and a device is no place for a PDF. A new
// file is readable by its owner only, as a conversation is private; an existing one is written
// over where it is, keeping its owner, mode and links.
namespace OutputFile {

// Opens the file for writing, empty, creating it if it does not exist. Throws ApplicationError
// "Cannot create file <full name>. <reason>" when it is not a regular file or cannot be opened.
// `created` tells whether the file is new.
std::unique_ptr<QFile> open(const QString &fileName, bool *created = nullptr);

// The same check for a writer that opens the file by name itself: the file is created, empty,
// and closed again.
void prepare(const QString &fileName);

} // namespace OutputFile
