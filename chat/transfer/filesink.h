#pragma once

#include "uniquefd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

// Where a received file is written: a file with no name at all (O_TMPFILE) in the chosen folder
// (reached link-safely, as a saved log's), written in order, synced to the disk and linked to the
// chosen name only once the caller has checked it whole. Whatever ends it earlier (a cancel, a lost
// connection, a full disk, a mismatch, a crash of the program) leaves nothing behind: a file with no
// name is gone with its descriptor.
//
// A file system that cannot hold a file with no name (some network and FAT disks) gets a hidden one
// (".NAME.RANDOM.part") instead, removed on every way out this program sees; for the ways it does
// not see (killed, crashed, the machine off), each such file is written down in `recordFolder`
// while it exists, and removeLeftovers() removes the ones whose program has ended.
//
// Written as it arrives, the file is handed to the disk in steps (sync_file_range), so that the
// last sync has little left to do; sync() may run on a worker thread, the rest on the owner's.
class FileSink
{
public:
    // The system's write(2), or a stand-in that tests use to fill the disk.
    using WriteFunction = std::function<long(int fd, const char *data, size_t size)>;

    enum class Verdict {
        Ready,    // the temporary file is there
        Exists,   // a file has the chosen name, and the person has not agreed to replace it
        NoSpace,  // the folder's disk has not the room for the file
        Refused,  // the folder cannot take it: `reason` says why
    };

    struct Opening
    {
        Verdict verdict = Verdict::Refused;
        QString reason;
        std::unique_ptr<FileSink> sink;
    };

    // Handed to the disk every this many bytes as they are written: 8 MiB is a fraction of a second
    // of any disk, and far below the share of memory that the kernel lets wait unwritten.
    static constexpr qint64 WriteBackBytes = 8 * 1024 * 1024;

    // Prepares to write `size` bytes to `target` (a path the person chose). Checks the folder's free
    // space (statvfs) and whether the name is taken before creating anything. `recordFolder`: where
    // a hidden file is written down while it exists (none: not written down).
    static Opening open(const QString &target, qint64 size, bool replaceAgreed, WriteFunction write = {},
                        const QString &recordFolder = {});
    ~FileSink();
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    // Appends the bytes; false when the system refused (diskFull() tells ENOSPC and EDQUOT from the
    // rest); the temporary file is then gone.
    bool write(QByteArrayView bytes);
    // Every byte on the disk (fdatasync): the slow part of committing. It touches nothing but the
    // file's descriptor, so a worker thread may run it while the owner waits for it. False: the
    // disk refused (reason(); nothing removed yet: the owner's discard() or the destructor does it).
    bool sync();
    // Gives the synced file its name; with no agreement to replace, a file that took the name
    // meanwhile is kept and this one gets "name (2).ext" (up to 99). False: gone, `reason()` says
    // why. The new name reaches the disk with syncFolder(), which may run on a worker thread.
    bool name();
    // sync() and name() and syncFolder() at once.
    bool commit();
    // Removes the temporary file (also when the sink is destroyed uncommitted).
    void discard();

    // The folder, for syncing its new entry off the owner's thread.
    UniqueFd folderForSync() const;
    static void syncFolder(const UniqueFd &folder);

    // The file's path once named: where the folder that was opened is now, even if its old path
    // leads elsewhere since (renamed, or swapped for a link).
    QString savedPath() const { return m_savedPath; }
    QString reason() const { return m_reason; }
    bool diskFull() const { return m_diskFull; }
    // Whether the file has no name while it is written (O_TMPFILE).
    bool unnamed() const { return m_unnamed; }
    // The hidden file's name in the folder, on a file system with no unnamed files; for tests.
    QByteArray temporaryName() const { return m_temporary; }

    // Removes the hidden files written down in `recordFolder` by copies of this program that have
    // ended without removing them; the number removed.
    static int removeLeftovers(const QString &recordFolder);
    // Tests: behave as on a file system that cannot hold a file with no name.
    static void setUnnamedFilesAllowed(bool allowed);

private:
    FileSink() = default;
    void failWith(int error);
    bool createHidden();
    void forgetRecord();
    QByteArray folderPathNow() const;

    UniqueFd m_folder;
    UniqueFd m_file;
    QByteArray m_folderPath; // resolved, in the system's encoding
    QByteArray m_name;
    QByteArray m_temporary; // the hidden name; empty for an unnamed file
    QString m_record;       // the file that writes the hidden name down, if any
    bool m_unnamed = false;
    bool m_synced = false;
    bool m_replaceAgreed = false;
    bool m_diskFull = false;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    QString m_reason;
    QString m_savedPath;
    WriteFunction m_write;
};
