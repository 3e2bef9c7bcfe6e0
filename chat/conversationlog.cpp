#include "conversationlog.h"

#include "applicationerror.h"
#include "rtfwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace ConversationLog {

namespace {

[[noreturn]] void fail(const QString &fileName, const QString &reason)
{
    throw ApplicationError(QStringLiteral("Cannot save the conversation to \"%1\": %2")
                               .arg(QDir::toNativeSeparators(fileName), reason)
                               .toStdString());
}

enum class Target { Replaceable, Device, Other };

// A log normally replaces a regular file (or goes where none exists yet). A device such as a
// printer port is written to in place: a temporary file renamed over it would replace the device
// itself. Anything else (a pipe, a socket) could block the window and is refused.
Target targetKind(const QString &fileName)
{
#ifdef Q_OS_UNIX
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0)
        return Target::Replaceable;
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return Target::Replaceable; // QSaveFile refuses a folder with its own reason
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return Target::Device;
    return Target::Other;
#else
    const QFileInfo info(fileName);
    return !info.exists() || info.isFile() || info.isDir() ? Target::Replaceable : Target::Device;
#endif
}

// Writes all of the bytes. A write that stops short (a disk that fills up midway) reports no
// error of its own; writing the rest then fails with the system's reason, which is what the user
// is told.
bool writeAll(QFileDevice &file, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

void writeToDevice(const QByteArray &rtf, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(fileName, file.errorString());
    if (!writeAll(file, rtf))
        fail(fileName, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(fileName, file.errorString());
}

} // namespace

void save(const QTextDocument &page, const QString &fileName)
{
    switch (targetKind(fileName)) {
    case Target::Other:
        fail(fileName, QStringLiteral("It is not a file that a log can be written to."));
    case Target::Device:
        writeToDevice(RtfWriter::write(page), fileName);
        return;
    case Target::Replaceable:
        break;
    }

    // The new log goes to a temporary file beside the old one and replaces it only when all of it
    // was written, so a failure leaves an earlier log of that name exactly as it was.
    // Unbuffered: the log is written in one piece, and a failing write reports its own reason.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(fileName, file.errorString());
    const QByteArray rtf = RtfWriter::write(page);
    if (!writeAll(file, rtf) || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(fileName, reason);
    }
    if (!file.commit())
        fail(fileName, file.errorString());
}

} // namespace ConversationLog
