#include "filetransferlink.h"

#include "connection.h"
#include "privatechannel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <mutex>

namespace {

// Where hidden files being received are written down, on a file system with no unnamed files.
QString recordFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/unfinished");
}

} // namespace

FileTransferLink::FileTransferLink(Connection *connection, Clock clock, FileTransfers::Limits limits)
    : QObject(connection),
      m_connection(connection),
      m_clock(std::move(clock)),
      m_transfers(limits)
{
    setObjectName(QStringLiteral("FileTransferLink"));
    m_work.setInterval(0);
    connect(&m_work, &QTimer::timeout, this, &FileTransferLink::work);
    m_more.setInterval(0);
    m_more.setSingleShot(true);
    connect(&m_more, &QTimer::timeout, this, &FileTransferLink::pump);
    connect(connection, &Connection::transferFrame, this,
            [this](Connection *, const QByteArray &frame) { receive(frame); });
    connect(connection, &Connection::written, this, &FileTransferLink::pump);
    // Set up by now: both sides know which frames they speak.
    m_transfers.setVersion(connection->fileFramesVersion());
    m_tick.setInterval(int(FileTransfers::TickMs));
    connect(&m_tick, &QTimer::timeout, this, &FileTransferLink::tick);

    // What an earlier run left when it ended without cleaning up (killed, crashed): once a run.
    static std::once_flag leftovers;
    std::call_once(leftovers, [] { FileSink::removeLeftovers(recordFolder()); });
    m_transfers.setRecordFolder(recordFolder());
    // The disk's waits on a worker thread; the answer back through the event loop, unless this
    // conversation has ended meanwhile (the file then goes with its last owner).
    m_transfers.setJobRunner([self = QPointer<FileTransferLink>(this)](std::function<void()> work, std::function<void()> done) {
        QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
            work();
            if (!done)
                return;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, done] {
                if (!self || self->m_lost)
                    return;
                done();
                self->pump();
            }, Qt::QueuedConnection);
        });
    });
}

FileTransferLink::~FileTransferLink() = default;

QString FileTransferLink::sendFile(const QString &path)
{
    if (m_lost || !m_connection->isOpen())
        return QStringLiteral("Not sent (the conversation has ended)");
    QString refusal;
    if (m_transfers.send(path, now(), &refusal) == 0)
        return refusal.isEmpty() ? QStringLiteral("The file cannot be read.") : refusal;
    work();
    return {};
}

FileTransferLink::Acceptance FileTransferLink::accept(quint32 id, const QString &target, bool replaceAgreed)
{
    if (m_lost)
        return {FileSink::Verdict::Refused, QStringLiteral("The conversation has ended.")};
    FileSink::Opening opening = m_transfers.accept(id, target, replaceAgreed, now());
    pump();
    return {opening.verdict, opening.reason};
}

void FileTransferLink::decline(quint32 id)
{
    m_transfers.decline(id);
    pump();
}

void FileTransferLink::cancel(Direction direction, quint32 id)
{
    m_transfers.cancel(direction, id);
    pump();
}

QString FileTransferLink::suggestedName(quint32 id) const
{
    return m_transfers.suggestedName(id);
}

void FileTransferLink::connectionLost()
{
    if (m_lost)
        return;
    m_lost = true;
    m_work.stop();
    m_more.stop();
    m_tick.stop();
    m_transfers.connectionLost();
    tell();
}

void FileTransferLink::receive(const QByteArray &frame)
{
    if (m_lost)
        return;
    m_transfers.receive(frame, now());
    pump();
}

void FileTransferLink::work()
{
    if (m_lost)
        return;
    if (m_transfers.hasWork())
        m_transfers.work(now());
    // One hashing step per turn of the event loop: the window stays responsive.
    if (m_transfers.hasWork())
        m_work.start();
    else
        m_work.stop();
    pump();
}

void FileTransferLink::pump()
{
    // Sending may make the socket say at once that it wrote (written()): no second pump inside.
    if (m_pumping || m_lost)
        return;
    m_pumping = true;
    for (int sent = 0; m_connection->isOpen() && m_connection->unsentBytes() == 0 && m_transfers.hasFrame(); ++sent) {
        if (sent == FramesPerTurn) {
            m_more.start();
            break;
        }
        const QByteArray frame = m_transfers.nextFrame(now());
        if (frame.isEmpty() || !m_connection->sendTransferFrame(frame))
            break;
    }
    m_pumping = false;
    tell();
}

void FileTransferLink::tick()
{
    if (m_lost)
        return;
    m_transfers.tick(now());
    pump();
}

void FileTransferLink::keepTicking()
{
    if (m_lost || !m_transfers.needsTicks())
        m_tick.stop();
    else if (!m_tick.isActive())
        m_tick.start();
}

void FileTransferLink::tell()
{
    if (m_telling)
        return;
    m_telling = true;
    QString misbehaviour;
    // What a listener does meanwhile (an accept, a cancel) adds events: told in this same loop.
    for (TransferEvents events = m_transfers.takeEvents(); !events.isEmpty(); events = m_transfers.takeEvents()) {
        for (const TransferEvent &happened : std::as_const(events)) {
            Q_EMIT event(happened);
            if (happened.peerMisbehaved() && misbehaviour.isEmpty())
                misbehaviour = happened.kind == TransferEvent::Kind::Failed && happened.reason == TransferFrame::Reason::Mismatch
                                   ? PrivateChannel::TamperedNote
                                   : PrivateChannel::NotUnderstoodNote;
        }
    }
    m_telling = false;
    keepTicking();
    if (!misbehaviour.isEmpty() && !m_misbehaved && !m_lost) {
        m_misbehaved = true;
        Q_EMIT misbehaved(misbehaviour);
    }
}
