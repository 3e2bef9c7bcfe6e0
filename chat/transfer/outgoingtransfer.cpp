/*
 * Offers one file, then reads and sends it chunk by chunk as the caller's window allows, until the
 * receiver reports it saved. There are two ways from Hashing to an offer: hashStep(), repeated
 * until the hash is known, or offerNow(), which leaves the hash for the end. After the Accept the
 * caller asks canSend() and nextChunk(), while receive() counts the acknowledgements that make
 * room again. Chunks are returned to the caller; the other frames and the events go through the
 * TransferOutbox.
 */
#include "outgoingtransfer.h"

#include "transfernotes.h"

using Kind = TransferEvent::Kind;
using Reason = TransferFrame::Reason;
using Type = TransferFrame::Type;

// Members are initialised in the order they are declared, so m_source must stay declared before
// m_name, m_size and m_progress, which are filled from it here. The source must not be null.
OutgoingTransfer::OutgoingTransfer(quint32 id, std::unique_ptr<FileSource> source, qint64 nowMs)
    : m_id(id), m_source(std::move(source)), m_name(m_source->name()), m_size(m_source->size()), m_progress(m_size, nowMs)
{
    crypto_generichash_init(&m_sentHash, nullptr, 0, TransferFrame::HashBytes);
}

OutgoingTransfer::~OutgoingTransfer()
{
    sodium_memzero(&m_sentHash, sizeof m_sentHash);
}

TransferEvent OutgoingTransfer::event(TransferEvent::Kind kind) const
{
    return TransferEvent::about(kind, TransferEvent::Direction::Outgoing, m_id, m_name, m_size, m_progress.figures());
}

void OutgoingTransfer::fail(Reason reason, TransferOutbox &out, const QString &detail)
{
    // Read before the state changes: a transfer still Hashing was never offered, so the receiver
    // knows nothing of it and gets no Cancel.
    const bool offered = m_state != State::Hashing;
    m_state = State::Ended;
    m_source.reset();
    out.withdraw(m_id, false);
    if (offered && reason != Reason::ConnectionLost)
        out.send(TransferFrame::cancel(m_id, false, reason));
    TransferEvent failed = event(Kind::Failed);
    failed.reason = reason;
    failed.note = TransferNotes::failed(m_name, false, false, reason, detail);
    out.tell(failed);
}

// For frames from the receiver that do not fit the state. Unlike fail() it sends the Cancel in any
// state, even before the offer.
void OutgoingTransfer::breakOff(const QString &what, TransferOutbox &out)
{
    m_state = State::Ended;
    m_source.reset();
    out.withdraw(m_id, false);
    out.send(TransferFrame::cancel(m_id, false, Reason::BadFrame));
    TransferEvent failed = event(Kind::Failed);
    failed.reason = Reason::BadFrame;
    failed.note = TransferNotes::failed(m_name, false, false, Reason::BadFrame, what);
    out.tell(failed);
}

void OutgoingTransfer::hashStep(qint64 maxBytes, TransferOutbox &out)
{
    // False from the source means there is more to hash, and the caller comes back later. True
    // means it has finished, well or not, and hashed() tells which.
    if (m_state != State::Hashing || !m_source->hashStep(maxBytes))
        return;
    if (!m_source->hashed()) {
        fail(m_source->failure(), out);
        return;
    }
    m_state = State::Offered;
    out.send(TransferFrame::offer(m_id, m_size, m_source->hash(), m_name));
    TransferEvent offered = event(Kind::Offered);
    offered.note = TransferNotes::offering(m_name, m_size);
    out.tell(offered);
}

void OutgoingTransfer::offerNow(TransferOutbox &out)
{
    if (m_state != State::Hashing)
        return;
    // Remembered for finishSending(), which then has no offered hash to compare with and puts the
    // hash of the sent bytes into the Done.
    m_lateHash = true;
    m_state = State::Offered;
    TransferFrame offer = TransferFrame::offer(m_id, m_size, {}, m_name);
    offer.version = TransferFrame::LateHashVersion;
    out.send(std::move(offer));
    TransferEvent offered = event(Kind::Offered);
    offered.note = TransferNotes::offering(m_name, m_size);
    out.tell(offered);
}

// The last chunk needs room only for what is left: with chunks of 16,384 bytes, a file of 40,000
// goes as 16,384, 16,384 and 7,232, and the third may go with 7,232 of room. An empty file has
// m_sent == m_size from the start, so its Done may go right after the Accept.
bool OutgoingTransfer::canSend(qint64 room) const
{
    return m_state == State::Sending
           && (m_sent == m_size || qMin<qint64>(TransferFrame::MaxChunkBytes, m_size - m_sent) <= room);
}

void OutgoingTransfer::finishSending(TransferOutbox &out)
{
    std::array<unsigned char, TransferFrame::HashBytes> sent {};
    crypto_generichash_final(&m_sentHash, sent.data(), sent.size());
    // Version 2: what was sent is the file only if it did not change while it was read.
    if (m_lateHash ? !m_source->unchanged() : sent != m_source->hash()) {
        // failure() is evaluated before the call, and so before fail() drops the source it is
        // asked of.
        fail(m_lateHash ? m_source->failure() : Reason::SourceChanged, out);
        return;
    }
    m_state = State::AllSent;
    m_source.reset();
    TransferFrame done = TransferFrame::simple(Type::Done, m_id, false);
    if (m_lateHash) {
        done.version = TransferFrame::LateHashVersion;
        done.hash = sent;
    }
    out.send(std::move(done));
}

