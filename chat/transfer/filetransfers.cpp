/*
 * Runs the file transfers of one conversation in both directions. receive() parses a message and
 * hands it to the outgoing or incoming transfer with its number; what the transfers answer and
 * report gathers in m_out, which nextFrame() and takeEvents() empty. The owner drives the rest:
 * work() hashes, tick() passes the time on, and nextFrame() picks the next chunk when no answer is
 * queued. Transfers that have ended stay in their maps until sweep() removes them, after any loop
 * over the maps is done.
 */
#include "filetransfers.h"

#include "transfernotes.h"

using Kind = TransferEvent::Kind;
using Reason = TransferFrame::Reason;
using Type = TransferFrame::Type;

FileTransfers::FileTransfers(Limits limits) : m_limits(limits)
{
    // At least one full chunk, so that with nothing unacknowledged room() has space for a chunk of
    // the largest size.
    m_limits.windowBytes = qMax<qint64>(m_limits.windowBytes, TransferFrame::MaxChunkBytes);
}

FileTransfers::FileTransfers() : FileTransfers(Limits {}) {}

FileTransfers::~FileTransfers() = default;

quint32 FileTransfers::send(const QString &path, qint64 nowMs, QString *refusal)
{
    if (m_nextOutgoingId > TransferFrame::MaxNumber) {
        *refusal = QStringLiteral("This conversation has sent as many files as it can.");
        return 0;
    }
    std::unique_ptr<FileSource> source = FileSource::open(path, refusal);
    if (!source)
        return 0;
    // The number is taken only once the file is open, so a refused file uses none up.
    const quint32 id = m_nextOutgoingId++;
    auto transfer = std::make_unique<OutgoingTransfer>(id, std::move(source), nowMs);
    // From this version on the offer is queued before the file is hashed; before it, the offer has
    // to wait for the hashing that work() does.
    if (m_version >= TransferFrame::LateHashVersion)
        transfer->offerNow(m_out);
    m_outgoing.emplace(id, std::move(transfer));
    return id;
}

FileSink::Opening FileTransfers::accept(quint32 id, const QString &target, bool replaceAgreed, qint64 nowMs)
{
    const auto found = m_incoming.find(id);
    if (found == m_incoming.end())
        return {FileSink::Verdict::Refused, QStringLiteral("The offer is no longer open."), nullptr};
    return found->second->accept(target, replaceAgreed, m_write, nowMs, m_out, m_recordFolder);
}

void FileTransfers::decline(quint32 id)
{
    if (const auto found = m_incoming.find(id); found != m_incoming.end())
        found->second->decline(m_out);
    sweep();
}

// Each direction has its own map and its own numbering, so the same number can stand for a file in
// both, and the direction is needed to tell them apart.
void FileTransfers::cancel(Direction direction, quint32 id)
{
    if (direction == Direction::Incoming) {
        if (const auto found = m_incoming.find(id); found != m_incoming.end())
            found->second->cancel(m_out);
    } else if (const auto found = m_outgoing.find(id); found != m_outgoing.end()) {
        found->second->cancel(m_out);
    }
    sweep();
}

// Reports the breach as an event that belongs to no transfer; it ends nothing itself.
void FileTransfers::violation(const QString &what)
{
    TransferEvent event;
    event.kind = Kind::Violation;
    event.reason = Reason::BadFrame;
    event.note = TransferNotes::violation(what);
    m_out.tell(event);
}

void FileTransfers::receive(QByteArrayView bytes, qint64 nowMs)
{
    const std::optional<TransferFrame> frame = TransferFrame::parse(bytes, m_version);
    if (!frame)
        violation(QStringLiteral("a message that makes no sense"));
    else if (frame->fromReceiver)
        receiveAsSender(*frame, nowMs);
    else
        receiveAsReceiver(*frame, nowMs);
    // Sweeping first keeps a transfer that this message ended from being asked for a sync.
    sweep();
    startSyncs();
}

// With no job runner set, both parts run here before the call returns. A runner has to call `done`
// after `work` has finished, and on the owner's thread, since synced() changes the maps without a
// lock.
void FileTransfers::runJob(std::function<void()> work, std::function<void()> done)
{
    if (m_runJob) {
        m_runJob(std::move(work), std::move(done));
        return;
    }
    work();
    if (done)
        done();
}

