/*
 * Takes one offer through to a named file on disk, checking the position of each chunk and the
 * size and hash of the whole on the way. accept() opens the sink, receive() writes, hashes and
 * acknowledges the chunks, and the sender's Done leads through finish() to Syncing. The owner must
 * then call startSync(), run the sync and hand its result to synced(), which names the file.
 * Frames and events leave through the TransferOutbox given to each call, and no call leads out of
 * Ended.
 */
#include "incomingtransfer.h"

#include "receivedname.h"
#include "transfernotes.h"

using Kind = TransferEvent::Kind;
using Reason = TransferFrame::Reason;
using Type = TransferFrame::Type;

IncomingTransfer::IncomingTransfer(const TransferFrame &offer, qint64 nowMs)
    : m_id(offer.id), m_size(offer.size), m_expected(offer.hash), m_lateHash(offer.lateHash()),
      m_name(ReceivedName::clean(offer.name)),
      m_progress(offer.size, nowMs)
{
    // Unkeyed, with HashBytes of output, as OutgoingTransfer sets up its own state: hashes made
    // with different parameters could not be compared.
    crypto_generichash_init(&m_hash, nullptr, 0, TransferFrame::HashBytes);
}

IncomingTransfer::~IncomingTransfer()
{
    sodium_memzero(&m_hash, sizeof m_hash);
}

TransferEvent IncomingTransfer::event(TransferEvent::Kind kind) const
{
    return TransferEvent::about(kind, TransferEvent::Direction::Incoming, m_id, m_name, m_size, m_progress.figures());
}

// Drops only this object's hold on the sink: a sync under way keeps it alive until it returns.
// Nothing that event() reads is cleared, so callers build their event afterwards.
void IncomingTransfer::end()
{
    m_state = State::Ended;
    m_sink.reset(); // removes the temporary file unless it was committed
}

// withdraw() runs before send(), so it cannot touch the Cancel queued after it. With the
// connection lost there is nobody to send a Cancel to, and only the event goes out.
void IncomingTransfer::fail(Reason reason, TransferOutbox &out, const QString &detail)
{
    end();
    out.withdraw(m_id, true);
    if (reason != Reason::ConnectionLost)
        out.send(TransferFrame::cancel(m_id, true, reason));
    TransferEvent failed = event(Kind::Failed);
    failed.reason = reason;
    failed.note = TransferNotes::failed(m_name, true, false, reason, detail);
    out.tell(failed);
}

FileSink::Opening IncomingTransfer::accept(const QString &target, bool replaceAgreed, FileSink::WriteFunction write,
                                           qint64 nowMs, TransferOutbox &out, const QString &recordFolder)
{
    if (m_state != State::Waiting)
        return {FileSink::Verdict::Refused, QStringLiteral("The offer is no longer open."), nullptr};
    FileSink::Opening opening = FileSink::open(target, m_size, replaceAgreed, std::move(write), recordFolder);
    if (opening.verdict != FileSink::Verdict::Ready)
        return opening;
    m_sink = std::move(opening.sink);
    m_state = State::Receiving;
    // The figures and the stall clock start at the acceptance, so the time the offer waited for an
    // answer does not count.
    m_progress = TransferProgress(m_size, nowMs);
    m_lastArrivalMs = nowMs;
    out.send(TransferFrame::simple(Type::Accept, m_id, true));
    TransferEvent started = event(Kind::Started);
    started.path = target;
    out.tell(started);
    return opening;
}

void IncomingTransfer::decline(TransferOutbox &out)
{
    if (m_state != State::Waiting)
        return;
    end();
    out.send(TransferFrame::simple(Type::Decline, m_id, true));
    TransferEvent declined = event(Kind::Declined);
    declined.note = TransferNotes::declined(m_name, false);
    out.tell(declined);
}

void IncomingTransfer::cancel(TransferOutbox &out)
{
    if (m_state == State::Ended)
        return;
    end();
    out.withdraw(m_id, true);
    out.send(TransferFrame::cancel(m_id, true, Reason::Cancelled));
    TransferEvent cancelled = event(Kind::Cancelled);
    cancelled.note = TransferNotes::cancelled(m_name, true, false);
    out.tell(cancelled);
}

// Checks the size, then the hash: against the offer's with version 1, against the one in this Done
// with version 2. The final call closes the hash state, so this must run once per transfer; every
// way out of here leaves Receiving.
void IncomingTransfer::finish(const TransferFrame &done, TransferOutbox &out)
{
    if (m_received != m_size)
        return fail(Reason::BadFrame, out, QStringLiteral("fewer bytes than offered"));
    std::array<unsigned char, TransferFrame::HashBytes> hash {};
    crypto_generichash_final(&m_hash, hash.data(), hash.size());
    if (hash != (m_lateHash ? done.hash : m_expected))
        return fail(Reason::Mismatch, out);
    // Whole and matching: on the disk, then named (synced()).
    m_state = State::Syncing;
}

