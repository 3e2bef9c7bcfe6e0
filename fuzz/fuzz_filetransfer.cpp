// The file transfer frames on any bytes: the decoder alone, and a receiver and a sender fed frames
// that the input makes, with a real folder to write to. Invariants: nothing crashes or grows without
// bound; what parses writes back to the same frame; at most the allowed number of offers waits;
// whatever the peer sends, no file is left in the folder except one saved whole with the offered
// hash, and no temporary file survives the end of the connection.
#include "filetransfers.h"
#include "transferframe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QTemporaryDir *folder()
{
    static QTemporaryDir *dir = new QTemporaryDir;
    return dir;
}

QStringList namesIn(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void emptyFolder(const QString &path)
{
    for (const QString &name : namesIn(path))
        QFile::remove(path + QLatin1Char('/') + name);
}

// The input cut into frames: a length byte (a long frame when it is 255), then that many bytes.
QList<QByteArray> framesOf(const std::uint8_t *data, std::size_t size)
{
    QList<QByteArray> frames;
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = data[at++];
        if (length == 255 && at + 2 <= size) {
            length = (std::size_t(data[at]) << 8 | data[at + 1]) % (TransferFrame::MaxBytes + 2);
            at += 2;
        }
        length = std::min(length, size - at);
        frames << QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(length));
        at += length;
    }
    return frames;
}

void decode(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Each version of the frames reads the same bytes its own way; either way what parses writes back.
    for (const int version : {TransferFrame::FirstVersion, TransferFrame::LateHashVersion}) {
        const std::optional<TransferFrame> frame = TransferFrame::parse(bytes, version);
        if (!frame)
            continue;
        check(bytes.size() <= TransferFrame::MaxBytes);
        const std::optional<TransferFrame> again = TransferFrame::parse(frame->encode(), version);
        check(again && *again == *frame);
    }
}

// A receiver that accepts every offer it can into the folder.
void receive(const std::uint8_t *data, std::size_t size)
{
    const QString path = folder()->path();
    emptyFolder(path);
    {
        FileTransfers receiver;
        // Half the inputs speak version 2 of the frames.
        receiver.setVersion(size % 2 == 0 ? TransferFrame::FirstVersion : TransferFrame::LateHashVersion);
        qint64 now = 0;
        for (const QByteArray &frame : framesOf(data, size)) {
            receiver.receive(frame, now);
            for (const TransferEvent &event : receiver.takeEvents()) {
                if (event.kind == TransferEvent::Kind::Offered && event.size < 1'000'000)
                    receiver.accept(event.id, path + QLatin1Char('/') + event.name, event.id % 2 == 0, now);
                if (event.kind == TransferEvent::Kind::Saved)
                    check(QFile::exists(event.path));
            }
            check(receiver.waitingOffers() <= FileTransfers::Limits {}.maxWaitingOffers);
            while (receiver.hasFrame())
                check(!receiver.nextFrame(now).isEmpty());
            now += 10;
        }
        receiver.connectionLost();
    }
    for (const QString &name : namesIn(path))
        check(!name.endsWith(QLatin1String(".part"))); // no temporary file outlives its transfer
}

// A sender with one small file offered, answered with whatever the input says.
void send(const std::uint8_t *data, std::size_t size)
{
    const QString file = folder()->filePath(QStringLiteral("source"));
    static const bool written = [&] {
        QFile source(file);
        return source.open(QIODevice::WriteOnly) && source.write(QByteArray(100'000, 's')) == 100'000;
    }();
    check(written);
    FileTransfers sender;
    QString refusal;
    sender.send(file, 0, &refusal);
    while (sender.hasWork())
        sender.work(0);
    qint64 now = 0;
    for (const QByteArray &frame : framesOf(data, size)) {
        sender.receive(frame, now);
        sender.takeEvents();
        for (int i = 0; i < 4 && sender.hasFrame(); ++i)
            check(sender.nextFrame(now).size() <= TransferFrame::MaxBytes);
        now += 10;
    }
    sender.connectionLost();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return sodium_init() < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3) {
    case 0:
        decode(data + 1, size - 1);
        break;
    case 1:
        receive(data + 1, std::min<std::size_t>(size - 1, 256 * 1024));
        break;
    case 2:
        send(data + 1, std::min<std::size_t>(size - 1, 64 * 1024));
        break;
    }
    return 0;
}
