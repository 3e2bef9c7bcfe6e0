/*
 * Bounds blocking socket waits by a deadline on a given clock and by an optional cancel function.
 * Limits are derived from one another by copying the clock and taking the earlier deadline, so a
 * step can shorten its attempt's time but not extend it. Waiting polls in slices, so that a moved
 * clock or a cancelled request is noticed between two of them.
 */
#include "steplimit.h"

#include <QScopeGuard>

#include <poll.h>

#include <algorithm>
#include <cerrno>

StepLimit::StepLimit(std::shared_ptr<const RouterClock> clock, qint64 deadline, std::function<bool()> cancelled)
    : m_clock(std::move(clock)), m_deadline(deadline), m_cancelled(std::move(cancelled))
{
}

StepLimit StepLimit::after(std::shared_ptr<const RouterClock> clock, std::chrono::milliseconds step)
{
    // Worked out before the clock is moved into the new limit, which leaves `clock` null.
    const qint64 deadline = clock->now() + step.count();
    return StepLimit(std::move(clock), deadline);
}

StepLimit StepLimit::within(std::chrono::milliseconds step) const
{
    return StepLimit(m_clock, std::min(m_deadline, m_clock->now() + step.count()), m_cancelled);
}

StepLimit StepLimit::uncancellable() const
{
    return StepLimit(m_clock, m_deadline);
}

bool StepLimit::cancelled() const
{
    return m_cancelled && m_cancelled();
}

bool StepLimit::over() const
{
    return m_clock->now() >= m_deadline || cancelled();
}

bool StepLimit::wait(int socket, short events) const
{
    return wait(socket, events, m_deadline);
}

bool StepLimit::wait(int socket, short events, qint64 until) const
{
    const qint64 end = std::min(until, m_deadline);
    pollfd watched{socket, events, 0};
    if (::poll(&watched, 1, 0) > 0)
        return true;
    // The clock hears of a wait only when the first look found nothing ready; the guard then pairs
    // waitBegins() with waitEnds() on every return below.
    m_clock->waitBegins(socket, events, end);
    const auto ended = qScopeGuard([this] { m_clock->waitEnds(); });
    for (;;) {
        // What arrived before this look is taken: a clock moved by hand may have passed the
        // deadline while this thread was not running.
        watched.revents = 0;
        if (::poll(&watched, 1, 0) > 0)
            return true;
        if (cancelled())
            return false;
        const qint64 left = end - m_clock->now();
        if (left <= 0)
            return false;
        // With 250 ms left and a lookEvery() of 100 the slices are 100, 100 and 50 ms, if each
        // poll takes its full time.
        const int slice = int(std::clamp<qint64>(left, 1, m_clock->lookEvery().count()));
        const int ready = ::poll(&watched, 1, slice);
        if (ready > 0)
            return true;
        // A signal that interrupts poll is no failure: the loop looks again with the time that
        // remains.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}
