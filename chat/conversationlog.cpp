#include "conversationlog.h"

#include "applicationerror.h"
#include "rtfwriter.h"

#include <QSaveFile>

namespace ConversationLog {

void save(const QTextDocument &page, const QString &fileName)
{
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray rtf = RtfWriter::write(page);
        if (file.write(rtf) == rtf.size() && file.commit())
            return;
    }
    throw ApplicationError(QStringLiteral("Cannot save the conversation to \"%1\": %2")
                               .arg(fileName, file.errorString())
                               .toStdString());
}

} // namespace ConversationLog
