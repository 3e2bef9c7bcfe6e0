#pragma once

#include <QDeadlineTimer>

#include <chrono>
#include <functional>

// How long one step of a talk with the router may take: until its deadline, or until the request
// it serves is given up (cancelled() is looked at every CancelCheck while waiting). Every wait of
// the port mapper's worker goes through one, so nothing a router sends or withholds holds the
// worker past it.
class StepLimit
{
public:
    static constexpr std::chrono::milliseconds CancelCheck{50};

    explicit StepLimit(QDeadlineTimer deadline, std::function<bool()> cancelled = {});

    // The earlier of this limit and `step` from now, given up with this one.
    StepLimit within(std::chrono::milliseconds step) const;
    // The same deadline, never given up: for waits whose end must be seen (a mapping asked for).
    StepLimit uncancellable() const;

    bool cancelled() const;
    bool over() const;
    QDeadlineTimer deadline() const { return m_deadline; }

    // Waits until the socket is ready for `events` (poll's), the deadline passes or the request is
    // given up. True: ready.
    bool wait(int socket, short events) const;
    // The same, but ends by `until` too when that is earlier.
    bool wait(int socket, short events, QDeadlineTimer until) const;

private:
    QDeadlineTimer m_deadline;
    std::function<bool()> m_cancelled;
};