std::shared_ptr<FileSink> IncomingTransfer::startSync()
{
    // The state stays Syncing until synced() is called, so it takes the flag to keep a second call
    // from handing the sink out again.
    if (m_state != State::Syncing || m_syncStarted)
        return nullptr;
    m_syncStarted = true;
    return m_sink;
}

void IncomingTransfer::synced(bool ok, TransferOutbox &out)
{
    if (m_state != State::Syncing)
        return;
    // name() is tried only after a good sync, as || stops at !ok.
    if (!ok || !m_sink->name())
        return fail(m_sink->diskFull() ? Reason::DiskFull : Reason::WriteFailed, out, m_sink->reason());
    // Both are read before end(), which lets go of the sink.
    const QString path = m_sink->savedPath();
    m_folderToSync = m_sink->folderForSync();
    end();
    out.send(TransferFrame::simple(Type::Done, m_id, true));
    TransferEvent saved = event(Kind::Saved);
    saved.path = path;
    saved.note = TransferNotes::saved(m_name, path);
    out.tell(saved);
}

void IncomingTransfer::receive(const TransferFrame &frame, qint64 nowMs, TransferOutbox &out)
{
    if (m_state == State::Ended)
        return;
    if (m_state == State::Syncing && frame.type != Type::Cancel)
        return fail(Reason::BadFrame, out, QStringLiteral("more after the last byte"));
    switch (frame.type) {
    case Type::Chunk: {
        if (m_state != State::Receiving)
            return fail(Reason::BadFrame, out, QStringLiteral("sent before it was accepted"));
        // With 60 of 100 bytes received, the next chunk must have offset 60 and hold at most 40
        // bytes; a gap or a repeat ends the transfer.
        if (frame.offset != m_received)
            return fail(Reason::BadFrame, out, QStringLiteral("bytes out of order"));
        if (frame.offset + frame.bytes.size() > m_size)
            return fail(Reason::BadFrame, out, QStringLiteral("more bytes than offered"));
        m_lastArrivalMs = nowMs;
        if (!m_sink->write(frame.bytes))
            return fail(m_sink->diskFull() ? Reason::DiskFull : Reason::WriteFailed, out,
                        m_sink->diskFull() ? QString() : m_sink->reason());
        crypto_generichash_update(&m_hash, reinterpret_cast<const unsigned char *>(frame.bytes.constData()),
                                  size_t(frame.bytes.size()));
        m_received += frame.bytes.size();
        // A running total, not this chunk's size, sent after the write so that it counts only
        // bytes the sink took.
        out.send(TransferFrame::ack(m_id, m_received));
        if (m_progress.advance(frame.bytes.size(), nowMs))
            out.tell(event(Kind::Progress));
        break;
    }
    case Type::Done:
        if (m_state != State::Receiving)
            return fail(Reason::BadFrame, out, QStringLiteral("ended before it was accepted"));
        finish(frame, out);
        break;
    case Type::Cancel: {
        // No Cancel goes back, as the sender has ended its side. If a sync is under way, its
        // synced() finds Ended and returns.
        end();
        TransferEvent ended = event(frame.reason == Reason::Cancelled ? Kind::Cancelled : Kind::Failed);
        ended.byPeer = true;
        ended.reason = frame.reason;
        ended.note = frame.reason == Reason::Cancelled ? TransferNotes::cancelled(m_name, true, true)
                                                        : TransferNotes::failed(m_name, true, true, frame.reason);
        out.tell(ended);
        break;
    }
    case Type::Offer:
    case Type::Accept:
    case Type::Decline:
    case Type::Ack:
        break; // never routed here
    }
}

void IncomingTransfer::tick(qint64 nowMs, qint64 stallMs, TransferOutbox &out)
{
    if (m_state != State::Receiving)
        return;
    // With the last chunk at 5,000 ms and a stallMs of 60,000, a tick at 64,999 goes on and one at
    // 65,000 ends the transfer.
    if (nowMs - m_lastArrivalMs >= stallMs)
        return fail(Reason::Stalled, out);
    if (m_progress.advance(0, nowMs))
        out.tell(event(Kind::Progress));
}

void IncomingTransfer::connectionLost(TransferOutbox &out)
{
    if (m_state != State::Ended)
        fail(Reason::ConnectionLost, out);
}
