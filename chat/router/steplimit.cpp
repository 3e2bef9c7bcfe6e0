#include "steplimit.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

StepLimit::StepLimit(QDeadlineTimer deadline, std::function<bool()> cancelled)
    : m_deadline(deadline), m_cancelled(std::move(cancelled))
{
}

StepLimit StepLimit::within(std::chrono::milliseconds step) const
{
    const QDeadlineTimer stepEnd(step);
    return StepLimit(stepEnd.deadlineNSecs() < m_deadline.deadlineNSecs() ? stepEnd : m_deadline, m_cancelled);
}

StepLimit StepLimit::uncancellable() const
{
    return StepLimit(m_deadline);
}

bool StepLimit::cancelled() const
{
    return m_cancelled && m_cancelled();
}

bool StepLimit::over() const
{
    return m_deadline.hasExpired() || cancelled();
}

bool StepLimit::wait(int socket, short events) const
{
    return wait(socket, events, m_deadline);
}

bool StepLimit::wait(int socket, short events, QDeadlineTimer until) const
{
    const QDeadlineTimer end = until.deadlineNSecs() < m_deadline.deadlineNSecs() ? until : m_deadline;
    for (;;) {
        if (cancelled())
            return false;
        const qint64 left = end.remainingTime();
        if (left == 0)
            return false;
        pollfd watched{socket, events, 0};
        const int slice = int(std::clamp<qint64>(left < 0 ? CancelCheck.count() : left, 1, CancelCheck.count()));
        const int ready = ::poll(&watched, 1, slice);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}
