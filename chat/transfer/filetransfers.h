#pragma once

#include "filesink.h"
#include "incomingtransfer.h"
#include "outgoingtransfer.h"
#include "transferevent.h"
#include "transferoutbox.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <map>
#include <memory>

// Every file transfer of one conversation, both ways, with no socket, timer or window: frames from
// the peer and the person's choices go in with the time, frames to send and events come out
// (docs/private-protocol.md, "Sending files"). The conversation carries each frame as one message of its channel.
//
// The scheduler: the conversation sends a chat line the moment it is typed, and asks nextFrame()
// for transfer bytes only when its connection has sent everything it was given (its write buffer is
// empty). Each frame is at most one chunk, and frames that steer transfers (offers, answers,
// acknowledgements, cancels) come before any chunk, so a line waits behind at most one chunk
// however many files are under way, and the chunks of several files take turns.
//
// Work: a file is hashed in steps before it is offered; while hasWork(), the conversation calls
// work() from its event loop (a zero-time timer), so hashing a large file never stalls the window.
// What waits on the disk (the last sync of a received file, and of its folder) goes to the job
// runner, which a conversation runs on a worker thread; without one it runs in the call.
//
// Time: while transfers cross, the conversation calls tick() now and then (every TickMs); a
// transfer that moves nothing for Limits::stallMs ends with a note, and the speed shown falls.
//
// Memory: each transfer holds one chunk at a time; the bytes unacknowledged of all files together
// are at most Limits::windowBytes, so both sides' buffers stay bounded whatever the sizes; at most
// Limits::maxWaitingOffers offers wait for the person, further ones are refused (the first of a
// run of refusals with a note, the rest with none, so that a flood writes one line).
class FileTransfers
{
public:
    struct Limits
    {
        // Offers waiting for the person's answer. Eight is more than anyone reads through at once,
        // and small enough that a peer cannot fill the page with offers.
        int maxWaitingOffers = 8;
        // Bytes sent and not yet acknowledged, of all the files this side sends together: 2 MiB
        // (128 chunks) keep a 160 Mbit/s link with 100 ms of round trip busy, and are the most that
        // the two sides' buffers hold of them. At least one chunk.
        qint64 windowBytes = 2 * 1024 * 1024;
        // Hashed per call of work(): about 4 ms of BLAKE2b on a desktop of today.
        qint64 hashStepBytes = 4 * 1024 * 1024;
        // Frames waiting to be sent, other than chunks. Only refusals of offers pile up (one per
        // offer past maxWaitingOffers); a peer that floods offers and does not read the refusals
        // breaks the rules once this many wait, and the conversation ends.
        qsizetype maxQueuedFrames = 1024;
        // No byte received, or none acknowledged, for this long while the connection lives: the
        // other side has stopped; the transfer ends instead of showing its last speed for ever.
        // A minute is far beyond a healthy link's pauses (the conversation itself gives up after
        // 30 s without an answer).
        qint64 stallMs = 60'000;
    };

    // How often tick() is worth calling while transfers cross.
    static constexpr qint64 TickMs = 1000;

    // Runs `work` somewhere it may wait (a worker thread), then `done` back on this object's thread.
    // `work` touches only what it holds; `done` may be dropped when the caller has ended.
    using JobRunner = std::function<void(std::function<void()> work, std::function<void()> done)>;

    using Direction = TransferEvent::Direction;

    explicit FileTransfers(Limits limits);
    FileTransfers();
    ~FileTransfers();
    FileTransfers(const FileTransfers &) = delete;
    FileTransfers &operator=(const FileTransfers &) = delete;

    // The version of the frames both sides speak (TransferFrame): 1 until told otherwise. With 2
    // an offer goes at once and the hash with the last byte; with 1 the file is hashed first.
    void setVersion(int version) { m_version = version; }
    int version() const { return m_version; }

    // Sending. The number of the new outgoing transfer, or 0 with `refusal` set when the file cannot
    // be read. The offer goes at once (version 2), or once the file is hashed (see work()).
    quint32 send(const QString &path, qint64 nowMs, QString *refusal);

    // Receiving: the person's answer to an offer. With any verdict but Ready nothing changed: the
    // person may choose another name or agree to replace (FileSink::Verdict::Exists), or decline.
    // With Ready the transfer keeps the file (the Opening's sink is empty) and the Accept waits.
    FileSink::Opening accept(quint32 id, const QString &target, bool replaceAgreed, qint64 nowMs);
    void decline(quint32 id);
    // Either way, at any time; a transfer that has ended is left alone.
    void cancel(Direction direction, quint32 id);

    // One frame from the peer: one channel message whose type isTransferType(), type byte included.
    // After this, as after every other call, the caller takes the events and sends what hasFrame()
    // offers (when its connection has room).
    void receive(QByteArrayView frame, qint64 nowMs);
    // The connection ended: every transfer under way ends with a note, leaving no partial file.
    void connectionLost();

    bool hasWork() const;
    void work(qint64 nowMs);
    // Whether some transfer is under way, for which time matters (see tick()).
    bool needsTicks() const;
    void tick(qint64 nowMs);
    // Whether nextFrame() has something now.
    bool hasFrame() const;
    // The next frame to send (at most one chunk), or nothing.
    QByteArray nextFrame(qint64 nowMs);

    TransferEvents takeEvents();

    // Transfers not yet ended.
    int active(Direction direction) const;
    int waitingOffers() const;
    // The offered name of an incoming transfer, made safe: what the save dialog proposes.
    QString suggestedName(quint32 id) const;

    // Tests fill the disk through this.
    void setWriteFunction(FileSink::WriteFunction write) { m_write = std::move(write); }
    // Where hidden files are written down on a file system with no unnamed files (FileSink).
    void setRecordFolder(const QString &folder) { m_recordFolder = folder; }
    void setJobRunner(JobRunner runner) { m_runJob = std::move(runner); }

private:
    void receiveAsSender(const TransferFrame &frame, qint64 nowMs);
    void receiveAsReceiver(const TransferFrame &frame, qint64 nowMs);
    void violation(const QString &what);
    void sweep();
    void startSyncs();
    void synced(quint32 id, bool ok);
    void runJob(std::function<void()> work, std::function<void()> done);
    // What the window still allows unacknowledged.
    qint64 room() const;

    Limits m_limits;
    TransferOutbox m_out;
    std::map<quint32, std::unique_ptr<OutgoingTransfer>> m_outgoing;
    std::map<quint32, std::unique_ptr<IncomingTransfer>> m_incoming;
    quint32 m_nextOutgoingId = 1;
    quint32 m_lastIncomingId = 0;
    // The last offer was refused: further refusals come without a note until one is taken.
    bool m_refusing = false;
    // The outgoing transfer whose chunk went last: the next one after it goes next.
    quint32 m_lastChunkId = 0;
    FileSink::WriteFunction m_write;
    QString m_recordFolder;
    int m_version = TransferFrame::FirstVersion;
    JobRunner m_runJob;
};
