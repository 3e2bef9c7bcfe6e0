#pragma once

#include "uniquefd.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a conversation log whole before the page is touched, or opens a big one for an index. Only a regular file is read: a pipe
// would block the window for good and a device such as /dev/zero never ends. A file too large to
// show is refused with the reason, before any of it is read.
namespace LogFile {

// The largest log the reader opens.
inline constexpr qint64 MaxSize = qint64(1) << 30;
// Memory that showing a log takes per byte of the file: the file itself, its text in UTF-16 and the
// document (the page lays out only what is on screen). Measured peak rise: 3.6-3.8 for RTF logs of
// 100,000 to 2,000,000 lines.
inline constexpr qint64 LoadBytesPerFileByte = 8;
// Plain text costs per byte and per line (each line a block of the document): measured peak rise
// 155 MB for 1,000,000 lines of two letters (3 MB), 384 MB for 1,000,000 lines of 65 bytes (67 MB).
inline constexpr qint64 PlainTextBytesPerFileByte = 4;
inline constexpr qint64 PlainTextBytesPerLine = 160;

// The memory that showing a file of `size` bytes takes: an RTF log, or plain text of `lines` lines.
qint64 memoryToShow(qint64 size, bool plainText, qint64 lines = 0);

// Memory the system can still give this process, in bytes; -1 when it cannot be told.
qint64 availableMemory();

// Why a file of `size` bytes is not read, or nullopt when it may be; `available` is -1 when the
// free memory is unknown; `needed` is the memory that showing it takes, -1 for an RTF log's.
std::optional<QString> sizeRefusal(const QString &fullName, qint64 size, qint64 maxSize,
                                   qint64 available, qint64 needed = -1);

// An RTF log of at least this many bytes is not read whole: it is indexed, and the page holds only
// the part that shows (logindex.h).
inline constexpr qint64 IndexedFrom = qint64(4) << 20;

// A big RTF log, open for reading a part at a time.
struct OpenLog
{
    UniqueFd file;
    qint64 size = 0;
};

// The file opened for an index when it is an RTF log of at least `indexedFrom` bytes, else nullopt
// (read() then reads it whole). Throws as read() does for a file that cannot be opened or is
// larger than `maxSize`.
std::optional<OpenLog> openIndexed(const QByteArray &localName, qint64 indexedFrom = IndexedFrom,
                                   qint64 maxSize = MaxSize);
std::optional<OpenLog> openIndexed(const QString &path, qint64 indexedFrom = IndexedFrom, qint64 maxSize = MaxSize);

// The whole content of the file. Throws ApplicationError: "Cannot open file <full name>" for a
// file that is missing, cannot be opened or is not a regular file; the refusal above for one too
// large (for plain text, once its lines are counted); "Failed to Load Stream" when reading fails.
QByteArray read(const QString &path, qint64 maxSize = MaxSize);
// The same for a file name in the system's own form, which need not be valid in any encoding.
QByteArray read(const QByteArray &localName, qint64 maxSize = MaxSize);

} // namespace LogFile
