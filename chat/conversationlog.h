#pragma once

#include <QString>

class QTextDocument;

// Saves the conversation page as a log file (RTF). The file is replaced only when the whole log
// was written: a failure leaves any earlier file of that name exactly as it was.
namespace ConversationLog {

// Throws ApplicationError naming the file and the system's reason when the log cannot be written.
void save(const QTextDocument &page, const QString &fileName);

} // namespace ConversationLog
