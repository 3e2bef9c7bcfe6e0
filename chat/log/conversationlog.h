#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// Saves the conversation page as a log file (RTF). The file is normally replaced only when the
// whole log was written, so a failure leaves any earlier file of that name exactly as it was; where
// replacing would change the log's owner, split a hard link or is refused by the folder, the log
// is written in place instead, after its room is reserved (see LogTarget). A link of the user's own
// stays a link; one the kernel would not follow for the user is not followed; a new log is 0600.
namespace ConversationLog {

// Throws ApplicationError naming the file, the reason and what became of an earlier log when the
// log cannot be written. Gives back what the user should know about a log that was written: empty,
// or that it went into another user's file, which that user and perhaps others can read.
QString save(const QTextDocument &page, const QString &fileName);
// The same for a log already written as RTF.
QString saveRtf(const QByteArray &rtf, const QString &fileName);

} // namespace ConversationLog
