#include "rtfreader.h"

#include <QTextCursor>
#include <QTextDocument>

namespace RtfReader {

Format load(QTextDocument *document, const QByteArray &data)
{
    document->clear();
    QTextCursor cursor(document);
    cursor.insertText(QString::fromUtf8(data));
    return data.startsWith("{\\rtf") ? Format::Rtf : Format::PlainText;
}

} // namespace RtfReader
