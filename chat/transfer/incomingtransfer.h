#pragma once

#include "filesink.h"
#include "transferoutbox.h"
#include "transferprogress.h"

#include <sodium.h>

#include <memory>

// Receiving one file, as a state machine with no socket or timer:
//
//   Waiting --(the person accepts: Accept)--> Receiving --(Done, size and hash right)--> Ended (saved)
//      |                                          |
//      +--(decline, cancel, Cancel, a drop)-------+--(cancel, Cancel, a drop, a full disk, a lie)--> Ended
//
// Nothing is written before the person accepts. Chunks must come in order, each where the last
// ended, and never past the offered size; every chunk is written at once (this side holds no file
// bytes) and acknowledged. The file gets its name only when its size and hash match the offer;
// every other end removes the temporary file.
class IncomingTransfer
{
public:
    enum class State { Waiting, Receiving, Ended };

    IncomingTransfer(const TransferFrame &offer, qint64 nowMs);
    ~IncomingTransfer();
    IncomingTransfer(const IncomingTransfer &) = delete;
    IncomingTransfer &operator=(const IncomingTransfer &) = delete;

    quint32 id() const { return m_id; }
    State state() const { return m_state; }
    // The offered name made safe (ReceivedName): what a save dialog proposes.
    QString name() const { return m_name; }
    qint64 size() const { return m_size; }

    // The person chose where: prepares the file and, when it is ready, tells the sender to start.
    // Another verdict changes nothing: the person may choose again (or agree to replace).
    FileSink::Opening accept(const QString &target, bool replaceAgreed, FileSink::WriteFunction write, qint64 nowMs,
                             TransferOutbox &out);
    void decline(TransferOutbox &out);
    void cancel(TransferOutbox &out);

    // A frame from the sender about this transfer.
    void receive(const TransferFrame &frame, qint64 nowMs, TransferOutbox &out);
    void connectionLost(TransferOutbox &out);

private:
    TransferEvent event(TransferEvent::Kind kind) const;
    void end();
    void fail(TransferFrame::Reason reason, TransferOutbox &out, const QString &detail = {});
    void finish(TransferOutbox &out);

    quint32 m_id;
    qint64 m_size;
    std::array<unsigned char, TransferFrame::HashBytes> m_expected;
    QString m_name;
    State m_state = State::Waiting;
    qint64 m_received = 0;
    std::unique_ptr<FileSink> m_sink;
    TransferProgress m_progress;
    crypto_generichash_state m_hash {};
};
