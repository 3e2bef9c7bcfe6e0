#pragma once

#include "transferframe.h"
#include "transferprogress.h"

#include <QList>
#include <QString>

// What happened to a transfer, for whoever shows it. Every event that ends a transfer carries the
// grey note that says how it ended, ready for the page.
struct TransferEvent
{
    enum class Kind {
        Offered,   // incoming: the peer offers a file (name: the suggested name, cleaned; size);
                   // outgoing: the file is hashed and its offer goes now; note either way
        Started,   // the receiver accepted: the bytes begin to cross (incoming: path, where they go)
        Refused,   // the peer offered one more file than may wait; it was refused (a note for the
                   // first of a run of refusals only)
        Progress,  // progress: the figures to show
        Saved,     // incoming: the file is in place (path); note
        Sent,      // outgoing: the peer saved the file; note
        Declined,  // byPeer: who declined; note
        Cancelled, // byPeer: who cancelled; note
        Failed,    // reason: why; note
        Violation, // the peer broke the transfer rules outright (a frame for a transfer it never
                   // offered, an offer out of order): note; the conversation should end
    };
    enum class Direction { Outgoing, Incoming };

    Kind kind = Kind::Progress;
    Direction direction = Direction::Incoming;
    quint32 id = 0;
    QString name;
    qint64 size = 0;
    TransferProgress::Figures progress;
    QString path;
    bool byPeer = false;
    TransferFrame::Reason reason = TransferFrame::Reason::Other;
    QString note;

    // An event about one transfer, as it stands now.
    static TransferEvent about(Kind kind, Direction direction, quint32 id, const QString &name, qint64 size,
                               const TransferProgress::Figures &progress)
    {
        TransferEvent event;
        event.kind = kind;
        event.direction = direction;
        event.id = id;
        event.name = name;
        event.size = size;
        event.progress = progress;
        return event;
    }

    // The transfer is over (no further event about it comes).
    bool ends() const
    {
        return kind == Kind::Saved || kind == Kind::Sent || kind == Kind::Declined || kind == Kind::Cancelled
               || kind == Kind::Failed || kind == Kind::Refused;
    }
    // The peer broke the rules or changed the file's bytes: a session ends the conversation for it.
    bool peerMisbehaved() const
    {
        return kind == Kind::Violation
               || (kind == Kind::Failed && !byPeer
                   && (reason == TransferFrame::Reason::Mismatch || reason == TransferFrame::Reason::BadFrame));
    }
};
using TransferEvents = QList<TransferEvent>;