void FileTransfers::startSyncs()
{
    // Gathered first and run afterwards: without a job runner, runJob() reaches synced() at once,
    // and its sweep() could erase the entry this loop stands on.
    std::vector<std::pair<quint32, std::shared_ptr<FileSink>>> syncs;
    for (auto &[id, transfer] : m_incoming)
        if (std::shared_ptr<FileSink> sink = transfer->startSync())
            syncs.emplace_back(id, std::move(sink));
    for (auto &[id, sink] : syncs) {
        // Shared by both parts, which may run long after this call: the work writes the result and
        // the end reads it. The shared sink likewise outlives a transfer that ends during the
        // sync.
        auto ok = std::make_shared<bool>(false);
        const quint32 transferId = id;
        runJob([sink = std::move(sink), ok] { *ok = sink->sync(); }, [this, transferId, ok] { synced(transferId, *ok); });
    }
}

void FileTransfers::synced(quint32 id, bool ok)
{
    const auto found = m_incoming.find(id);
    if (found == m_incoming.end())
        return; // ended meanwhile (cancelled, the connection lost): the file went with it
    found->second->synced(ok, m_out);
    // The new name on the disk as well, with nothing to wait for here.
    auto folder = std::make_shared<UniqueFd>(found->second->takeFolderToSync());
    if (*folder)
        runJob([folder] { FileSink::syncFolder(*folder); }, {});
    sweep();
}

// Only transfers with bytes under way ask for ticks; a file being hashed or an offer waiting for
// an answer does not.
bool FileTransfers::needsTicks() const
{
    for (const auto &[id, transfer] : m_outgoing)
        if (transfer->state() == OutgoingTransfer::State::Sending || transfer->state() == OutgoingTransfer::State::AllSent)
            return true;
    for (const auto &[id, transfer] : m_incoming)
        if (transfer->state() == IncomingTransfer::State::Receiving)
            return true;
    return false;
}

void FileTransfers::tick(qint64 nowMs)
{
    for (auto &[id, transfer] : m_outgoing)
        transfer->tick(nowMs, m_limits.stallMs, m_out);
    for (auto &[id, transfer] : m_incoming)
        transfer->tick(nowMs, m_limits.stallMs, m_out);
    sweep();
}

void FileTransfers::receiveAsSender(const TransferFrame &frame, qint64 nowMs)
{
    const auto found = m_outgoing.find(frame.id);
    if (found == m_outgoing.end()) {
        // An answer to a transfer that has ended here crossed our Cancel: nothing to do.
        if (frame.id >= m_nextOutgoingId)
            violation(QStringLiteral("an answer about a file never offered"));
        return;
    }
    if (found->second->state() == OutgoingTransfer::State::Hashing)
        return violation(QStringLiteral("an answer about a file not yet offered"));
    found->second->receive(frame, nowMs, m_out);
}

void FileTransfers::receiveAsReceiver(const TransferFrame &frame, qint64 nowMs)
{
    if (frame.type == Type::Offer) {
        // Numbers must rise but may skip: after 7, a second 7 is a violation, while 9 is taken and
        // rules out a later 8.
        if (frame.id <= m_lastIncomingId)
            return violation(QStringLiteral("an offer out of order"));
        // A refused offer queues a Cancel, so without this bound a peer that sends offers and
        // reads no answers would make the queue grow without end.
        if (m_out.frames.size() >= m_limits.maxQueuedFrames)
            return violation(QStringLiteral("offers faster than their refusals can be sent"));
        // Noted even if the offer is refused below, so that later frames about it are ignored, not
        // taken for a file never offered.
        m_lastIncomingId = frame.id;
        auto transfer = std::make_unique<IncomingTransfer>(frame, nowMs);
        TransferEvent event;
        event.direction = Direction::Incoming;
        event.id = frame.id;
        event.name = transfer->name();
        event.size = frame.size;
        event.progress.total = frame.size;
        // The new offer is not counted yet: with a limit of 3 and 3 waiting, the fourth is
        // refused. Accepted transfers no longer count.
        if (waitingOffers() >= m_limits.maxWaitingOffers) {
            m_out.send(TransferFrame::cancel(frame.id, true, Reason::TooManyOffers));
            event.kind = Kind::Refused;
            event.reason = Reason::TooManyOffers;
            // One note for a run of refusals: a flood of offers writes one line on the page.
            if (!m_refusing)
                event.note = TransferNotes::refused(event.name, waitingOffers());
            m_refusing = true;
        } else {
            m_refusing = false;
            event.kind = Kind::Offered;
            event.note = TransferNotes::offered(event.name, frame.size);
            m_incoming.emplace(frame.id, std::move(transfer));
        }
        m_out.tell(event);
        return;
    }
    const auto found = m_incoming.find(frame.id);
    if (found == m_incoming.end()) {
        // Chunks already under way when this side cancelled or failed: nothing to do.
        if (frame.id > m_lastIncomingId)
            violation(QStringLiteral("bytes of a file never offered"));
        return;
    }
    found->second->receive(frame, nowMs, m_out);
}

