#pragma once

#include "routerclock.h"

#include <chrono>
#include <functional>
#include <memory>

// How long one step of a talk with the router may take: until its deadline on the port mapper's
// clock, or until the request it serves is given up (cancelled() is looked at every time the
// clock is). Every wait of the port mapper's worker goes through one, so nothing a router sends
// or withholds holds the worker past it.
class StepLimit
{
public:
    StepLimit(std::shared_ptr<const RouterClock> clock, qint64 deadline, std::function<bool()> cancelled = {});
    // A limit `step` from now on `clock`.
    static StepLimit after(std::shared_ptr<const RouterClock> clock, std::chrono::milliseconds step);

    // The earlier of this limit and `step` from now, given up with this one.
    StepLimit within(std::chrono::milliseconds step) const;
    // The same deadline, never given up: for waits whose end must be seen (a mapping asked for).
    StepLimit uncancellable() const;

    bool cancelled() const;
    bool over() const;
    qint64 deadline() const { return m_deadline; }
    qint64 now() const { return m_clock->now(); }
    const std::shared_ptr<const RouterClock> &clock() const { return m_clock; }

    // Waits until the socket is ready for `events` (poll's), the deadline passes or the request is
    // given up. True: ready. What is ready already is taken, however late the wait looks.
    bool wait(int socket, short events) const;
    // The same, but ends by `until` (on the clock) too when that is earlier.
    bool wait(int socket, short events, qint64 until) const;

private:
    std::shared_ptr<const RouterClock> m_clock;
    qint64 m_deadline;
    std::function<bool()> m_cancelled;
};
