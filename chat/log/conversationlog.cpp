/*
 * Saves a log in four steps: resolve the links in the name, inspect the file found there, choose a
 * way to write, and write. Every failure leaves through fail as an exception, so a returned string
 * means that the log was written. The facts gathered before the write also word the messages after
 * it, about an earlier log or about who can read the new one.
 */
#include "conversationlog.h"

#include "applicationerror.h"
#include "logfilewriter.h"
#include "logtarget.h"
#include "rtfwriter.h"

#include <QDir>
#include <QStringList>

namespace ConversationLog {

namespace {

[[noreturn]] void fail(const QString &fileName, const QString &reason, const QString &consequence = QString())
{
    // Both values go in with one arg call, so a "%2" inside a file name stays as it is.
    QString text = QStringLiteral("Cannot save the conversation to \"%1\": %2")
                       .arg(QDir::toNativeSeparators(fileName), reason);
    if (!consequence.isEmpty()) {
        // The system's reasons usually lack a full stop: "No space left on device" gets one before
        // the consequence follows.
        if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
        text += QLatin1Char(' ') + consequence;
    }
    throw ApplicationError(text.toStdString());
}

// What a failed write left of an earlier log, said plainly.
QString earlierLogAfter(const LogTarget::Facts &facts, const LogFileWriter::Outcome &outcome)
{
    // Without an earlier regular file there is nothing to report, and fail then adds no
    // consequence.
    if (!facts.exists || !facts.regularFile)
        return QString();
    if (outcome.earlierTouched)
        return QStringLiteral("The earlier log was partly overwritten: the file now holds an incomplete log, "
                              "and the earlier one is lost.");
    return QStringLiteral("The earlier log is unchanged.");
}

// A log written into another user's file can be read by that user, and by whoever its mode lets in.
QString readersNotice(const QString &fileName, const LogTarget::Facts &facts)
{
    if (!facts.exists || !facts.regularFile || facts.ownedByUser)
        return QString();
    QString readers;
    // The widest audience is tested first, because a file open to everyone may be readable by its
    // group as well.
    if (facts.readableByOthers)
        readers = QStringLiteral("every user of this computer");
    else if (facts.readableByGroup)
        readers = QStringLiteral("that user and the members of the group \"%1\"").arg(facts.groupName);
    else
        readers = QStringLiteral("that user");
    return QStringLiteral("The conversation was saved into \"%1\", which belongs to the user \"%2\": %3 can read it.")
        .arg(QDir::toNativeSeparators(fileName), facts.ownerName, readers);
}

} // namespace

QString save(const QTextDocument &page, const QString &fileName)
{
    return saveRtf(RtfWriter::write(page), fileName);
}

QString saveRtf(const QByteArray &rtf, const QString &fileName)
{
    using LogTarget::Method;
    // Links are followed here as the kernel follows them, and the writing below follows none.
    const LinkSafePath::Resolution target = LinkSafePath::resolve(fileName);
    // Must come before inspect, since a refused name gives no path to go on with.
    if (!target.refusal.isEmpty())
        fail(fileName, target.refusal, QStringLiteral("Nothing was written."));
    const LogTarget::Facts facts = LogTarget::inspect(target.path);
    LogFileWriter::Outcome outcome;
    switch (LogTarget::choose(facts)) {
    case Method::Refuse:
        // fail never returns, so control cannot fall into the Device case.
        fail(fileName, QStringLiteral("It is not a file that a log can be written to."));
    case Method::Device:
        outcome = LogFileWriter::writeToDevice(target.path, rtf);
        break;
    case Method::WriteInPlace:
    case Method::WriteInPlaceFallback:
        outcome = LogFileWriter::writeInPlace(target.path, rtf);
        break;
    case Method::Replace:
        outcome = LogFileWriter::replace(target.path, rtf);
        break;
    }
    // The message names the file as the user gave it, not the resolved target.
    if (!outcome.written)
        fail(fileName, outcome.reason, earlierLogAfter(facts, outcome));
    return readersNotice(fileName, facts);
}

} // namespace ConversationLog
