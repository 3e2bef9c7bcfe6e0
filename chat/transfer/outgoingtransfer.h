#pragma once

#include "filesource.h"
#include "transferoutbox.h"
#include "transferprogress.h"

#include <sodium.h>

#include <memory>
#include <optional>

// Sending one file, as a state machine with no socket or timer:
//
//   Hashing --(hashed: Offer)--> Offered --(Accept)--> Sending --(last chunk: Done)--> AllSent
//                                   |                     |                             |
//                                   +--(Decline)----------+--(Cancel, a failure)--------+--(Done)--> Ended
//
// Chunks go only while the caller's window has room for them (FileTransfers keeps one window for
// all the files it sends), so the bytes in flight (in sockets, on the path, in the receiver's
// buffers) stay bounded whatever the file's size. The bytes
// sent are hashed again as they go: a file that changed in a way its size and time do not show
// still ends with a note here instead of a Done.
class OutgoingTransfer
{
public:
    enum class State { Hashing, Offered, Sending, AllSent, Ended };

    OutgoingTransfer(quint32 id, std::unique_ptr<FileSource> source, qint64 nowMs);
    ~OutgoingTransfer();
    OutgoingTransfer(const OutgoingTransfer &) = delete;
    OutgoingTransfer &operator=(const OutgoingTransfer &) = delete;

    quint32 id() const { return m_id; }
    State state() const { return m_state; }
    QString name() const { return m_name; }
    qint64 size() const { return m_size; }

    // Hashes some more; once hashed, the offer waits in `out`.
    void hashStep(qint64 maxBytes, TransferOutbox &out);
    // Version 2 of the frames: the offer goes now, and the hash of the bytes sent with the Done.
    void offerNow(TransferOutbox &out);
    // A chunk may go now, with `room` more bytes allowed unacknowledged (or the closing Done, which
    // needs no room).
    bool canSend(qint64 room) const;
    // Bytes sent and not yet acknowledged.
    qint64 unacknowledged() const { return m_state == State::Ended ? 0 : m_sent - m_acknowledged; }
    // The next chunk, read now; nothing when the file failed (then a Cancel waits in `out`) or when
    // the last chunk is gone (then the Done waits in `out`).
    std::optional<TransferFrame> nextChunk(qint64 room, TransferOutbox &out);

    // A frame from the receiver about this transfer.
    void receive(const TransferFrame &frame, qint64 nowMs, TransferOutbox &out);
    void cancel(TransferOutbox &out);
    void connectionLost(TransferOutbox &out);
    // Time passes: the speed shown falls while nothing is acknowledged, and after `stallMs` with
    // bytes sent and none acknowledged the transfer ends (a receiver that stopped taking them).
    void tick(qint64 nowMs, qint64 stallMs, TransferOutbox &out);

private:
    TransferEvent event(TransferEvent::Kind kind) const;
    void fail(TransferFrame::Reason reason, TransferOutbox &out, const QString &detail = {});
    void breakOff(const QString &what, TransferOutbox &out);
    void finishSending(TransferOutbox &out);

    quint32 m_id;
    std::unique_ptr<FileSource> m_source;
    QString m_name;
    qint64 m_size;
    State m_state = State::Hashing;
    qint64 m_sent = 0;
    qint64 m_acknowledged = 0;
    qint64 m_lastAckMs = 0;
    bool m_lateHash = false;
    TransferProgress m_progress;
    crypto_generichash_state m_sentHash {};
};
