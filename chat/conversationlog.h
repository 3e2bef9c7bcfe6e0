#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// Saves the conversation page as a log file (RTF). The file is normally replaced only when the
// whole log was written, so a failure leaves any earlier file of that name exactly as it was; where
// replacing would change the log's owner, split a hard link or is refused by the folder, the log
// is written in place instead (see LogTarget). A link stays a link; a new log is made 0600.
namespace ConversationLog {

// Throws ApplicationError naming the file and the system's reason when the log cannot be written.
void save(const QTextDocument &page, const QString &fileName);
// The same for a log already written as RTF.
void saveRtf(const QByteArray &rtf, const QString &fileName);

} // namespace ConversationLog
