/*
 * Supplies the system's monotonic clock and runs single-shot timers on whichever RouterClock they
 * are given. A timer keeps its due time on that clock and uses a QTimer only to wake up; the
 * QTimer and the clock's moved signal both lead to check(), which decides whether the time has
 * come.
 */
#include "routerclock.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace {
class SystemClock final : public RouterClock
{
public:
    qint64 now() const override { return QDeadlineTimer::current().deadline(); }
    // How often a waiting step looks whether its request was given up.
    std::chrono::milliseconds lookEvery() const override { return std::chrono::milliseconds(50); }
};
} // namespace

void RouterClock::waitBegins(int, short, qint64) const {}
void RouterClock::waitEnds() const {}
void RouterClock::workPosted(const QThread *) const {}
void RouterClock::workDone() const {}
void RouterClock::timerSet(const RouterTimer *, qint64) const {}
void RouterClock::timerStopped(const RouterTimer *) const {}

bool RouterClock::waitForThread(QThread *thread, qint64 until) const
{
    // A deadline already past becomes zero, a mere look at the thread, since a negative time can
    // mean forever to QDeadlineTimer.
    return thread->wait(QDeadlineTimer(std::max<qint64>(0, until - now())));
}

std::shared_ptr<const RouterClock> RouterClock::system()
{
    static const std::shared_ptr<const RouterClock> clock = std::make_shared<SystemClock>();
    return clock;
}

RouterTimer::RouterTimer(std::shared_ptr<const RouterClock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RouterTimer::check);
    connect(m_clock.get(), &RouterClock::moved, this, &RouterTimer::check);
}

RouterTimer::~RouterTimer()
{
    stop();
}

void RouterTimer::start(std::chrono::milliseconds after)
{
    m_due = m_clock->now() + after.count();
    m_clock->timerSet(this, *m_due);
    m_timer.start(after);
}

void RouterTimer::stop()
{
    if (!m_due)
        return;
    m_due.reset();
    m_timer.stop();
    m_clock->timerStopped(this);
}

void RouterTimer::check()
{
    if (!m_due)
        return;
    // Woken early, it sleeps for the rest: due at 1000 and woken at 990, 10 ms more.
    const qint64 left = *m_due - m_clock->now();
    if (left > 0) {
        m_timer.start(std::chrono::milliseconds(left));
        return;
    }
    // Cleared before the signal, so that a slot may start the timer again.
    stop();
    Q_EMIT timeout();
}