void FileTransfers::connectionLost()
{
    for (auto &[id, transfer] : m_outgoing)
        transfer->connectionLost(m_out);
    for (auto &[id, transfer] : m_incoming)
        transfer->connectionLost(m_out);
    // Cleared after the transfers have been told, so that anything they queued goes too: no one is
    // left to read it. The events stay for takeEvents().
    m_out.frames.clear();
    sweep();
}

bool FileTransfers::hasWork() const
{
    for (const auto &[id, transfer] : m_outgoing)
        if (transfer->state() == OutgoingTransfer::State::Hashing)
            return true;
    return false;
}

void FileTransfers::work(qint64 nowMs)
{
    Q_UNUSED(nowMs);
    // The oldest first, so that offers go out in the order of their numbers.
    for (auto &[id, transfer] : m_outgoing) {
        if (transfer->state() == OutgoingTransfer::State::Hashing) {
            transfer->hashStep(m_limits.hashStepBytes, m_out);
            // One step of one file for each call, so a large file does not hold the owner up;
            // later files wait until the oldest has left the hashing state.
            break;
        }
    }
    sweep();
}

// One window is shared by all outgoing files: of 1024 KiB, with 400 and 300 KiB unacknowledged in
// two transfers, 324 KiB are left.
qint64 FileTransfers::room() const
{
    qint64 unacknowledged = 0;
    for (const auto &[id, transfer] : m_outgoing)
        unacknowledged += transfer->unacknowledged();
    return m_limits.windowBytes - unacknowledged;
}

bool FileTransfers::hasFrame() const
{
    if (!m_out.frames.isEmpty())
        return true;
    const qint64 left = room();
    for (const auto &[id, transfer] : m_outgoing)
        if (transfer->canSend(left))
            return true;
    return false;
}

QByteArray FileTransfers::nextFrame(qint64 nowMs)
{
    Q_UNUSED(nowMs);
    // Each turn either gives a chunk, or ends a transfer's sending with a Done or a Cancel.
    for (qsizetype turns = qsizetype(m_outgoing.size()); m_out.frames.isEmpty() && turns >= 0; --turns) {
        const qint64 left = room();
        // The first transfer after the one that sent last, in turn.
        auto next = m_outgoing.upper_bound(m_lastChunkId);
        OutgoingTransfer *sender = nullptr;
        for (auto it = next; it != m_outgoing.end() && !sender; ++it)
            if (it->second->canSend(left))
                sender = it->second.get();
        for (auto it = m_outgoing.begin(); it != next && !sender; ++it)
            if (it->second->canSend(left))
                sender = it->second.get();
        if (!sender)
            return {};
        m_lastChunkId = sender->id();
        std::optional<TransferFrame> chunk = sender->nextChunk(left, m_out);
        // May erase the sender, which must not be used after this.
        sweep();
        if (chunk) {
            chunk->version = m_version;
            return chunk->encode();
        }
    }
    if (m_out.frames.isEmpty())
        return {};
    TransferFrame frame = m_out.frames.takeFirst();
    frame.version = m_version;
    return frame.encode();
}

TransferEvents FileTransfers::takeEvents()
{
    // Leaves an empty list behind, so each event is handed out once.
    return std::exchange(m_out.events, {});
}

int FileTransfers::active(Direction direction) const
{
    return int(direction == Direction::Incoming ? m_incoming.size() : m_outgoing.size());
}

int FileTransfers::waitingOffers() const
{
    int waiting = 0;
    for (const auto &[id, transfer] : m_incoming)
        waiting += transfer->state() == IncomingTransfer::State::Waiting;
    return waiting;
}

QString FileTransfers::suggestedName(quint32 id) const
{
    const auto found = m_incoming.find(id);
    return found == m_incoming.end() ? QString() : found->second->name();
}

// Erases entries, so it must not be called from inside a loop over either map.
void FileTransfers::sweep()
{
    std::erase_if(m_outgoing, [](const auto &entry) { return entry.second->state() == OutgoingTransfer::State::Ended; });
    std::erase_if(m_incoming, [](const auto &entry) { return entry.second->state() == IncomingTransfer::State::Ended; });
}