// Returning the last chunk leaves the state at Sending; the next call finds m_sent == m_size and
// queues the Done, so a file of three chunks takes four calls. The caller must expect nothing back
// even when canSend() was true.
std::optional<TransferFrame> OutgoingTransfer::nextChunk(qint64 room, TransferOutbox &out)
{
    if (!canSend(room))
        return std::nullopt;
    if (m_sent == m_size) {
        finishSending(out);
        return std::nullopt;
    }
    const qsizetype length = qsizetype(qMin<qint64>(TransferFrame::MaxChunkBytes, m_size - m_sent));
    QByteArray bytes = m_source->read(m_sent, length);
    if (bytes.isEmpty()) {
        fail(m_source->failure(), out);
        return std::nullopt;
    }
    crypto_generichash_update(&m_sentHash, reinterpret_cast<const unsigned char *>(bytes.constData()),
                              size_t(bytes.size()));
    TransferFrame chunk = TransferFrame::chunk(m_id, m_sent, std::move(bytes));
    m_sent += length;
    return chunk;
}

void OutgoingTransfer::receive(const TransferFrame &frame, qint64 nowMs, TransferOutbox &out)
{
    if (m_state == State::Ended)
        return;
    switch (frame.type) {
    case Type::Accept:
        if (m_state != State::Offered)
            return breakOff(QStringLiteral("accepted twice or before it was offered"), out);
        m_state = State::Sending;
        // Starts the speed at the Accept, leaving out the time spent hashing and waiting for an
        // answer.
        m_progress = TransferProgress(m_size, nowMs);
        m_lastAckMs = nowMs;
        out.tell(event(Kind::Started));
        break;
    case Type::Decline: {
        if (m_state != State::Offered)
            return breakOff(QStringLiteral("declined after it was accepted"), out);
        m_state = State::Ended;
        m_source.reset();
        TransferEvent declined = event(Kind::Declined);
        declined.byPeer = true;
        declined.note = TransferNotes::declined(m_name, true);
        out.tell(declined);
        break;
    }
    case Type::Ack:
        // Offsets are running totals. With 300 bytes sent and 100 acknowledged, 100 to 300 is
        // accepted, and 200 counts as 100 more. A repeated 100 is allowed but changes nothing, not
        // even the stall clock.
        if ((m_state != State::Sending && m_state != State::AllSent) || frame.offset < m_acknowledged
            || frame.offset > m_sent)
            return breakOff(QStringLiteral("acknowledged bytes it was not sent"), out);
        if (frame.offset > m_acknowledged) {
            const qint64 more = frame.offset - m_acknowledged;
            m_acknowledged = frame.offset;
            m_lastAckMs = nowMs;
            if (m_progress.advance(more, nowMs))
                out.tell(event(Kind::Progress));
        }
        break;
    case Type::Done: {
        // The receiver's Done is believed only after our own Done was queued and every byte
        // acknowledged. An empty file needs no acknowledgement, as both counts are 0.
        if (m_state != State::AllSent || m_acknowledged != m_size)
            return breakOff(QStringLiteral("saved before it had every byte"), out);
        m_state = State::Ended;
        TransferEvent sent = event(Kind::Sent);
        sent.note = TransferNotes::sent(m_name);
        out.tell(sent);
        break;
    }
    case Type::Cancel: {
        m_state = State::Ended;
        m_source.reset();
        TransferEvent ended = event(frame.reason == Reason::Cancelled ? Kind::Cancelled : Kind::Failed);
        ended.byPeer = true;
        ended.reason = frame.reason;
        ended.note = frame.reason == Reason::Cancelled ? TransferNotes::cancelled(m_name, false, true)
                                                        : TransferNotes::failed(m_name, false, true, frame.reason);
        out.tell(ended);
        break;
    }
    case Type::Offer:
    case Type::Chunk:
        break; // never routed here: the file goes the other way
    }
}

void OutgoingTransfer::cancel(TransferOutbox &out)
{
    if (m_state == State::Ended)
        return;
    out.withdraw(m_id, false);
    // While Hashing no offer has gone out, so there is nothing for the receiver to cancel.
    if (m_state != State::Hashing)
        out.send(TransferFrame::cancel(m_id, false, Reason::Cancelled));
    m_state = State::Ended;
    m_source.reset();
    TransferEvent cancelled = event(Kind::Cancelled);
    cancelled.note = TransferNotes::cancelled(m_name, false, false);
    out.tell(cancelled);
}

void OutgoingTransfer::tick(qint64 nowMs, qint64 stallMs, TransferOutbox &out)
{
    if (m_state != State::Sending && m_state != State::AllSent)
        return;
    // Waiting for room is waiting for the receiver; waiting for nothing (all acknowledged, the
    // receiver syncing the file) is not a stall.
    if (m_sent == m_acknowledged) {
        // Moving the clock along while nothing is outstanding keeps an idle spell from counting
        // against the next chunk: it gets its time from about the last idle tick, not from an old
        // acknowledgement.
        m_lastAckMs = nowMs;
        return;
    }
    if (nowMs - m_lastAckMs >= stallMs)
        return fail(Reason::Stalled, out);
    if (m_progress.advance(0, nowMs))
        out.tell(event(Kind::Progress));
}

void OutgoingTransfer::connectionLost(TransferOutbox &out)
{
    if (m_state != State::Ended)
        fail(Reason::ConnectionLost, out);
}
