#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QThread;
class RouterTimer;

// The port mapper's time: every deadline, lease, renewal and retry of the port mapper and of its
// worker's steps is measured on one of these, and every wait it makes is told to it. The system's
// clock runs by itself and ignores what it is told; a test's clock moves only when the test moves
// it, and uses what it is told to move no further than the next thing due, and only once the
// worker waits for it. So tests wait no real lease or deadline.
class RouterClock : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since an arbitrary start, never going back; read from any thread.
    virtual qint64 now() const = 0;
    // The longest real time a thread waiting on a socket goes without looking at this clock (and
    // at whether its request was given up).
    virtual std::chrono::milliseconds lookEvery() const = 0;

    // From the worker's thread: with nothing ready on `socket` for `events` (poll's), it waits
    // until `until`; and it stops waiting.
    virtual void waitBegins(int socket, short events, qint64 until) const;
    virtual void waitEnds() const;
    // From the port mapper's thread: a job was posted to `worker`; from the worker's: it is done.
    virtual void workPosted(const QThread *worker) const;
    virtual void workDone() const;
    // From the port mapper's thread: a timer is due at `due`, or no longer.
    virtual void timerSet(const RouterTimer *timer, qint64 due) const;
    virtual void timerStopped(const RouterTimer *timer) const;
    // Waits until `thread` has finished or this clock reaches `until`; whether it finished.
    virtual bool waitForThread(QThread *thread, qint64 until) const;

    // The computer's monotonic clock.
    static std::shared_ptr<const RouterClock> system();

Q_SIGNALS:
    // A clock moved by hand moved on: timers due now fire.
    void moved();
};

// A single-shot timer on a RouterClock, for the port mapper's thread.
class RouterTimer : public QObject
{
    Q_OBJECT

public:
    explicit RouterTimer(std::shared_ptr<const RouterClock> clock, QObject *parent = nullptr);
    ~RouterTimer() override;

    void start(std::chrono::milliseconds after);
    void stop();
    bool isActive() const { return m_due.has_value(); }

Q_SIGNALS:
    void timeout();

private:
    void check();

    std::shared_ptr<const RouterClock> m_clock;
    QTimer m_timer;
    std::optional<qint64> m_due;
};
