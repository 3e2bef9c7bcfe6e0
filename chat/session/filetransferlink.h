#pragma once

#include "filetransfers.h"
#include "transferevent.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class Connection;

// The file transfers of one private conversation, on its connection: it gives the peer's transfer
// frames to FileTransfers (chat/transfer/), sends what FileTransfers has to send, hashes files
// from the event loop, and tells every TransferEvent. It lives as a child of its Connection.
//
// The scheduling that keeps the chat quick: lines go out the moment they are typed; transfer
// frames go only while the connection has handed everything to the system (its write buffer is
// empty), a few per turn of the event loop, and the rest when the system has taken them (written())
// or on the next turn. So a line waits behind at most one chunk in this program, and the
// unacknowledged window (2 MiB) bounds what the system holds ahead of it.
//
// Waiting on the disk (the last sync of a received file) happens on a worker thread, whose answer
// comes back through the event loop: the window never waits for the disk. A transfer that moves
// nothing for a minute ends (FileTransfers::tick(), from a timer while files cross).
//
// A peer that breaks the rules of transfers, or whose file arrives changed, ends the conversation:
// misbehaved() gives the note ("tampered with" for a changed file).
class FileTransferLink : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;
    using Direction = TransferEvent::Direction;

    // Frames handed to the connection in one turn of the event loop at most: 64 KiB, a few
    // hundred microseconds of sealing and reading, so the window and the reading of the peer's
    // bytes are never kept waiting for long.
    static constexpr int FramesPerTurn = 4;

    struct Acceptance
    {
        FileSink::Verdict verdict = FileSink::Verdict::Refused;
        QString reason;
    };

    FileTransferLink(Connection *connection, Clock clock, FileTransfers::Limits limits = {});
    ~FileTransferLink() override;

    // Offers a file; an empty text when it goes (once hashed), otherwise why not.
    QString sendFile(const QString &path);
    // The person's answer to an offer; with any verdict but Ready nothing changed.
    Acceptance accept(quint32 id, const QString &target, bool replaceAgreed);
    void decline(quint32 id);
    void cancel(Direction direction, quint32 id);
    // The offered name, made safe: what the save dialog proposes.
    QString suggestedName(quint32 id) const;
    // The connection ended: every transfer under way ends with its note, no partial file left.
    void connectionLost();

    // Tests fill the disk through this.
    FileTransfers &transfers() { return m_transfers; }

Q_SIGNALS:
    // Everything that happens to a transfer; an event that ends one carries its grey note.
    void event(const TransferEvent &event);
    // The peer broke the rules: the conversation is to end with this note.
    void misbehaved(const QString &note);

private:
    void receive(const QByteArray &frame);
    // Sends what may go now, then tells what happened.
    void pump();
    void work();
    void tick();
    void tell();
    // Ticks while a transfer crosses, and only then.
    void keepTicking();
    qint64 now() const { return m_clock(); }

    Connection *m_connection;
    Clock m_clock;
    FileTransfers m_transfers;
    QTimer m_work;
    QTimer m_more;
    QTimer m_tick;
    bool m_pumping = false;
    bool m_telling = false;
    bool m_lost = false;
    bool m_misbehaved = false;
};
