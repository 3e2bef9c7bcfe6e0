#include "rtfwriter.h"

#include <QTextDocument>

namespace RtfWriter {

QByteArray write(const QTextDocument &document)
{
    Q_UNUSED(document);
    return QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}\n}\n");
}

} // namespace RtfWriter
