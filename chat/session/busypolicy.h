#pragma once

#include <QList>

// A host keeps one peer, the oldest connection it holds, and turns every further caller away.
// When a new connection makes `held` connections, this says what to do with connections 1 to
// held - 1, in order: for each, the note to show first (if any), whether it is told that the host
// is busy, then it is closed.
//
// Callers come one per event, so a host normally holds two (the peer and the caller) and each
// caller gets the busy notice. Connections closed in an event stay counted until that event is
// over; should more pile up than NoticeLimit, they are closed without a word and one note sums
// them up, so a storm of callers costs the host neither a note each nor a notice each.
class BusyPolicy
{
public:
    // The most connections held for which each caller still gets the busy notice and a note.
    static constexpr int NoticeLimit = 3;

    enum class Note {
        None,
        TurnedAway,     // a caller (the new connection, which raised the event) was turned away
        ManyTurnedAway, // more callers than NoticeLimit allows were turned away at once
    };

    struct Step
    {
        int connection = 0; // index among the held connections, 1 or more
        Note note = Note::None; // shown before this connection is dealt with
        bool notice = false; // the busy notice goes out before the close
        friend bool operator==(const Step &, const Step &) = default;
    };

    static QList<Step> turnAway(int held);
};
