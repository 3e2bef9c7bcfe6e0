#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

// Where a received file is written: a hidden temporary file, created afresh beside the chosen name
// (never through a symbolic link, as a saved log is), written in order, synced to the disk and
// renamed to the chosen name only once the caller has checked it whole. Whatever ends it earlier (a
// cancel, a lost connection, a full disk, a mismatch) removes the temporary file: no partial file
// is ever left under any name.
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

    // Prepares to write `size` bytes to `target` (a path the person chose). Checks the folder's free
    // space (statvfs) and whether the name is taken before creating anything.
    static Opening open(const QString &target, qint64 size, bool replaceAgreed, WriteFunction write = {});
    ~FileSink();
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    // Appends the bytes; false when the system refused (diskFull() tells ENOSPC and EDQUOT from the
    // rest); the temporary file is then gone.
    bool write(QByteArrayView bytes);
    // Syncs the file and gives it its name; with no agreement to replace, a file that took the name
    // meanwhile is kept and this one gets "name (2).ext" (up to 99). False: gone, `reason()` says why.
    bool commit();
    // Removes the temporary file (also when the sink is destroyed uncommitted).
    void discard();

    // The file's path once committed.
    QString savedPath() const { return m_savedPath; }
    QString reason() const { return m_reason; }
    bool diskFull() const { return m_diskFull; }
    // The temporary file's name in the folder, for tests.
    QByteArray temporaryName() const { return m_temporary; }

private:
    FileSink() = default;
    void failWith(int error);

    int m_folder = -1;
    int m_file = -1;
    QByteArray m_folderPath; // resolved, in the system's encoding
    QByteArray m_name;
    QByteArray m_temporary;
    bool m_replaceAgreed = false;
    bool m_diskFull = false;
    QString m_reason;
    QString m_savedPath;
    WriteFunction m_write;
};
