#pragma once

#include "transferevent.h"
#include "transferframe.h"

#include <QList>

// What the transfers of one conversation have to send besides chunks, and to tell, in order. An
// acknowledgement replaces one for the same transfer that is still waiting: however many chunks
// arrive between two turns of the sender, one Ack answers them.
struct TransferOutbox
{
    QList<TransferFrame> frames;
    TransferEvents events;

    void send(TransferFrame frame)
    {
        if (frame.type == TransferFrame::Type::Ack) {
            for (TransferFrame &waiting : frames) {
                if (waiting.type == TransferFrame::Type::Ack && waiting.id == frame.id) {
                    waiting.offset = frame.offset;
                    return;
                }
            }
        }
        frames.append(std::move(frame));
    }
    void tell(TransferEvent event) { events.append(std::move(event)); }
    // A transfer ends here: what it still had to say goes unsaid (a Done must not follow a Cancel).
    void withdraw(quint32 id, bool fromReceiver)
    {
        frames.removeIf([&](const TransferFrame &frame) { return frame.id == id && frame.fromReceiver == fromReceiver; });
    }
};
