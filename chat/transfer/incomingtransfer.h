#pragma once

#include "filesink.h"
#include "transferoutbox.h"
#include "transferprogress.h"

#include <sodium.h>

#include <memory>

// Receiving one file, as a state machine with no socket or timer:
//
//   Waiting --(the person accepts: Accept)--> Receiving --(Done, size and hash right)--> Syncing
//      |                                          |                                        |
//      |                                          |               (on the disk: named) Ended (saved)
//      +--(decline, cancel, Cancel, a drop)-------+--(cancel, Cancel, a drop, a full disk, a lie,
//                                                     nothing for StallMs)-------------------> Ended
//
// Nothing is written before the person accepts. Chunks must come in order, each where the last
// ended, and never past the offered size; every chunk is written at once (this side holds no file
// bytes) and acknowledged. The file gets its name only when its size and hash match the offer and
// it is synced (the sync may run off the caller's thread: startSync() hands it out, synced() takes
// the answer); every other end removes the temporary file.
class IncomingTransfer
{
public:
    enum class State { Waiting, Receiving, Ended, Syncing };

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
                             TransferOutbox &out, const QString &recordFolder = {});
    void decline(TransferOutbox &out);
    void cancel(TransferOutbox &out);

    // A frame from the sender about this transfer.
    void receive(const TransferFrame &frame, qint64 nowMs, TransferOutbox &out);
    void connectionLost(TransferOutbox &out);
    // Time passes: the speed shown falls while nothing arrives, and after `stallMs` of nothing the
    // transfer ends (a sender that stopped while the connection lives).
    void tick(qint64 nowMs, qint64 stallMs, TransferOutbox &out);

    // Syncing: the file to sync, handed out once (nothing when it was handed out already).
    std::shared_ptr<FileSink> startSync();
    // The sync is done: the file gets its name, or the transfer fails.
    void synced(bool ok, TransferOutbox &out);
    // Where the file was named: its folder, to sync its new entry; empty before.
    UniqueFd takeFolderToSync() { return std::move(m_folderToSync); }

private:
    TransferEvent event(TransferEvent::Kind kind) const;
    void end();
    void fail(TransferFrame::Reason reason, TransferOutbox &out, const QString &detail = {});
    void finish(const TransferFrame &done, TransferOutbox &out);

    quint32 m_id;
    qint64 m_size;
    std::array<unsigned char, TransferFrame::HashBytes> m_expected; // version 1: from the offer
    bool m_lateHash = false; // version 2: the hash comes with the sender's Done
    QString m_name;
    State m_state = State::Waiting;
    qint64 m_received = 0;
    // Shared with a sync under way, which keeps it until it returns.
    std::shared_ptr<FileSink> m_sink;
    bool m_syncStarted = false;
    UniqueFd m_folderToSync;
    qint64 m_lastArrivalMs = 0;
    TransferProgress m_progress;
    crypto_generichash_state m_hash {};
};
