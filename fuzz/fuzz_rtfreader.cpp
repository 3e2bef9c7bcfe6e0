// The RTF reader on any bytes: no crash, hang or leak, whatever the file holds. Input that is not
// RTF is also read behind an RTF header, so that random bytes reach the RTF parser. What the reader
// shows, written by the RTF writer and read again, shows the same text.
#include "rtfreader.h"
#include "rtfwriter.h"

#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool isRtf = input.startsWith("{\\rtf");

    QTextDocument document;
    const RtfReader::Format format = RtfReader::load(&document, input);
    if ((format == RtfReader::Format::Rtf) != isRtf)
        std::abort();

    // The same document again: a second load replaces the first.
    const QByteArray rtf = isRtf ? input : QByteArrayLiteral("{\\rtf1 ") + input;
    if (RtfReader::load(&document, rtf) != RtfReader::Format::Rtf)
        std::abort();

    const QString shown = document.toPlainText();
    QTextDocument again;
    RtfReader::load(&again, RtfWriter::write(document));
    if (again.toPlainText() != shown)
        std::abort();
    return 0;
}
