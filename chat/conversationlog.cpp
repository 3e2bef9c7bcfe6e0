#include "conversationlog.h"

#include "applicationerror.h"
#include "logtarget.h"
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

// Writes over the file where it is: its owner, mode and links stay. Truncate: a log shorter than
// the earlier one must not keep the earlier one's tail.
void writeInPlace(const QByteArray &rtf, const QString &fileName, QIODevice::OpenMode truncate)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | truncate))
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
    saveRtf(RtfWriter::write(page), fileName);
}

void saveRtf(const QByteArray &rtf, const QString &fileName)
{
    using LogTarget::Method;
    const LogTarget::Facts facts = LogTarget::inspect(fileName);
    const Method method = LogTarget::choose(facts);
    switch (method) {
    case Method::Refuse:
        fail(fileName, QStringLiteral("It is not a file that a log can be written to."));
    case Method::Device:
        writeInPlace(rtf, fileName, {});
        return;
    case Method::WriteInPlace:
        // Through the link, if it is one: a link stays a link.
        writeInPlace(rtf, LogTarget::resolveLinks(fileName), QIODevice::Truncate);
        return;
    case Method::Replace:
    case Method::WriteInPlaceFallback:
        break;
    }

    // The new log goes to a temporary file beside the old one and replaces it only when all of it
    // was written, so a failure leaves an earlier log of that name exactly as it was. QSaveFile
    // follows a symbolic link and replaces the file it names. Where the folder refuses the
    // temporary file, its direct-write fallback truncates and writes the existing log instead.
    // Unbuffered: the log is written in one piece, and a failing write reports its own reason.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(method == Method::WriteInPlaceFallback);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(fileName, file.errorString());
#ifdef Q_OS_UNIX
    // A conversation is private: a new log is for its owner's eyes only, whatever the umask.
    // An earlier log keeps its mode (QSaveFile copies it).
    if (!facts.exists)
        ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
#endif
    if (!writeAll(file, rtf) || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(fileName, reason);
    }
    if (!file.commit())
        fail(fileName, file.errorString());
}

} // namespace ConversationLog
