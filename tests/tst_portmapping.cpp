// The port mapper: the address classes, its notes, and what it makes of good and bad answers from
// NAT-PMP and UPnP responders on loopback; the chat window's wiring of Listen, Disconnect and exit
// to it.
#include "addressclass.h"
#include "defaultgateway.h"
#include "cfabounit.h"
#include "conversationpage.h"
#include "fakedialogs.h"
#include "gatewayurl.h"
#include "pcpclient.h"
#include "pinholeclient.h"
#include "portmapper.h"
#include "portmappingresult.h"
#include "routeraccess.h"
#include "routerclock.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

#include <poll.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The port mapper's clock in these tests: it moves only when a test lets it, and then no further
// than the next thing due (a worker's wait ending, a port mapper's timer, a responder's delayed
// answer), and only while the worker waits for it with nothing to read. So the tests wait no real
// lease or deadline, and what comes "at half the deadline" comes before it however busy the
// machine is.
class TestClock final : public RouterClock
{
public:
    // The value is atomic because the port mapper's worker may read the time from its own thread
    // while moveTo() sets it in the thread that drives the clock.
    qint64 now() const override { return m_now.load(); }
    std::chrono::milliseconds lookEvery() const override { return std::chrono::milliseconds(2); }
    // Called in the waiting thread itself, so the entry is keyed by QThread::currentThread() and
    // there is one per thread: a second call before waitEnds() replaces the first. The socket and
    // poll events are kept so that idle() can look for unread data itself, and `until` becomes a
    // candidate in nextDue(). Raising m_changes makes runUntil() start its count of quiet passes
    // over.
    void waitBegins(int socket, short events, qint64 until) const override
    {
        const std::lock_guard lock(m_mutex);
        m_waits[QThread::currentThread()] = Wait{socket, events, until};
        ++m_changes;
    }
    // Once the entry is gone, a worker that still has posted work counts as busy in idle(), so the
    // clock stands still until it waits again or finishes. That is what keeps a slow machine from
    // running into a deadline.
    void waitEnds() const override
    {
        const std::lock_guard lock(m_mutex);
        m_waits.erase(QThread::currentThread());
        ++m_changes;
    }
    // Takes the worker as an argument, because the thread that posts the work is not the one that
    // does it. The work is thus counted before the worker has begun, and the clock cannot move in
    // the gap between posting and the worker's first wait.
    void workPosted(const QThread *worker) const override
    {
        const std::lock_guard lock(m_mutex);
        ++m_work[worker];
        ++m_changes;
    }
    // Counterpart of workPosted(), called in the worker's own thread, hence the lookup by the
    // current thread. Every posted piece of work must end here once, or idle() would take the
    // thread for busy as soon as it stops waiting.
    void workDone() const override
    {
        const std::lock_guard lock(m_mutex);
        // The entry is erased at zero instead of being left there, so a thread that has ended
        // leaves nothing behind, and a later QThread created at the same address starts its count
        // from nothing.
        if (--m_work[QThread::currentThread()] <= 0)
            m_work.erase(QThread::currentThread());
        ++m_changes;
    }
    // Neither this nor timerStopped() takes m_mutex, and nextDue() reads m_timers without it too:
    // timers belong to the thread that drives the clock, and a call from a worker would race with
    // it. Setting a timer again replaces its due time.
    void timerSet(const RouterTimer *timer, qint64 due) const override { m_timers[timer] = due; }
    void timerStopped(const RouterTimer *timer) const override { m_timers.erase(timer); }
    // Stands in for a plain QThread::wait(), which would block the very thread that moves the
    // clock and leave the worker waiting for a time that never comes. Here the clock runs on
    // towards `until` while the worker finishes. Returns false if the thread is still running
    // then.
    bool waitForThread(QThread *thread, qint64 until) const override
    {
        // The interface declares the wait const, but driving the clock changes m_delayed and the
        // time, so the constness is cast away for this one call.
        auto *self = const_cast<TestClock *>(this);
        // runUntil() wants a span, not a moment: with the clock at 1000000 and `until` at 1001500
        // it may run 1500 ms of clock time. If `until` is already past, the span is negative and
        // the clock does not move, though events are still handled.
        self->runUntil([thread] { return thread->isFinished(); }, until - now());
        // isFinished() may turn true shortly before the system thread is really gone, so up to one
        // second of real time is granted for that last step.
        return thread->wait(QDeadlineTimer(1000));
    }

    // Runs `what` in `context`'s thread when the clock reaches `after` from now.
    void after(qint64 after, QObject *context, std::function<void()> what)
    {
        // A negative delay counts as 0. The sequence number keeps actions due at the same moment
        // in the order in which they were asked for. Even with delay 0 the action does not run
        // here: nextDue() places it at least 1 ms ahead, so it runs at the next move of the clock,
        // after the caller has returned.
        m_delayed.push_back({m_now + std::max<qint64>(after, 0), m_sequence++, context, std::move(what)});
    }

    // Lets the port mapper and the responders run, moving the clock on whenever the worker only
    // waits for it, until `done` holds or `limit` of clock time has passed. Whether it held.
    bool runUntil(const std::function<bool()> &done, qint64 limit = 120000)
    {
        // The end is fixed at the start, so moves made on the way do not stretch the limit. The
        // default of 120000 is two minutes of clock time, which usually pass in a moment of real
        // time, since waits are skipped and not slept through.
        const qint64 end = m_now + limit;
        // A second bound, in real time: a worker that neither waits nor finishes keeps idle()
        // false for ever, and without the 20 seconds checked below the test would hang instead of
        // failing.
        QElapsedTimer real;
        real.start();
        int stillPasses = 0;
        qint64 settledAt = 0;
        quint64 seenChanges = m_changes;
        while (real.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            // processEvents() called outside a running event loop leaves objects given to
            // deleteLater() alone. They are deleted here, so that a responder's closed sockets
            // really go away and QPointer guards on them turn null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (done())
                return true;
            // The worker waits anew: this thread's events get their passes again.
            if (m_changes != seenChanges) {
                seenChanges = m_changes;
                stillPasses = 0;
            }
            // Something is still being computed or lies unread, so the quiet passes counted so far
            // prove nothing. The short sleep hands the processor to the worker instead of
            // spinning.
            if (!idle()) {
                stillPasses = 0;
                QThread::usleep(200);
                continue;
            }
            // Idle across several passes of this thread's events, so what the worker sent last
            // has been read and answered (or an answer put off) before the clock moves.
            if (++stillPasses == 1)
                settledAt = real.elapsed();
            // Both conditions must hold before a move: eight quiet passes in a row, and at least
            // m_settle milliseconds of real time since the first of them. The passes let an answer
            // travel through the socket, the event queue and the responder's slot; moving earlier
            // could overtake an answer that was sent in time.
            if (stillPasses < 8 || real.elapsed() - settledAt < m_settle) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                QThread::usleep(200);
                continue;
            }
            stillPasses = 0;
            // The limit is checked only after a quiet spell, so whatever falls due exactly at
            // `end` is still handled, and `done` asked again, before the answer is no.
            if (m_now >= end)
                return false;
            // Jumps to the nearest thing due, but not past `end`; with nothing due at all it goes
            // straight to `end`. For example, with the clock at 1000000, a wait until 1000300 and
            // a limit of 120000, the clock moves to 1000300.
            moveTo(std::min(end, nextDue().value_or(end)), seenChanges);
        }
        // Reached only when the real-time bound ran out. The condition gets one last look, so that
        // a test slowed down by the machine but finished is not reported as failed.
        return done();
    }
    // Moves on by `step` (to each thing due on the way), letting everything run.
    void advance(qint64 step)
    {
        // The condition and the limit name the same moment, so the loop ends there whichever is
        // noticed first. Delayed actions and timers due in between run at their own times, as
        // nextDue() stops at them one by one.
        const qint64 end = m_now + step;
        runUntil([this, end] { return m_now >= end; }, step);
    }
    // Real time to let pass before each move, for a responder with a thread of its own.
    qint64 m_settle = 0;

private:
    // What one thread waits for: the first two members are handed to poll() as they are, the third
    // is a moment on this clock, not a duration.
    struct Wait
    {
        int socket;
        short events;
        qint64 until;
    };
    // An action put off by after(). The context is held by QPointer, so that destroying it, such
    // as a socket the other side has closed, cancels the action instead of leaving a call into a
    // dead object.
    struct Delayed
    {
        qint64 due;
        quint64 sequence;
        QPointer<QObject> context;
        std::function<void()> what;
    };

    // Whether every worker with work waits for the clock, with nothing to read.
    bool idle() const
    {
        // The lock covers both loops, so the picture is of one moment: a worker cannot leave
        // m_waits between the check of its work and the check of its socket.
        const std::lock_guard lock(m_mutex);
        // A thread with posted work but no recorded wait is computing, and time must not pass for
        // it. Threads without posted work are not looked up here, so a worker resting in its event
        // loop does not stop the clock.
        for (const auto &[thread, count] : m_work) {
            const auto wait = m_waits.find(thread);
            if (count > 0 && wait == m_waits.end())
                return false;
        }
        for (const auto &[thread, wait] : m_waits) {
            // A timeout of 0 makes poll() look without blocking. Anything but 0 means not idle: 1
            // when the socket is ready, -1 when the call was interrupted or went wrong. In that
            // last case the caller simply asks again.
            pollfd watched{wait.socket, wait.events, 0};
            if (::poll(&watched, 1, 0) != 0)
                return false;
        }
        return true;
    }
    std::optional<qint64> nextDue() const
    {
        // Stays empty when no wait, timer or delayed action exists, which tells runUntil() that it
        // may go straight to its limit.
        std::optional<qint64> next;
        const auto consider = [this, &next](qint64 due) {
            // A thing already due is placed 1 ms ahead, so that each move really advances the
            // clock. A wait whose `until` equals the current time 1000000 yields 1000001; without
            // this the loop could move to the same moment over and over.
            due = std::max(due, m_now + 1);
            next = std::min(next.value_or(due), due);
        };
        {
            // Just the waits need the lock, as the workers change them. Timers and delayed actions
            // are read after it is released.
            const std::lock_guard lock(m_mutex);
            for (const auto &[thread, wait] : m_waits)
                consider(wait.until);
        }
        for (const auto &[timer, due] : m_timers)
            consider(due);
        for (const Delayed &delayed : m_delayed)
            consider(delayed.due);
        return next;
    }
    // Moves to `when` unless the worker changed what it waits for since `changes`.
    void moveTo(qint64 when, quint64 changes)
    {
        {
            // The check and the change of time happen under the same mutex that the worker's
            // notices take. If the worker has begun or ended a wait, or got new work, since
            // runUntil() last looked, the target was worked out from an old picture: nothing
            // moves, and the loop settles again before the next try.
            const std::lock_guard lock(m_mutex);
            if (m_changes != changes)
                return;
            // Keeps the clock from running backwards when the target lies behind the present time,
            // as it does after runUntil() was given a negative limit.
            m_now = std::max(m_now.load(), when);
        }
        // Sorted at each move because after() merely appends. Equal due times fall back to the
        // sequence number, so two answers sent off for the same moment leave in the order of their
        // requests.
        std::sort(m_delayed.begin(), m_delayed.end(), [](const Delayed &a, const Delayed &b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        while (!m_delayed.empty() && m_delayed.front().due <= m_now) {
            // The entry is copied and erased before it runs, because the action may itself call
            // after(), as a description sent piece by piece does. That appends to m_delayed and
            // would invalidate a reference into it.
            const Delayed delayed = m_delayed.front();
            m_delayed.erase(m_delayed.begin());
            if (!delayed.context)
                continue;
            // An action runs in its context's thread, since sockets may be used only there. From
            // another thread the call blocks until the action is done, so its effects are in place
            // before the time counts as reached; a blocking call to the own thread would deadlock,
            // hence the direct call.
            if (delayed.context->thread() == QThread::currentThread())
                delayed.what();
            else
                QMetaObject::invokeMethod(delayed.context, delayed.what, Qt::BlockingQueuedConnection);
        }
        // Sent after the lock is released: a slot may lead back into workPosted() or another
        // method that takes the same mutex, and std::mutex must not be locked twice by one thread.
        // By now the delayed actions due at this moment have run too.
        Q_EMIT moved();
    }

    // Milliseconds since no particular moment. Tests may compare times or subtract them, but the
    // starting value itself means nothing.
    std::atomic<qint64> m_now{1000000};
    // Guards m_waits and m_work, which several threads change, and makes a move of the time atomic
    // with the check of m_changes. m_timers and m_delayed are outside its protection.
    mutable std::mutex m_mutex;
    // Counts every notice from the workers. It is atomic because runUntil() reads it without the
    // lock; the reading that decides about a move is made again under the lock in moveTo().
    mutable std::atomic<quint64> m_changes{0};
    // Mutable, as are the maps below, because the clock's interface has const methods, through
    // which the port mapper reports what it does.
    mutable std::map<const QThread *, Wait> m_waits;
    mutable std::map<const QThread *, int> m_work;
    mutable std::map<const RouterTimer *, qint64> m_timers;
    std::vector<Delayed> m_delayed;
    quint64 m_sequence = 0;
};

// Each test function's clock, made afresh by init().
std::shared_ptr<TestClock> &testClockHolder()
{
    // A function-local static, so the helpers that build a RouterAccess and the macros share one
    // clock without depending on the order in which globals are set up. It is empty until init()
    // has run.
    static std::shared_ptr<TestClock> clock;
    return clock;
}
TestClock &testClock()
{
    // Dereferences the holder without a check, so it must not be reached before init(). The _data
    // functions run before it and therefore use the clock at most inside lambdas that are called
    // later.
    return *testClockHolder();
}

// QTRY_* on the test clock: lets the clock move until the condition holds, then checks it.
#define CLOCK_VERIFY(condition)                                                                  \
    do {                                                                                         \
        testClock().runUntil([&] { return bool(condition); });                                   \
        QVERIFY(condition);                                                                      \
    } while (false)
// Both expressions are evaluated again on every pass and once more by QCOMPARE, so they must have
// no side effects. When the values do not meet within two minutes of clock time, QCOMPARE reports
// what they are, which a bare wait would not. As with QCOMPARE itself, a failure returns from the
// enclosing function.
#define CLOCK_COMPARE(actual, expected)                                                          \
    do {                                                                                         \
        testClock().runUntil([&] { return (actual) == (expected); });                            \
        QCOMPARE(actual, expected);                                                              \
    } while (false)

// A NAT-PMP router on 127.0.0.1 that answers as its script says. Requests are recorded as
// (opcode, private port, lifetime); the address request has opcode 0.
class NatPmpResponder : public QObject
{
public:
    struct Request
    {
        int opcode;
        quint16 port;
        quint32 lifetime;
    };
    // Given a request, the datagrams to send back now (possibly none).
    using Script = std::function<QList<QByteArray>(const Request &)>;

    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // port must therefore be read from port() after construction and passed on in the
    // RouterAccess.
    explicit NatPmpResponder(Script script) : m_script(std::move(script))
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, &NatPmpResponder::onReadyRead);
    }
    quint16 port() const { return m_socket.localPort(); }
    // Answers come this long after the request (0: at once).
    int delayMilliseconds = 0;
    // Answers come from another port of this computer than the one asked.
    bool answerFromElsewhere = false;
    // Public because tests and scripts read it directly. A request is entered before its answer is
    // made or put off, so a test can act in the gap between the two.
    QList<Request> requests;

    // Builds 12 bytes: version 0, opcode 0 with the response bit, the result code at offset 2,
    // four bytes at offset 4 left at zero, and the address at offset 8, all numbers big-endian.
    // Tests that need another version or epoch write over the bytes afterwards.
    static QByteArray addressAnswer(const QHostAddress &address, quint16 result = 0)
    {
        QByteArray answer(12, '\0');
        answer[1] = char(128);
        qToBigEndian<quint16>(result, answer.data() + 2);
        qToBigEndian<quint32>(address.toIPv4Address(), answer.data() + 8);
        return answer;
    }
    static QByteArray mappingAnswer(quint16 privatePort, quint16 publicPort, quint32 lifetime,
                                    quint16 result = 0, int opcode = 2)
    {
        QByteArray answer(16, '\0');
        // An answer carries the opcode of its request plus 128. The default 2 is a TCP mapping and
        // gives 130; the row that answers a UDP mapping passes 1 and gives 129, which must not
        // pass for an answer to a TCP request.
        answer[1] = char(128 + opcode);
        qToBigEndian<quint16>(result, answer.data() + 2);
        qToBigEndian<quint16>(privatePort, answer.data() + 8);
        qToBigEndian<quint16>(publicPort, answer.data() + 10);
        qToBigEndian<quint32>(lifetime, answer.data() + 12);
        return answer;
    }

private:
    void onReadyRead()
    {
        // Drains the socket, because readyRead comes once for several waiting datagrams. Any left
        // over would stay unread until another one arrived.
        while (m_socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray datagram(int(m_socket.pendingDatagramSize()), '\0');
            m_socket.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            // Without a second byte there is no opcode to read. Such a datagram is dropped and not
            // recorded.
            if (datagram.size() < 2)
                continue;
            Request request{quint8(datagram[1]), 0, 0};
            // In a mapping request the private port lies at offset 4 and the lifetime at offset 8,
            // so at least 12 bytes are needed. For an address request, or one too short, both stay
            // 0 as set above.
            if (request.opcode != 0 && datagram.size() >= 12) {
                request.port = qFromBigEndian<quint16>(datagram.constData() + 4);
                request.lifetime = qFromBigEndian<quint32>(datagram.constData() + 8);
            }
            requests.append(request);
            const QList<QByteArray> answers = m_script(request);
            // Captures the answers and the asker's address by value, since with a delay it runs
            // long after this loop's variables are gone.
            const auto send = [this, answers, from, fromPort] {
                // The second socket is bound on first use and kept. Being bound to a port of its
                // own, it gives the datagram a source that differs from the port asked, though the
                // address is the same.
                if (answerFromElsewhere && m_elsewhere.state() != QAbstractSocket::BoundState)
                    m_elsewhere.bind(QHostAddress::LocalHost, 0);
                for (const QByteArray &answer : answers)
                    (answerFromElsewhere ? m_elsewhere : m_socket).writeDatagram(answer, from, fromPort);
            };
            // The delay is one of clock time, so a test of 600 ms costs no real waiting. The
            // responder itself is the context: once it is destroyed, answers still outstanding are
            // dropped.
            if (delayMilliseconds > 0)
                testClock().after(delayMilliseconds, this, send);
            else
                send();
        }
    }

    QUdpSocket m_socket;
    QUdpSocket m_elsewhere;
    Script m_script;
};

// A UPnP gateway's web server on 127.0.0.1: its description, and SOAP answers by action name.
class UpnpResponder : public QObject
{
public:
    // Given the action ("GetExternalIPAddress", ...), the whole HTTP answer; empty: never answer.
    using Script = std::function<QByteArray(const QString &action)>;

    // Serves the description on a socket itself (in pieces, endlessly, ...) instead of at once.
    using DescriptionServer = std::function<void(QTcpSocket *socket, int fetch)>;

    explicit UpnpResponder(Script script, QByteArray description = Description,
                           const QHostAddress &address = QHostAddress::LocalHost)
        : m_script(std::move(script)), m_description(std::move(description))
    {
        m_server.listen(address, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] { onNewConnection(m_server); });
    }
    // Serves on ::1 too, at the same port: the router's IPv6 address, where its firewall is asked.
    bool alsoOnIpv6Loopback()
    {
        // Connected before the search for a port, and connected once, while listen() and close()
        // may be called many times below. This method may change the port of the IPv4 server too,
        // so it has to be called before rootDescription() or controlUrl() is read.
        connect(&m_server6, &QTcpServer::newConnection, this, [this] { onNewConnection(m_server6); });
        // Another program may hold this port on ::1: then a port free on both is looked for.
        const QHostAddress address = m_server.serverAddress();
        // First the port held on IPv4 is tried on ::1. If it is taken there, the search turns
        // round: the system names a port free on ::1, and that one is tried on both. Fifty rounds
        // bound the search; after that the caller's QVERIFY fails.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (m_server6.listen(QHostAddress::LocalHostIPv6, m_server.serverPort()))
                return true;
            m_server.close();
            if (m_server6.listen(QHostAddress::LocalHostIPv6, 0)) {
                const quint16 port = m_server6.serverPort();
                // The port is given up for a moment so that the IPv4 server can bind first and
                // both then take the same number. Another program may snatch it in between, which
                // the surrounding loop allows for.
                m_server6.close();
                if (m_server.listen(address, port) && m_server6.listen(QHostAddress::LocalHostIPv6, port))
                    return true;
                m_server.close();
            }
            // Puts the IPv4 server back on some port before the next round, which begins by
            // reading that port.
            m_server.listen(address, 0);
        }
        return false;
    }
    QString rootDescription() const
    {
        // Built from the server's actual address and port, so it stays right after
        // alsoOnIpv6Loopback() has moved the server. It names the IPv4 server even when ::1 is
        // served too.
        return QStringLiteral("http://%1:%2/rootDesc.xml").arg(m_server.serverAddress().toString()).arg(m_server.serverPort());
    }
    QString controlUrl() const
    {
        // The path is the one in Description's controlURL. It gives the absolute form, used to
        // make one computer's description point at another computer's server.
        return QStringLiteral("http://%1:%2/ctl/IPConn").arg(m_server.serverAddress().toString()).arg(m_server.serverPort());
    }
    // The SOAP actions in the order in which they arrived, with the queries that the script does
    // not see. Entry i here, in peers and in bodies belongs to the same request, as the three are
    // appended together.
    QStringList actions;
    // Where each SOAP request came from ("::1", "127.0.0.1"), in order.
    QStringList peers;
    // The body of each SOAP request, in order.
    QList<QByteArray> bodies;
    // Counts accepted TCP connections on either address, whether a request follows or not. A count
    // of 0 therefore proves that this server was not even contacted.
    int connections = 0;
    // If set, it takes over the socket of each description request and must write and close by
    // itself. `fetch` is the number of the request, starting at 1, so a server can be slow the
    // first time and quick the next.
    DescriptionServer descriptionServer;
    // Whether it forwards an outside TCP port, as GetSpecificPortMappingEntry tells: by default the
    // mappings its AddPortMapping agreed to and no DeletePortMapping removed; a router that keeps
    // NAT-PMP's mappings in the same table says so here.
    std::function<bool(quint16)> holds = [this](quint16 port) { return m_held.contains(port); };
    // Counts requests for the description, including those handed to descriptionServer. A value of
    // 1 after several renewals shows that the device was not looked up again.
    int descriptionsServed = 0;
    // Answers to these actions come this many milliseconds late.
    QHash<QString, int> delays;

    // Content-Length is worked out from the body, so a padded or shortened body still makes a
    // proper answer. Tests of wrong or absent lengths write their header by hand.
    static QByteArray http(const QByteArray &status, const QByteArray &body)
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    static QByteArray soap(const QByteArray &inner)
    {
        return http("200 OK", "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                              "<s:Body>" + inner + "</s:Body></s:Envelope>");
    }
    static QByteArray externalAddress(const QByteArray &address)
    {
        return soap("<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                    "<NewExternalIPAddress>" + address + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>");
    }
    // UPnP reports a refusal as status 500 with the error code inside the SOAP fault. The status
    // matters here as well: onReadyRead() enters or removes a mapping just for answers that begin
    // with status 200.
    static QByteArray fault(int code)
    {
        return http("500 Internal Server Error",
                    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                    "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + QByteArray::number(code)
                    + "</errorCode><errorDescription>Refused</errorDescription></UPnPError></detail></s:Fault>"
                      "</s:Body></s:Envelope>");
    }

    // The control address is relative, so it belongs to whichever address served the description.
    // describedWith() and describedWithFirewall() make their variants by replacing exact pieces of
    // this text, and QByteArray::replace() changes nothing, without a word, when a piece is not
    // found: edits here must keep those pieces in step.
    static inline const QByteArray Description =
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
        "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
        "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
        "</device></deviceList></device></deviceList></device></root>";

private:
    void onNewConnection(QTcpServer &server)
    {
        // Takes every waiting connection, as several may stand behind one signal. Each socket
        // deletes itself once the other side is gone, and deferred sends hold it by guarded
        // pointers for that reason.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++connections;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    }
    void onReadyRead(QTcpSocket *socket)
    {
        // TCP may deliver a request in pieces, so what has come is gathered per socket, and the
        // method returns until the header and then the body are complete. The reference points
        // into the hash and must not be used once the entry is removed.
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Header names do not depend on case, so the search runs over a lower-case copy. The
        // action name is cut from the untouched request further down, since there the case counts.
        const QByteArray header = request.left(headerEnd).toLower();
        // A request without the header, such as a GET, is taken to have no body.
        qsizetype length = 0;
        const qsizetype lengthAt = header.indexOf("content-length:");
        if (lengthAt >= 0)
            length = header.mid(lengthAt + 15, header.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toInt();
        // The four bytes are the blank line between header and body. With a header of 200 bytes
        // and a length of 500, the request is whole at 704 bytes.
        if (request.size() < headerEnd + 4 + length)
            return;
        QByteArray answer;
        if (request.startsWith("GET")) {
            ++descriptionsServed;
            if (descriptionServer) {
                // The buffer goes before the description server gets the socket, because that
                // server may close it. `request` refers to the removed entry, so the method
                // returns right afterwards.
                m_requests.remove(socket);
                descriptionServer(socket, descriptionsServed);
                return;
            }
            answer = http("200 OK", m_description);
        } else {
            // The SOAPACTION header names the service, a '#' and the action, then a closing quote.
            // A header ending in `WANIPConnection:1#AddPortMapping"` gives AddPortMapping.
            const qsizetype hash = request.indexOf('#');
            const QString action = QString::fromLatin1(request.mid(hash + 1, request.indexOf('"', hash) - hash - 1));
            // Recorded before the script is asked, so a script may look at the newest body to
            // decide its answer, as the router that grants only permanent mappings does.
            actions.append(action);
            peers.append(socket->peerAddress().toString());
            bodies.append(request.mid(headerEnd + 4));
            // Reads the outside port of the request, with 17 being the length of the opening tag.
            // Without the element, or with a text that is no 16-bit number, it gives 0.
            const auto portIn = [&request, headerEnd] {
                const QByteArray body = request.mid(headerEnd + 4);
                const qsizetype start = body.indexOf("<NewExternalPort>");
                const qsizetype end = body.indexOf("</NewExternalPort>");
                return start < 0 || end < 0 ? quint16(0) : quint16(body.mid(start + 17, end - start - 17).toUShort());
            };
            // Answered from `holds` and not from the script, so every script gets this query right
            // without handling it. The entry names the asker's own address and the same inside
            // port, and thus looks like a mapping the asker made; a port not held gives fault 714.
            if (action == QLatin1String("GetSpecificPortMappingEntry")) {
                answer = !holds(portIn()) ? fault(714)
                                          : soap("<u:GetSpecificPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:"
                                                 "service:WANIPConnection:1\"><NewInternalPort>"
                                                 + QByteArray::number(portIn()) + "</NewInternalPort><NewInternalClient>"
                                                 + socket->peerAddress().toString().toLatin1()
                                                 + "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                                   "</u:GetSpecificPortMappingEntryResponse>");
            } else {
                answer = m_script(action);
            }
            // The table changes when the answer is decided, not when it is sent. A mapping whose
            // answer is delayed therefore exists already, just as with a real router, and has to
            // be removed even if nobody waited for the answer.
            if (answer.startsWith("HTTP/1.1 200") && action == QLatin1String("AddPortMapping"))
                m_held.insert(portIn());
            else if (answer.startsWith("HTTP/1.1 200") && action == QLatin1String("DeletePortMapping"))
                m_held.remove(portIn());
        }
        m_requests.remove(socket);
        // The socket stays open without a word, so the other side has to run into its own
        // deadline. Closing it here would be an answer of a kind and end the wait early.
        if (answer.isEmpty())
            return;
        // With a delay the other side may have given up and closed the connection by the time the
        // answer is due. The guard turns null when the socket is deleted, and nothing is written.
        const QPointer<QTcpSocket> guarded(socket);
        const auto send = [guarded, answer] {
            if (!guarded)
                return;
            guarded->write(answer);
            guarded->flush();
            guarded->disconnectFromHost();
        };
        // Looked up by the action just recorded; one without an entry has delay 0. Before the
        // first action the name looked up is an empty one.
        const int delay = delays.value(actions.isEmpty() ? QString() : actions.last());
        if (delay > 0)
            testClock().after(delay, this, send);
        else
            send();
    }

    QTcpServer m_server;
    QTcpServer m_server6;
    Script m_script;
    QByteArray m_description;
    // Requests still being received, by socket. An entry is removed when its request is whole, so
    // each connection serves one request, in line with the `Connection: close` of the answers.
    QHash<QTcpSocket *, QByteArray> m_requests;
    // Outside ports that an agreed AddPortMapping opened and no agreed DeletePortMapping closed;
    // the default `holds` looks here.
    QSet<quint16> m_held;
};

RouterAccess natPmpOnly(quint16 responderPort)
{
    // Switches UPnP off and points NAT-PMP at the responder. The single protocol gets 300 ms while
    // the whole attempt has 3000 ms, so a silent responder is given up by the first bound. The
    // clock is taken from the holder, so this must be called within a test, after init().
    RouterAccess access;
    access.clock = testClockHolder();
    access.upnp = false;
    access.gateway = QHostAddress::LocalHost;
    access.natPmpPort = responderPort;
    access.natPmpDeadline = std::chrono::milliseconds(300);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

RouterAccess upnpOnly(const QString &rootDescription)
{
    RouterAccess access;
    access.clock = testClockHolder();
    access.natPmp = false;
    access.gateway = QHostAddress::LocalHost;
    access.upnpRootDescription = rootDescription;
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

// The outside address most agreeing responders report. It has to be of class Public, or the port
// mapper would give up before asking for a mapping.
const QHostAddress PublicAddress(QStringLiteral("80.1.2.3"));

// An SSDP group stand-in on 127.0.0.1: each search it hears is answered by the listed computers,
// in order, each from its own address (127.0.0.x), each naming a description address.
class SsdpResponder : public QObject
{
public:
    // One reply to a search: the loopback address it is sent from, and the description address it
    // names. The two are separate so that a test can let one computer name another's server.
    struct Answer
    {
        QHostAddress from;
        QString location;
    };

    SsdpResponder()
    {
        m_listener.bind(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QUdpSocket::readyRead, this, &SsdpResponder::onReadyRead);
    }
    // Every port here is given by the system, so the tests do not meet a real SSDP service on the
    // standard port.
    quint16 port() const { return m_listener.localPort(); }
    QList<Answer> answers;
    // Counts the search datagrams heard, not the replies. Tests ask for at least one, since a
    // search may be repeated.
    int searches = 0;
    // The answers go out this long after the search.
    int delayMilliseconds = 0;

private:
    void onReadyRead()
    {
        while (m_listener.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            QByteArray datagram(int(m_listener.pendingDatagramSize()), '\0');
            m_listener.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (!datagram.startsWith("M-SEARCH"))
                continue;
            ++searches;
            // Goes through the clock even for a delay of 0, so the replies leave at the next move,
            // 1 ms later. The list of answers is read at that time, not when the search was heard.
            testClock().after(delayMilliseconds, this, [this, from, fromPort] { answer(from, fromPort); });
        }
    }
    void answer(const QHostAddress &to, quint16 toPort)
    {
        // Sent in list order from one loop, which lets a test put a neighbour's or a forged reply
        // ahead of the true one.
        for (const Answer &reply : std::as_const(answers)) {
            std::unique_ptr<QUdpSocket> &sender = m_senders[reply.from.toString()];
            if (!sender) {
                sender = std::make_unique<QUdpSocket>();
                sender->bind(reply.from, 0);
            }
            sender->writeDatagram("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                                  "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                  "USN: uuid:0::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                  "LOCATION: " + reply.location.toLatin1() + "\r\n\r\n",
                                  to, toPort);
        }
    }

    QUdpSocket m_listener;
    std::map<QString, std::unique_ptr<QUdpSocket>> m_senders;
};

// What a gateway that agrees to everything says: its outside address 80.1.2.3, every action done.
QByteArray agreeingGateway(const QString &action)
{
    // The address query needs content in its answer; for the others an empty response element is
    // enough, its name made from the action: AddPortMapping gives AddPortMappingResponse.
    if (action == QLatin1String("GetExternalIPAddress"))
        return UpnpResponder::externalAddress("80.1.2.3");
    return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                               "WANIPConnection:1\"/>");
}

// The standard description with another control address, and a URLBase if given.
QByteArray describedWith(const QByteArray &controlUrl, const QByteArray &urlBase = {})
{
    // Works on a copy, so the shared description stays as it is. An absolute control address
    // replaces the relative one, while a URLBase changes what a relative one is resolved against:
    // two ways to point at another computer.
    QByteArray description = UpnpResponder::Description;
    description.replace("<controlURL>/ctl/IPConn</controlURL>", "<controlURL>" + controlUrl + "</controlURL>");
    if (!urlBase.isEmpty())
        description.replace("</specVersion>", "</specVersion><URLBase>" + urlBase + "</URLBase>");
    return description;
}

// The standard description, padded with white space after its root to exactly `size` bytes.
QByteArray describedIn(qsizetype size)
{
    // White space after the root element keeps the XML well-formed, so a refusal can only be due
    // to the size. `size` must not be smaller than the description itself.
    QByteArray description = UpnpResponder::Description;
    return description + QByteArray(size - description.size(), ' ');
}

// UPnP only, found by SSDP search at `ssdpPort` of 127.0.0.1, with the gateway given.
RouterAccess upnpBySearch(quint16 ssdpPort, const QHostAddress &gateway)
{
    RouterAccess access;
    access.clock = testClockHolder();
    access.natPmp = false;
    access.gateway = gateway;
    access.ssdpAddress = QHostAddress::LocalHost;
    access.ssdpPort = ssdpPort;
    access.discoveryDeadline = std::chrono::milliseconds(600);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

// The body's NewLeaseDuration.
QByteArray leaseIn(const QByteArray &body)
{
    // A missing element gives an empty array, which differs from "0": a request without a lease is
    // not taken for one that asks for a permanent mapping. The 18 is the length of the opening
    // tag.
    const qsizetype start = body.indexOf("<NewLeaseDuration>");
    const qsizetype end = body.indexOf("</NewLeaseDuration>");
    return start < 0 || end < 0 ? QByteArray() : body.mid(start + 18, end - start - 18);
}

// The standard description with the IPv6 firewall service beside the connection service.
QByteArray describedWithFirewall(const QByteArray &controlUrl = "/ctl/IP6FCtl")
{
    QByteArray description = UpnpResponder::Description;
    // The text replaced ends the one service list of the description, so the firewall service is
    // added as a second entry of the same device. The control address can be set to test a
    // firewall service said to be on another computer.
    description.replace("</service></serviceList>",
                        "</service><service><serviceType>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1"
                        "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPv6Firewall1</serviceId><controlURL>"
                        + controlUrl + "</controlURL><eventSubURL>/evt/IP6FCtl</eventSubURL><SCPDURL>/WANIP6FC.xml"
                        "</SCPDURL></service></serviceList>");
    return description;
}

// An element's text in a request's body.
QByteArray elementIn(const QByteArray &body, const QByteArray &element)
{
    // Looks for the bare tag without prefix or attributes, which is how the arguments stand in the
    // requests. The opening tag is the name plus two characters, so for UniqueID the text starts
    // 10 bytes on. A missing element and an empty one both give an empty array.
    const qsizetype start = body.indexOf("<" + element + ">");
    const qsizetype end = body.indexOf("</" + element + ">");
    return start < 0 || end < 0 ? QByteArray() : body.mid(start + element.size() + 2, end - start - element.size() - 2);
}

// A gateway that agrees to everything, its IPv6 firewall too: pinhole number 7.
QByteArray agreeingFirewall(const QString &action)
{
    // AddPinhole alone must return something, the number by which the pinhole is later renewed and
    // closed. UpdatePinhole and DeletePinhole fall through to the plain agreement.
    if (action == QLatin1String("AddPinhole"))
        return UpnpResponder::soap("<u:AddPinholeResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPv6FirewallControl:1\"><UniqueID>7</UniqueID></u:AddPinholeResponse>");
    return agreeingGateway(action);
}

// UPnP of a responder that serves on 127.0.0.1 and ::1; the firewall is asked for ::1, over IPv6,
// by UPnP alone.
RouterAccess upnpWithFirewall(UpnpResponder &router)
{
    // Call it after alsoOnIpv6Loopback(), which may move the server to another port and make an
    // address read earlier useless. PCP is off, so that the pinhole cannot be opened that way
    // first.
    RouterAccess access = upnpOnly(router.rootDescription());
    access.gateway6 = QHostAddress::LocalHostIPv6;
    access.pinholeClients = {QHostAddress::LocalHostIPv6};
    access.pcp = false;
    return access;
}

// A PCP server on ::1 that answers as its script says. Requests are recorded as sent.
class PcpResponder : public QObject
{
public:
    // The accessors read at fixed offsets without checking, which is sound because the responder
    // drops datagrams under 60 bytes before recording them. The layout is that of a PCP MAP
    // request: lifetime at 4, client address at 8, nonce at 24, protocol at 36, the ports at 40
    // and 42.
    struct Request
    {
        QHostAddress from;
        QByteArray datagram;
        quint32 lifetime() const { return qFromBigEndian<quint32>(datagram.constData() + 4); }
        QByteArray nonce() const { return datagram.mid(24, 12); }
        QHostAddress client() const { return QHostAddress(reinterpret_cast<const quint8 *>(datagram.constData() + 8)); }
        int protocol() const { return quint8(datagram.at(36)); }
        quint16 internalPort() const { return qFromBigEndian<quint16>(datagram.constData() + 40); }
        quint16 externalPort() const { return qFromBigEndian<quint16>(datagram.constData() + 42); }
    };
    // Given a request, the datagrams to send back (possibly none).
    using Script = std::function<QList<QByteArray>(const Request &)>;

    explicit PcpResponder(Script script) : m_script(std::move(script))
    {
        m_socket.bind(QHostAddress::LocalHostIPv6, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                Request request;
                quint16 fromPort = 0;
                request.datagram.resize(int(m_socket.pendingDatagramSize()));
                m_socket.readDatagram(request.datagram.data(), request.datagram.size(), &request.from, &fromPort);
                // A whole MAP request has 60 bytes: 24 of header and 36 of mapping data. Shorter
                // ones are neither recorded nor answered, which keeps the accessors within the
                // datagram.
                if (request.datagram.size() < 60)
                    continue;
                requests.append(request);
                for (const QByteArray &answer : m_script(request))
                    m_socket.writeDatagram(answer, request.from, fromPort);
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    QList<Request> requests;

    // The answer to `request`: as asked unless told otherwise.
    static QByteArray answer(const Request &request, int result = 0, std::optional<quint32> lifetime = {},
                             std::optional<quint16> externalPort = {}, const QHostAddress &external = {})
    {
        // Echoes nonce, protocol and inside port from the request, since those tie an answer to
        // it. Tests for answers that do not fit take this one and spoil a single field.
        QByteArray answer(60, '\0');
        answer[0] = char(2);
        // The response bit 0x80 together with opcode 1, MAP. The version in byte 0 is 2, which
        // tells PCP from NAT-PMP's 0.
        answer[1] = char(0x81);
        answer[3] = char(result);
        qToBigEndian<quint32>(lifetime.value_or(request.lifetime()), answer.data() + 4);
        // The same epoch in every answer, so this responder does not look as if it kept time or
        // had restarted.
        qToBigEndian<quint32>(1000, answer.data() + 8);
        answer.replace(24, 12, request.nonce());
        answer[36] = char(request.protocol());
        qToBigEndian<quint16>(request.internalPort(), answer.data() + 40);
        qToBigEndian<quint16>(externalPort.value_or(request.externalPort()), answer.data() + 42);
        // Unless told otherwise, the outside address is the client's own, as on a router that
        // filters IPv6 but does not translate it. Another address plays a router that translates
        // prefixes.
        const Q_IPV6ADDR address = (external.isNull() ? request.client() : external).toIPv6Address();
        answer.replace(44, 16, QByteArray(reinterpret_cast<const char *>(&address), 16));
        return answer;
    }

private:
    QUdpSocket m_socket;
    Script m_script;
};

// IPv6 pinholes by PCP alone, from ::1 to the responder on ::1; nothing asked over IPv4.
RouterAccess pcpOnly(quint16 pcpPort)
{
    // With NAT-PMP and UPnP both off, whatever the note says about IPv6 comes from PCP. The 300 ms
    // for PCP lie well within the attempt's 3000 ms, so a silent responder is given up by PCP's
    // own deadline.
    RouterAccess access;
    access.clock = testClockHolder();
    access.natPmp = false;
    access.upnp = false;
    access.gateway = QHostAddress::LocalHost;
    access.gateway6 = QHostAddress::LocalHostIPv6;
    access.pinholeClients = {QHostAddress::LocalHostIPv6};
    access.pcpPort = pcpPort;
    access.pcpDeadline = std::chrono::milliseconds(300);
    access.answerDeadline = std::chrono::milliseconds(3000);
    return access;
}

// A TCP port of `address` where nobody listens.
quint16 closedTcpPort(const QHostAddress &address)
{
    // The probe is closed when the function returns, which leaves the port free and a connection
    // to it refused at once. Nothing reserves it afterwards, so it should be used soon.
    QTcpServer probe;
    probe.listen(address, 0);
    return probe.serverPort();
}

// A UDP port of ::1 where nobody listens.
quint16 closedUdpPort()
{
    // Same way as for TCP, on ::1. The caller gets the number of a port that has just been let go,
    // so a datagram sent there reaches no responder.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHostIPv6, 0);
    return probe.localPort();
}

} // namespace

// Qt's test tables store values as metatypes, so these types must be declared before addColumn()
// and QFETCH can carry them. The macro has to stand at global scope, outside the anonymous
// namespace, and needs the complete types.
Q_DECLARE_METATYPE(NatPmpResponder::Script)
Q_DECLARE_METATYPE(UpnpResponder::Script)
Q_DECLARE_METATYPE(PcpResponder::Script)
Q_DECLARE_METATYPE(UpnpResponder::DescriptionServer)
Q_DECLARE_METATYPE(AddressClass)

class PortMappingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void addressClasses_data();
    void addressClasses();
    void notes_data();
    void notes();

    void natPmpAnswers_data();
    void natPmpAnswers();
    void forgedNatPmpAnswers_data();
    void forgedNatPmpAnswers();
    void aMappingThatComesAfterTheDeadlineIsRemoved();
    void upnpAnswers_data();
    void upnpAnswers();
    void aRouterThatHoldsTheWorkerDoesNotHoldTheExit();
    void leaseIsRenewedWhileHosting();
    void upnpLeaseIsRenewedWhileHosting();

    void gatewayUrls_data();
    void gatewayUrls();
    void onlyTheGatewayIsAsked_data();
    void onlyTheGatewayIsAsked();
    void descriptionSizeIsBounded_data();
    void descriptionSizeIsBounded();
    void natPmpAnswersFromElsewhereAreIgnored();
    void natPmpResendsFollowTheSchedule_data();
    void natPmpResendsFollowTheSchedule();
    void renewalFollowsTheGrantedLease();
    void renewalThatFindsThePortGoneSaysSo_data();
    void renewalThatFindsThePortGoneSaysSo();
    void aMappingInFlightAtStopIsRemoved_data();
    void aMappingInFlightAtStopIsRemoved();
    void removalsAreBounded_data();
    void removalsAreBounded();
    void aPermanentOnlyRouterGetsAPermanentMapping();
    void timeBounds_data();
    void timeBounds();

    void ipv4Gateways_data();
    void ipv4Gateways();
    void ipv6Gateways_data();
    void ipv6Gateways();
    void globalIpv6Addresses_data();
    void globalIpv6Addresses();
    void pinholeLeases_data();
    void pinholeLeases();
    void pinholeAnswers_data();
    void pinholeAnswers();
    void pinholeIsRenewedWhileHosting();
    void renewalThatFindsThePinholeGoneSaysSo_data();
    void renewalThatFindsThePinholeGoneSaysSo();
    void pinholesAreRenewedWhenTheMappingWasRefused();
    void aPinholeInFlightAtStopIsClosed_data();
    void aPinholeInFlightAtStopIsClosed();
    void pcpAnswers_data();
    void pcpAnswers();
    void pcpPinholeIsRenewedWithItsNonce();
    void aGatewayWithoutPcpIsAskedByUpnp_data();
    void aGatewayWithoutPcpIsAskedByUpnp();

    void forwardIsCheckedAtStartInTheSettingsMenu();
    void listenAsksAndDisconnectRemoves_data();
    void listenAsksAndDisconnectRemoves();
    void listenWithForwardingOffAsksNothing();
    void myIpNamesTheRoutersOutsideAddress();

private:
    // Listens on a port the system hands out, with the window's router access given, and returns it.
    quint16 listen(Tcfaboform &window, FakeDialogs &dialogs);
    static QStringList notesOf(Tcfaboform &window);
};

void PortMappingTest::init()
{
    // Qt Test calls init() before each data row too, not just once per function. A row therefore
    // starts without timers, waits or delayed answers of the row before, and a worker still
    // finishing from an earlier test reports to the clock it was given.
    testClockHolder() = std::make_shared<TestClock>();
}

void PortMappingTest::addressClasses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<AddressClass>("expected");
    const QList<std::tuple<const char *, const char *, AddressClass>> rows = {
        {"public", "80.1.2.3", AddressClass::Public},
        {"10/8 first", "10.0.0.0", AddressClass::Private},
        {"10/8 last", "10.255.255.255", AddressClass::Private},
        {"just below 10/8", "9.255.255.255", AddressClass::Public},
        {"just past 10/8", "11.0.0.0", AddressClass::Public},
        {"172.16/12 first", "172.16.0.0", AddressClass::Private},
        {"172.16/12 last", "172.31.255.255", AddressClass::Private},
        {"just below 172.16/12", "172.15.255.255", AddressClass::Public},
        {"just past 172.16/12", "172.32.0.0", AddressClass::Public},
        {"192.168/16 first", "192.168.0.0", AddressClass::Private},
        {"192.168/16 last", "192.168.255.255", AddressClass::Private},
        {"just past 192.168/16", "192.169.0.0", AddressClass::Public},
        {"just below 192.168/16", "192.167.255.255", AddressClass::Public},
        {"shared first", "100.64.0.0", AddressClass::Shared},
        {"shared last", "100.127.255.255", AddressClass::Shared},
        {"just below shared", "100.63.255.255", AddressClass::Public},
        {"just past shared", "100.128.0.0", AddressClass::Public},
        {"loopback", "127.0.0.1", AddressClass::Loopback},
        {"loopback far", "127.200.1.1", AddressClass::Loopback},
        {"link-local", "169.254.10.20", AddressClass::LinkLocal},
        {"just past link-local", "169.255.0.1", AddressClass::Public},
        {"unspecified", "0.0.0.0", AddressClass::Unusable},
        {"documentation", "203.0.113.7", AddressClass::Unusable},
        {"benchmark", "198.19.255.255", AddressClass::Unusable},
        {"multicast", "239.255.255.250", AddressClass::Unusable},
        {"broadcast", "255.255.255.255", AddressClass::Unusable},
        {"last before multicast", "223.255.255.255", AddressClass::Public},
        {"v6 global", "2a01:4f8::1", AddressClass::Public},
        {"v6 loopback", "::1", AddressClass::Loopback},
        {"v6 unspecified", "::", AddressClass::Unusable},
        {"v6 link-local", "fe80::1", AddressClass::LinkLocal},
        {"v6 unique local", "fd12:3456::1", AddressClass::Private},
        {"v6 documentation", "2001:db8::5", AddressClass::Unusable},
        {"v6 multicast", "ff02::1", AddressClass::Unusable},
        {"v6 mapped private", "::ffff:192.168.1.2", AddressClass::Private},
        {"v6 mapped public", "::ffff:80.1.2.3", AddressClass::Public},
    };
    for (const auto &[tag, address, expected] : rows)
        QTest::newRow(tag) << QString::fromLatin1(address) << expected;
    // An empty string makes a null QHostAddress, which is what the port mapper holds when no
    // outside address is known. It must count as unusable and not as public.
    QTest::newRow("no address") << QString() << AddressClass::Unusable;
}

void PortMappingTest::addressClasses()
{
    QFETCH(QString, address);
    QFETCH(AddressClass, expected);
    QCOMPARE(ClassifyAddress(QHostAddress(address)), expected);
}

void PortMappingTest::notes_data()
{
    using Outcome = PortMappingResult::Outcome;
    // The enumeration travels through the table as an int and is turned back in notes().
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QStringList>("ipv6");
    QTest::addColumn<QString>("note");
    QTest::newRow("forwarded") << int(Outcome::Forwarded) << "80.1.2.3" << QStringList()
                               << "Your router forwards port 6767: callers from the internet reach you at "
                                  "80.1.2.3, port 6767.";
    // Of the four addresses given, one may be named: fe80::1 is link-local, fd00::2 private and
    // ::1 loopback, which leaves 2a01:4f8::5. The note words it as a possibility, since no pinhole
    // result is set here.
    QTest::newRow("forwarded, global and link-local IPv6")
        << int(Outcome::Forwarded) << "80.1.2.3" << QStringList{"fe80::1", "2a01:4f8::5", "fd00::2", "::1"}
        << "Your router forwards port 6767: callers from the internet reach you at 80.1.2.3, port 6767. "
           "Over IPv6 callers may reach you at 2a01:4f8::5, port 6767, if your router lets them in.";
    QTest::newRow("shared") << int(Outcome::Unreachable) << "100.64.0.1" << QStringList()
                            << "Callers from the internet cannot reach this computer: your router's outside "
                               "address 100.64.0.1 is shared by your provider among many customers. Ask the "
                               "peer to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("second router") << int(Outcome::Unreachable) << "192.168.1.1" << QStringList()
                                   << "Callers from the internet cannot reach this computer: your router's "
                                      "outside address 192.168.1.1 is a private one: a second router stands "
                                      "in front of it. Ask the peer to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("link-local") << int(Outcome::Unreachable) << "169.254.1.1" << QStringList()
                                << "Callers from the internet cannot reach this computer: your router's "
                                   "outside address 169.254.1.1 is not one the internet reaches. Ask the peer "
                                   "to host instead, or turn on Settings > Reachable through Tor.";
    // The empty text becomes a null address. The note then cannot name an address, and gives both
    // possible causes instead of picking one.
    QTest::newRow("no outside address") << int(Outcome::Unreachable) << "" << QStringList()
                                        << "Callers from the internet cannot reach this computer: your router "
                                           "has no outside address of its own (your provider shares one among "
                                           "many customers, or a second router stands in front). Ask the peer "
                                           "to host instead, or turn on Settings > Reachable through Tor.";
    QTest::newRow("refused") << int(Outcome::Refused) << "" << QStringList()
                             << "Your router did not forward port 6767: callers from the internet may not "
                                "reach you. Forward it in the router's settings, or ask the peer to host.";
    QTest::newRow("lost") << int(Outcome::Lost) << "80.1.2.3" << QStringList()
                          << "Your router no longer forwards port 6767: callers from the internet may not "
                             "reach you. This program asks the router again from time to time; meanwhile, "
                             "the peer may host instead.";
    // The IPv6 sentence is added after any outcome, not just after success, because callers over
    // IPv6 do not depend on the IPv4 mapping.
    QTest::newRow("no answer, with IPv6")
        << int(Outcome::NoAnswer) << "" << QStringList{"2a01:4f8::5"}
        << "No router answered the request to forward port 6767: callers from outside your network may not "
           "reach you. Over IPv6 callers may reach you at 2a01:4f8::5, port 6767, if your router lets them in.";
}

void PortMappingTest::notes()
{
    QFETCH(int, outcome);
    QFETCH(QString, outside);
    QFETCH(QStringList, ipv6);
    QFETCH(QString, note);
    // The result is filled by hand, so these rows check the wording alone, without a port mapper
    // or a router. Whatever is not set keeps the default of a new PortMappingResult.
    PortMappingResult result;
    result.outcome = PortMappingResult::Outcome(outcome);
    result.port = 6767;
    result.outsideAddress = QHostAddress(outside);
    QList<QHostAddress> addresses;
    for (const QString &address : ipv6)
        addresses.append(QHostAddress(address));
    QCOMPARE(PortMappingNote(result, addresses), note);
}

void PortMappingTest::natPmpAnswers_data()
{
    using Request = NatPmpResponder::Request;
    using Script = NatPmpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("noteStart");
    // Mapping requests with lifetime 0 the router sees after stop().
    QTest::addColumn<bool>("removalAfterStop");
    // A request for any port but ours, or for our port from another outside port, is a fault.

    const auto agree = [](const Request &r) -> QList<QByteArray> {
        // Grants exactly the port and lifetime asked for. As a removal is the same request with
        // lifetime 0, it is thereby confirmed with lifetime 0 as well.
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    };
    // Varies the outside address and would grant any mapping, so when the note says that callers
    // cannot get in, that can only come from the address.
    const auto address = [](const char *outside) {
        return Script([outside](const Request &r) -> QList<QByteArray> {
            return {r.opcode == 0 ? NatPmpResponder::addressAnswer(QHostAddress(QLatin1String(outside)))
                                  : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
        });
    };
    // The reverse of the helper above: the address is good, and the row decides how the mapping
    // request is answered.
    const auto mapping = [](std::function<QByteArray(const Request &)> answer) {
        return Script([answer](const Request &r) -> QList<QByteArray> {
            return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress) : answer(r)};
        });
    };
    const QString forwards = QStringLiteral("Your router forwards port");
    const QString cannot = QStringLiteral("Callers from the internet cannot reach this computer");
    const QString refused = QStringLiteral("Your router did not forward port");
    const QString none = QStringLiteral("No router answered");

    QTest::newRow("agrees") << Script(agree) << 0 << forwards << true;
    QTest::newRow("agrees, answers within the deadline") << Script(agree) << 100 << forwards << true;
    // The first answer comes 600 ms after its request, and the protocol has 300 ms. No mapping was
    // asked for by then, so nothing has to be removed after stop() either.
    QTest::newRow("answers after the deadline") << Script(agree) << 600 << none << false;
    QTest::newRow("silent") << Script([](const Request &) { return QList<QByteArray>(); }) << 0 << none << false;
    QTest::newRow("private outside address") << address("192.168.0.1") << 0 << cannot << false;
    QTest::newRow("shared outside address") << address("100.64.7.8") << 0 << cannot << false;
    QTest::newRow("unspecified outside address") << address("0.0.0.0") << 0 << cannot << false;
    // Result code 3 is a network failure: the router spoke, but has no outside address. That gives
    // the note that callers cannot reach this computer, not the one that no router answered.
    QTest::newRow("no usable outside address (network failure)")
        << Script([](const Request &r) -> QList<QByteArray> {
               return {r.opcode == 0 ? NatPmpResponder::addressAnswer(QHostAddress(quint32(0)), 3)
                                     : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime, 3)};
           })
        << 0 << cannot << false;
    QTest::newRow("not authorized")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, 0, 0, 2); }) << 0
        << refused << false;
    // Callers are told the port the host listens on, so a mapping at the next port up would lead
    // them nowhere. It counts as a refusal.
    QTest::newRow("another outside port")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, r.port + 1, r.lifetime); })
        << 0 << refused << false;
    // Success with lifetime 0 is what the answer to a removal looks like. Taken as an answer to a
    // request for a mapping, it means that no mapping exists.
    QTest::newRow("zero lifetime")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, r.port, 0); }) << 0
        << refused << false;
    // An answer about another inside port belongs to some other request. It is passed over, and
    // since nothing better follows, the wait ends with no answer and not with a refusal.
    QTest::newRow("answers for another port")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port + 1, r.port + 1, 60); })
        << 0 << none << false;
    QTest::newRow("answers a UDP mapping")
        << mapping([](const Request &r) { return NatPmpResponder::mappingAnswer(r.port, r.port, 60, 0, 1); })
        << 0 << none << false;
    // One byte, four bytes and a thousand: too short to hold an opcode, too short for an answer,
    // and far too long for one.
    QTest::newRow("junk")
        << Script([](const Request &) { return QList<QByteArray>{QByteArray("\x00", 1), QByteArray("junk"),
                                                                   QByteArray(1000, '\xff')}; })
        << 0 << none << false;
    // Differs from a proper mapping answer in byte 0 alone, where NAT-PMP has version 0. The
    // script sends it for the address request too, so the attempt does not get past the first
    // question.
    QTest::newRow("another version")
        << Script([](const Request &r) {
               QByteArray answer = NatPmpResponder::mappingAnswer(r.port, r.port, 60);
               answer[0] = 2;
               return QList<QByteArray>{answer};
           })
        << 0 << none << false;
    // Each answer's length at, just past and far past the one the question asks for.
    const auto resized = [](qsizetype size, bool address) {
        // The flag tells which of the two answers is spoilt; the other is left whole, so the row
        // shows which length check refused it. leftJustified() with its last argument true pads
        // with zeros or cuts, as needed: 12 bytes become 11 or 13, and 16 become 15 or 17.
        return Script([size, address](const Request &r) -> QList<QByteArray> {
            QByteArray answer = r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime);
            if ((r.opcode == 0) == address)
                answer = answer.leftJustified(size, '\0', true);
            return {answer};
        });
    };
    // The proper length is 12 bytes, and a byte too many is refused like a byte too few. The
    // 4-byte row keeps version, opcode and result code in order, so only the length can give it
    // away.
    QTest::newRow("address answer cut to 4 bytes") << resized(4, true) << 0 << none << false;
    QTest::newRow("address answer a byte short") << resized(11, true) << 0 << none << false;
    QTest::newRow("address answer a byte long") << resized(13, true) << 0 << none << false;
    QTest::newRow("address answer 1100 bytes") << resized(1100, true) << 0 << none << false;
    // Here the address was answered well, so the mapping request has gone out. An answer of any
    // length but 16 must leave the outcome at no answer.
    QTest::newRow("mapping answer cut to 8 bytes") << resized(8, false) << 0 << none << false;
    QTest::newRow("mapping answer a byte short") << resized(15, false) << 0 << none << false;
    QTest::newRow("mapping answer a byte long") << resized(17, false) << 0 << none << false;
    // Each of these two rows sends a well-formed answer to the other question, so that opcode and
    // length have to be checked against the request that is open.
    QTest::newRow("address answered with a mapping answer")
        << Script([](const Request &r) { return QList<QByteArray>{NatPmpResponder::mappingAnswer(r.port, r.port, 60)}; })
        << 0 << none << false;
    QTest::newRow("mapping answered with an address answer")
        << Script([](const Request &) { return QList<QByteArray>{NatPmpResponder::addressAnswer(PublicAddress)}; })
        << 0 << none << false;
    // A datagram that does not fit must not end the wait: the right one behind it is still read
    // and used.
    QTest::newRow("junk, then the true answer")
        << Script([agree](const Request &r) { return QList<QByteArray>{QByteArray("junk")} + agree(r); }) << 0
        << forwards << true;
}

void PortMappingTest::natPmpAnswers()
{
    QFETCH(NatPmpResponder::Script, script);
    QFETCH(int, delay);
    QFETCH(QString, noteStart);
    QFETCH(bool, removalAfterStop);
    // Declared outside the block that holds the mapper, so it outlives it and still receives what
    // the mapper's end causes to be sent.
    NatPmpResponder router(script);
    router.delayMilliseconds = delay;
    constexpr quint16 Port = 40123;
    {
        PortMapper mapper;
        mapper.setRouterAccess(natPmpOnly(router.port()));
        // Without local addresses the note does not depend on the IPv6 addresses of the machine
        // that runs the test.
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(Port);
        CLOCK_COMPARE(notes.size(), 1);
        QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
        // Taken after the note, so any request beyond this count was caused by stop().
        const qsizetype seen = router.requests.size();
        mapper.stop();
        if (removalAfterStop) {
            CLOCK_VERIFY(router.requests.size() > seen);
            QCOMPARE(router.requests.last().lifetime, 0u);
            QCOMPARE(mapper.outsideAddress(), QHostAddress());
        }
        // Stopping is the user's own act and gives no note. The count also catches a second note
        // for the same attempt.
        QCOMPARE(notes.size(), 1);
    }
    // Whatever happened, only our port was ever asked for, and from the same outside port.
    for (const NatPmpResponder::Request &request : std::as_const(router.requests))
        QVERIFY(request.opcode == 0 || (request.opcode == 2 && request.port == Port));
    // A mapping that was made is gone when the mapper is.
    bool mapped = false;
    // Each mapping request overwrites the flag, so it ends up telling what the last one asked: a
    // mapping, or with lifetime 0 its removal.
    for (const NatPmpResponder::Request &request : std::as_const(router.requests)) {
        if (request.opcode == 2)
            mapped = request.lifetime > 0;
    }
    // Limited to the rows in which a mapping came about. Where the router refused or was silent,
    // the last request may well be one for a mapping, and there is nothing to take back.
    if (noteStart.startsWith(QLatin1String("Your router forwards")))
        QVERIFY(!mapped);
}

void PortMappingTest::forgedNatPmpAnswers_data()
{
    // Anyone at home can send NAT-PMP answers "from" the gateway: they carry nothing that ties them
    // to our request. The gateway's UPnP device, whose answers come on a connection of our own,
    // confirms what they say and is believed over them. Its outside address is 1.2.3.4.
    using Request = NatPmpResponder::Request;
    using Script = NatPmpResponder::Script;
    QTest::addColumn<Script>("natPmp");
    // Whether NAT-PMP's mapping is the router's own (it has NAT-PMP, and UPnP shows its mapping).
    QTest::addColumn<bool>("genuine");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("actions");
    // The result code goes into the address answer and the mapping answer alike, so a forged
    // failure is consistent with itself.
    const auto answering = [](const char *outside, quint16 code = 0) {
        return Script([outside, code](const Request &r) -> QList<QByteArray> {
            return {r.opcode == 0 ? NatPmpResponder::addressAnswer(QHostAddress(QLatin1String(outside)), code)
                                  : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime, code)};
        });
    };
    const QString forwards = QStringLiteral("Your router forwards port 40128: callers from the internet reach you at "
                                            "1.2.3.4, port 40128.");
    // NAT-PMP claims a mapping, so UPnP is first asked whether its table shows it. It does not,
    // and the port mapper then gets address and mapping from UPnP itself, and removes that mapping
    // at stop.
    const QStringList byUpnp{"GetSpecificPortMappingEntry", "GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("forged mapping at another address") << answering("6.6.6.6") << false << forwards << byUpnp;
    QTest::newRow("forged mapping at the router's own address") << answering("1.2.3.4") << false << forwards << byUpnp;
    // Here NAT-PMP claims no mapping, so there is nothing to look up in UPnP's table and the list
    // starts with the address query.
    QTest::newRow("forged: no outside address of its own (code 3)")
        << answering("0.0.0.0", 3) << false << forwards
        << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("forged private outside address")
        << answering("192.168.0.1") << false << forwards
        << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("forged refusal (code 2)")
        << Script([](const Request &r) -> QList<QByteArray> {
               return {r.opcode == 0 ? NatPmpResponder::addressAnswer(QHostAddress(QStringLiteral("1.2.3.4")))
                                     : NatPmpResponder::mappingAnswer(r.port, 0, 0, 2)};
           })
        << false << forwards << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    // The router's own NAT-PMP: confirmed, and nothing asked of UPnP but that.
    QTest::newRow("the router's own mapping") << answering("1.2.3.4") << true << forwards
                                              << QStringList{"GetSpecificPortMappingEntry"};
}

void PortMappingTest::forgedNatPmpAnswers()
{
    QFETCH(NatPmpResponder::Script, natPmp);
    QFETCH(bool, genuine);
    QFETCH(QString, note);
    QFETCH(QStringList, actions);
    // Two servers that play either one router with both protocols or, when not genuine, an
    // impostor beside the real router. They know nothing of each other unless `holds` links them.
    NatPmpResponder natPmpSide(natPmp);
    UpnpResponder router([](const QString &action) {
        return action == QLatin1String("GetExternalIPAddress") ? UpnpResponder::externalAddress("1.2.3.4")
                                                               : agreeingGateway(action);
    });
    if (genuine) {
        // Replaces the default table, which knows just what AddPortMapping made. With this, UPnP
        // shows the port once NAT-PMP has been asked for it, as a router with a common table does.
        // The lambda refers to natPmpSide, which is declared first and therefore outlives the
        // router.
        router.holds = [&natPmpSide](quint16 port) {
            for (const NatPmpResponder::Request &request : std::as_const(natPmpSide.requests)) {
                if (request.opcode == 2 && request.port == port)
                    return request.lifetime > 0;
            }
            return false;
        };
    }
    // Starts from UPnP alone and switches NAT-PMP on beside it, so both protocols are available in
    // one attempt.
    RouterAccess access = upnpOnly(router.rootDescription());
    access.natPmp = true;
    access.natPmpPort = natPmpSide.port();
    access.natPmpDeadline = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40128);
    CLOCK_COMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).at(0).toString(), note);
    QCOMPARE(mapper.outsideAddress(), QHostAddress(QStringLiteral("1.2.3.4")));
    mapper.stop();
    // The exact list shows which way was taken. In the genuine row UPnP was asked one question,
    // and the removal that is checked next goes by NAT-PMP.
    CLOCK_COMPARE(router.actions, actions);
    if (genuine) {
        // Removed by the way it was made.
        CLOCK_VERIFY(natPmpSide.requests.last().opcode == 2 && natPmpSide.requests.last().lifetime == 0);
    }
    QCOMPARE(notes.size(), 1);
}

void PortMappingTest::aMappingThatComesAfterTheDeadlineIsRemoved()
{
    // The window gives up while the worker still waits for the router: the mapping that the
    // router makes afterwards must not stay behind.
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("GetExternalIPAddress"))
            return UpnpResponder::externalAddress("80.1.2.3");
        return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPConnection:1\"/>");
    });
    // The mapping is answered 600 ms late, and the attempt may take 300 ms. On the clock the note
    // comes at about 300, while the router has the mapping already; its agreement arrives later
    // and has to lead to the removal.
    router.delays.insert(QStringLiteral("AddPortMapping"), 600);
    RouterAccess access = upnpOnly(router.rootDescription());
    access.answerDeadline = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40124);
    CLOCK_COMPARE(notes.size(), 1);
    QVERIFY(notes.at(0).at(0).toString().startsWith(QLatin1String("No router answered")));
    // The removal comes without a call to stop(): the mapper is still alive, but the attempt it
    // belonged to is over, and the worker cleans up by itself.
    CLOCK_COMPARE(router.actions,
                 (QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}));
    QCOMPARE(notes.size(), 1);
    // The late agreement must not turn the given-up attempt into a success.
    QVERIFY(!mapper.forwarding());
}

void PortMappingTest::upnpAnswers_data()
{
    using Script = UpnpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("noteStart");
    QTest::addColumn<QStringList>("actions");

    // The outside address is the one thing that varies; all other actions are agreed to. Rows that
    // end after the address query thus end because of that address.
    const auto agreeWith = [](const QByteArray &outside) {
        return Script([outside](const QString &action) {
            if (action == QLatin1String("GetExternalIPAddress"))
                return UpnpResponder::externalAddress(outside);
            return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                       "WANIPConnection:1\"/>");
        });
    };
    const QByteArray description = UpnpResponder::Description;
    // The third action follows from stop() in the test body, not from the attempt. The other rows
    // list no DeletePortMapping unless a mapping was made.
    QTest::newRow("agrees") << agreeWith("80.1.2.3") << description
                            << "Your router forwards port 40125: callers from the internet reach you at 80.1.2.3"
                            << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("private outside address")
        << agreeWith("10.1.1.1") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("shared outside address")
        << agreeWith("100.100.1.1") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    // An empty element is a proper answer from a router without an outside address, and so is
    // treated like an unusable address, not like silence.
    QTest::newRow("empty outside address")
        << agreeWith("") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    // Five numbers do not parse as an address. It ends like the empty one, with no mapping asked
    // for.
    QTest::newRow("outside address is no address")
        << agreeWith("1.2.3.4.5") << description << "Callers from the internet cannot reach this computer"
        << QStringList{"GetExternalIPAddress"};
    // Error 718 says that the port is already mapped for someone else. Since the mapping was not
    // made, no removal may follow: it would take away the other computer's.
    QTest::newRow("mapping taken by another computer")
        << Script([](const QString &action) {
               return action == QLatin1String("GetExternalIPAddress") ? UpnpResponder::externalAddress("80.1.2.3")
                                                                      : UpnpResponder::fault(718);
           })
        << description << "Your router did not forward port 40125"
        << QStringList{"GetExternalIPAddress", "AddPortMapping"};
    // The router was found and spoke, so the note says refused and not that no router answered.
    // Without an address the attempt stops before the mapping.
    QTest::newRow("refuses to name its address")
        << Script([](const QString &) { return UpnpResponder::fault(501); }) << description
        << "Your router did not forward port 40125" << QStringList{"GetExternalIPAddress"};
    // A description that cannot be parsed gives no control address, so the list of actions is
    // empty and the device counts as not found.
    QTest::newRow("junk description")
        << agreeWith("80.1.2.3") << QByteArray("<<<\x01\x02 not a description") << "No router answered"
        << QStringList();
    // Pads the body with spaces and has http() count it again, so header and length agree and the
    // size of the body is all that differs. Other actions are answered in the normal way.
    const auto addressAnswerOf = [](qsizetype bodySize) {
        return Script([bodySize](const QString &action) {
            if (action != QLatin1String("GetExternalIPAddress"))
                return agreeingGateway(action);
            QByteArray answer = UpnpResponder::externalAddress("80.1.2.3");
            const qsizetype bodyStart = answer.indexOf("\r\n\r\n") + 4;
            const QByteArray body = answer.mid(bodyStart);
            return UpnpResponder::http("200 OK", body + QByteArray(bodySize - body.size(), ' '));
        });
    };
    // The bound of 16384 bytes still passes, and one more does not. The 10 MiB row shows that far
    // beyond the bound the outcome is the same.
    QTest::newRow("address answer of 16 KiB")
        << addressAnswerOf(16 * 1024) << description << "Your router forwards port 40125"
        << QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
    QTest::newRow("address answer a byte past 16 KiB")
        << addressAnswerOf(16 * 1024 + 1) << description << "Your router did not forward port 40125"
        << QStringList{"GetExternalIPAddress"};
    QTest::newRow("address answer of 10 MiB")
        << addressAnswerOf(10 * 1024 * 1024) << description << "Your router did not forward port 40125"
        << QStringList{"GetExternalIPAddress"};
    // The length is given because the text begins with a zero byte. Measured as a C string it
    // would be empty, and an empty answer means silence to the responder instead of junk.
    QTest::newRow("junk answers")
        << Script([](const QString &) { return QByteArray("\x00\xff junk\r\n\r\n", 12); }) << description
        << "Your router did not forward port 40125" << QStringList{"GetExternalIPAddress"};
}

void PortMappingTest::upnpAnswers()
{
    QFETCH(UpnpResponder::Script, script);
    QFETCH(QByteArray, description);
    QFETCH(QString, noteStart);
    QFETCH(QStringList, actions);
    UpnpResponder router(script, description);
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpOnly(router.rootDescription()));
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(40125);
        CLOCK_COMPARE(notes.size(), 1);
        QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
        mapper.stop();
        // The wait lets the removal arrive after stop(). Comparing the full list also finds any
        // action that should not have been asked.
        CLOCK_COMPARE(router.actions, actions);
        QCOMPARE(notes.size(), 1);
    }
    // Checked again after the mapper is destroyed: its end must not repeat a removal that stop()
    // has already caused.
    QCOMPARE(router.actions, actions);
}

void PortMappingTest::aRouterThatHoldsTheWorkerDoesNotHoldTheExit()
{
    // The router answers the mapping only after the mapper has stopped waiting for its worker at
    // exit: the mapper goes at its deadline, and the worker, left to finish alone, still removes
    // what the router made.
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("GetExternalIPAddress"))
            return UpnpResponder::externalAddress("80.1.2.3");
        return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPConnection:1\"/>");
    });
    // Half a second more than the 3000 ms that upnpOnly() gives the whole attempt, so the mapper's
    // end cannot wait for this answer.
    router.delays.insert(QStringLiteral("AddPortMapping"), 3500);
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpOnly(router.rootDescription()));
        mapper.forward(40127);
        // Leaves the block just when the request has arrived. The destructor then meets a worker
        // in the middle of its wait; earlier there would be nothing to remove.
        CLOCK_VERIFY(router.actions.contains(QLatin1String("AddPortMapping")));
    }
    // The mapper is gone, but the worker still reports its waits to the clock, so runUntil()
    // carries on until the answer has come and the removal has been sent.
    CLOCK_COMPARE(router.actions, (QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}));
}

void PortMappingTest::leaseIsRenewedWhileHosting()
{
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    RouterAccess access = natPmpOnly(router.port());
    // A lease of one second puts the renewals 500 ms apart on the clock, so several fit in a short
    // run.
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.forward(40126);
    // The address, the mapping, then a renewal each half lease: the address again (has the
    // router restarted, or changed it?) and the mapping.
    CLOCK_VERIFY(router.requests.size() >= 6);
    // Six requests are three rounds of two. Even places hold the address query, odd places the
    // mapping, which shows that each renewal asks for the address first. The lifetime is the full
    // lease again, not what is left of it.
    for (qsizetype i = 0; i < router.requests.size(); ++i) {
        QCOMPARE(router.requests.at(i).opcode, i % 2 == 0 ? 0 : 2);
        if (i % 2 == 1) {
            QCOMPARE(router.requests.at(i).port, quint16(40126));
            QCOMPARE(router.requests.at(i).lifetime, 1u);
        }
    }
    mapper.stop();
    CLOCK_COMPARE(router.requests.last().lifetime, 0u);
}

void PortMappingTest::upnpLeaseIsRenewedWhileHosting()
{
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("GetExternalIPAddress"))
            return UpnpResponder::externalAddress("80.1.2.3");
        return UpnpResponder::soap("<u:" + action.toLatin1() + "Response xmlns:u=\"urn:schemas-upnp-org:service:"
                                   "WANIPConnection:1\"/>");
    });
    RouterAccess access = upnpOnly(router.rootDescription());
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.forward(40128);
    // The mapping, then a renewal each half lease, with the same device found once.
    CLOCK_VERIFY(router.actions.count(QStringLiteral("AddPortMapping")) >= 3);
    // The control address found for the first mapping serves the renewals too. A second fetch
    // would mean that the device is looked for anew each half lease.
    QCOMPARE(router.descriptionsServed, 1);
    mapper.stop();
    CLOCK_COMPARE(router.actions.last(), QStringLiteral("DeletePortMapping"));
}

void PortMappingTest::gatewayUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the gateway") << "http://192.168.1.1:5000/rootDesc.xml" << true;
    // The port is free to choose: routers serve their description on ports of their own, so the
    // address alone decides.
    QTest::newRow("the gateway, port 80") << "http://192.168.1.1/ctl" << true;
    QTest::newRow("the gateway, another port") << "http://192.168.1.1:49152/ctl?x=1" << true;
    QTest::newRow("this computer") << "http://127.0.0.1:5000/rootDesc.xml" << false;
    QTest::newRow("another computer at home") << "http://192.168.1.2:5000/rootDesc.xml" << false;
    QTest::newRow("an address outside") << "http://80.1.2.3:5000/rootDesc.xml" << false;
    QTest::newRow("a name") << "http://router.lan:5000/rootDesc.xml" << false;
    // Here the gateway's address is just the beginning of a longer name, which a check by text
    // prefix would let through.
    QTest::newRow("a name starting with the address") << "http://192.168.1.1.example.net/" << false;
    // Other spellings of the gateway's own address still reach only the gateway.
    QTest::newRow("the gateway as one number") << "http://3232235777/" << true;
    QTest::newRow("the gateway shortened") << "http://192.168.257/" << true;
    QTest::newRow("a neighbour as one number") << "http://3232235778/" << false;
    // The host is the gateway, yet a user name makes the address unfit. Refusing the form as a
    // whole leaves no doubt about which part is the host.
    QTest::newRow("a user name") << "http://printer@192.168.1.1/" << false;
    QTest::newRow("https") << "https://192.168.1.1/" << false;
    QTest::newRow("another scheme") << "file://192.168.1.1/etc/passwd" << false;
    QTest::newRow("IPv6") << "http://[fe80::1]:5000/" << false;
    QTest::newRow("empty") << "" << false;
}

void PortMappingTest::gatewayUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    // StrictMode keeps QUrl from repairing a malformed address into something that would then be
    // judged in place of what was given.
    QCOMPARE(IsGatewayUrl(QUrl(url, QUrl::StrictMode), QHostAddress(QStringLiteral("192.168.1.1"))), accepted);
}

void PortMappingTest::onlyTheGatewayIsAsked_data()
{
    // The gateway is 127.0.0.2; 127.0.0.1 stands for this computer's own services and 127.0.0.3
    // for another computer at home (a neighbour, a printer). Only the gateway's server may be
    // asked anything; the neighbour's says the outside address is 6.6.6.6.
    QTest::addColumn<QStringList>("answers"); // "from>server": who answers the search, naming whose description
    // Three rows hold a word such as own-control instead of XML. The real description needs the
    // ports of servers that do not exist yet, so the test body puts it in.
    QTest::addColumn<QByteArray>("gatewayDescription");
    QTest::addColumn<QString>("noteStart");
    const QString forwards = QStringLiteral("Your router forwards port 40130: callers from the internet reach you at 80.1.2.3");
    const QString none = QStringLiteral("No router answered");
    const QByteArray standard = UpnpResponder::Description;
    QTest::newRow("the gateway alone") << QStringList{"gateway>gateway"} << standard << forwards;
    QTest::newRow("a neighbour before the gateway")
        << QStringList{"neighbour>neighbour", "gateway>gateway"} << standard << forwards;
    QTest::newRow("a neighbour after the gateway")
        << QStringList{"gateway>gateway", "neighbour>neighbour"} << standard << forwards;
    QTest::newRow("only a neighbour") << QStringList{"neighbour>neighbour"} << standard << none;
    // The address named is right, but the wrong computer sent the reply. With the rows below it
    // shows that sender and address are checked separately: each must be the gateway.
    QTest::newRow("a neighbour naming the gateway's description")
        << QStringList{"neighbour>gateway"} << standard << none;
    QTest::newRow("the gateway naming this computer") << QStringList{"gateway>own"} << standard << none;
    QTest::newRow("the gateway naming a neighbour") << QStringList{"gateway>neighbour"} << standard << none;
    QTest::newRow("the gateway naming an address outside") << QStringList{"gateway>outside"} << standard << none;
    QTest::newRow("control address on this computer")
        << QStringList{"gateway>gateway"} << QByteArray("own-control") << none;
    QTest::newRow("control address on a neighbour")
        << QStringList{"gateway>gateway"} << QByteArray("neighbour-control") << none;
    // The control address itself is relative and looks harmless; resolved against the URLBase, it
    // lands on the neighbour. The check therefore has to be made on the resolved address.
    QTest::newRow("URLBase on a neighbour")
        << QStringList{"gateway>gateway"} << QByteArray("neighbour-base") << none;
    QTest::newRow("control address outside")
        << QStringList{"gateway>gateway"} << describedWith("http://80.1.2.3:5000/ctl/IPConn") << none;
    // A neighbour answers "from" the gateway's address first, naming another port and path of it:
    // that fetch fails, and the gateway's own answer is taken.
    QTest::newRow("a forged answer naming another port of the gateway, then the gateway")
        << QStringList{"gateway>gateway-elsewhere", "gateway>gateway"} << standard << forwards;
    QTest::newRow("the gateway, then a forged answer naming another port of it")
        << QStringList{"gateway>gateway", "gateway>gateway-elsewhere"} << standard << forwards;
    // Without a true reply after it, the failed fetch leaves no device, so the attempt ends
    // without an answer.
    QTest::newRow("only a forged answer naming another port of the gateway")
        << QStringList{"gateway>gateway-elsewhere"} << standard << none;
}

void PortMappingTest::onlyTheGatewayIsAsked()
{
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, gatewayDescription);
    QFETCH(QString, noteStart);
    const QHostAddress gatewayAddress(QStringLiteral("127.0.0.2"));
    const QHostAddress neighbourAddress(QStringLiteral("127.0.0.3"));
    UpnpResponder own(agreeingGateway);
    // Agrees to everything, so had it been asked, the note would name 6.6.6.6. The failure would
    // be plain to see in the note as well as in the connection count.
    UpnpResponder neighbour([](const QString &action) {
        return action == QLatin1String("GetExternalIPAddress") ? UpnpResponder::externalAddress("6.6.6.6")
                                                               : agreeingGateway(action);
    }, UpnpResponder::Description, neighbourAddress);
    // The words from the table become real descriptions now that `own` and `neighbour` have their
    // ports. The gateway is created after this, because it takes its description when it is
    // constructed.
    if (gatewayDescription == "own-control")
        gatewayDescription = describedWith(own.controlUrl().toLatin1());
    else if (gatewayDescription == "neighbour-control")
        gatewayDescription = describedWith(neighbour.controlUrl().toLatin1());
    else if (gatewayDescription == "neighbour-base")
        gatewayDescription = describedWith("/ctl/IPConn", QUrl(neighbour.rootDescription()).resolved(QUrl("/")).toEncoded());
    UpnpResponder gateway(agreeingGateway, gatewayDescription, gatewayAddress);
    // Makes sure that both servers really got their own loopback address. If binding had failed,
    // the zero connection counts at the end would prove nothing.
    QVERIFY(gateway.rootDescription().startsWith(QLatin1String("http://127.0.0.2:")));
    QVERIFY(neighbour.rootDescription().startsWith(QLatin1String("http://127.0.0.3:")));
    SsdpResponder group;
    // The part before '>' picks the sending address, the part after it the description named. For
    // gateway-elsewhere the port is one where nobody listens, so the connection is refused; a
    // server word not listed gives the outside address.
    for (const QString &answer : std::as_const(answers)) {
        const QString from = answer.section(QLatin1Char('>'), 0, 0);
        const QString server = answer.section(QLatin1Char('>'), 1, 1);
        const QString location = server == QLatin1String("gateway")     ? gateway.rootDescription()
                                 : server == QLatin1String("neighbour") ? neighbour.rootDescription()
                                 : server == QLatin1String("own")       ? own.rootDescription()
                                 : server == QLatin1String("gateway-elsewhere")
                                     ? QStringLiteral("http://127.0.0.2:%1/forged/path.xml").arg(closedTcpPort(gatewayAddress))
                                     : QStringLiteral("http://80.1.2.3:5000/rootDesc.xml");
        group.answers.append({from == QLatin1String("gateway") ? gatewayAddress : neighbourAddress, location});
    }
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpBySearch(group.port(), gatewayAddress));
        mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(40130);
        CLOCK_COMPARE(notes.size(), 1);
        QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
        // Checked apart from the note: after a failed attempt the mapper must hold no outside
        // address, not one from a server it refused.
        QCOMPARE(mapper.outsideAddress(), noteStart.startsWith(QLatin1String("Your router"))
                                              ? QHostAddress(QStringLiteral("80.1.2.3")) : QHostAddress());
        mapper.stop();
        if (noteStart.startsWith(QLatin1String("Your router")))
            CLOCK_COMPARE(gateway.actions.last(), QStringLiteral("DeletePortMapping"));
    }
    // Proves that the replies could have been read at all. Without a search, the zero counts below
    // would hold for the wrong reason.
    QVERIFY(group.searches >= 1);
    // Not a single connection was opened, which is stricter than finding no request: the refusal
    // has to come before connecting.
    QCOMPARE(own.connections, 0);
    QCOMPARE(neighbour.connections, 0);
}

void PortMappingTest::descriptionSizeIsBounded_data()
{
    using Server = UpnpResponder::DescriptionServer;
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("noteStart");
    const QString forwards = QStringLiteral("Your router forwards port 40131");
    const QString none = QStringLiteral("No router answered");
    // Sends the whole answer in one go and then closes. The close also serves the rows without a
    // length, where the end of the connection is the end of the body.
    const auto whole = [](const QByteArray &answer) {
        return Server([answer](QTcpSocket *socket, int) {
            socket->write(answer);
            socket->flush();
            socket->disconnectFromHost();
        });
    };
    // Sent as long as the other side reads: the header, then white space in 64 KiB pieces.
    const auto endless = [](const QByteArray &header) {
        // Each time data has gone out, more is added, but just while less than 64 KiB wait to be
        // sent. The flow thus stops when the reader stops reading or closes, and the test's own
        // memory stays bounded.
        return Server([header](QTcpSocket *socket, int) {
            socket->write(header + UpnpResponder::Description);
            socket->flush();
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() < 64 * 1024 && socket->state() == QAbstractSocket::ConnectedState) {
                    socket->write(QByteArray(64 * 1024, ' '));
                    socket->flush();
                }
            });
        });
    };
    const auto chunked = [](const QByteArray &body) {
        QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Cuts the body into chunks of 4000 bytes, each led by its size in hexadecimal; 4000 is
        // written fa0. For 65536 bytes that makes 16 full chunks and one of 1536, written 600, and
        // the chunk of size 0 ends the body.
        for (qsizetype at = 0; at < body.size(); at += 4000) {
            const QByteArray chunk = body.mid(at, 4000);
            answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        return answer + "0\r\n\r\n";
    };
    const qsizetype limit = 64 * 1024;
    // The bound is on the description itself, since describedIn() counts the body without the
    // header. The same pair, 65536 and one more, returns for each way of marking the end of a
    // body.
    QTest::newRow("64 KiB") << whole(UpnpResponder::http("200 OK", describedIn(limit))) << forwards;
    QTest::newRow("a byte past 64 KiB") << whole(UpnpResponder::http("200 OK", describedIn(limit + 1))) << none;
    QTest::newRow("64 KiB, no length, closed")
        << whole("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + describedIn(limit)) << forwards;
    QTest::newRow("a byte past 64 KiB, no length, closed")
        << whole("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + describedIn(limit + 1)) << none;
    QTest::newRow("64 KiB in chunks") << whole(chunked(describedIn(limit))) << forwards;
    QTest::newRow("a byte past 64 KiB in chunks") << whole(chunked(describedIn(limit + 1))) << none;
    // The header promises 314572800 bytes and the server goes on sending. The attempt has to end
    // by refusing the size, not by reading to the end.
    QTest::newRow("300 MB announced")
        << endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 314572800\r\n\r\n") << none;
    QTest::newRow("endless, no length") << endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n") << none;
    // The header field never ends, as the blank line that would close the header does not come. A
    // bound that applied to the body alone would not stop this one.
    QTest::newRow("endless header") << endless("HTTP/1.1 200 OK\r\nX-Padding: ") << none;
}

void PortMappingTest::descriptionSizeIsBounded()
{
    QFETCH(UpnpResponder::DescriptionServer, server);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    router.descriptionServer = server;
    PortMapper mapper;
    mapper.setRouterAccess(upnpOnly(router.rootDescription()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40131);
    CLOCK_COMPARE(notes.size(), 1);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
    // A description that was refused for its size must not be used in part: although the service
    // stands at its very beginning, no action may have been asked.
    if (noteStart.startsWith(QLatin1String("No router")))
        QCOMPARE(router.actions, QStringList());
}

void PortMappingTest::natPmpAnswersFromElsewhereAreIgnored()
{
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    // The answers themselves are right in every byte. Only the port they come from differs from
    // the one asked, so the source must be the reason why they are ignored.
    router.answerFromElsewhere = true;
    PortMapper mapper;
    mapper.setRouterAccess(natPmpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40134);
    CLOCK_COMPARE(notes.size(), 1);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(QLatin1String("No router answered")),
             qPrintable(notes.at(0).at(0).toString()));
    QCOMPARE(mapper.outsideAddress(), QHostAddress());
}

void PortMappingTest::natPmpResendsFollowTheSchedule_data()
{
    using Script = NatPmpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::newRow("silent") << Script([](const NatPmpResponder::Request &) { return QList<QByteArray>(); });
    QTest::newRow("answers every request with another question's answer")
        << Script([](const NatPmpResponder::Request &r) { return QList<QByteArray>{NatPmpResponder::mappingAnswer(r.port, r.port, 60)}; });
    // Ten datagrams for each request: if an unfit datagram caused a new request, the number of
    // requests would grow tenfold with each round.
    QTest::newRow("answers every request with ten bad datagrams")
        << Script([](const NatPmpResponder::Request &) { return QList<QByteArray>(10, QByteArray(4, '\x80')); });
}

void PortMappingTest::natPmpResendsFollowTheSchedule()
{
    // Within one second the address request goes out at 0, 250 and 750 ms: three times, never a
    // storm of resends driven by what arrives.
    QFETCH(NatPmpResponder::Script, script);
    NatPmpResponder router(script);
    RouterAccess access = natPmpOnly(router.port());
    // Long enough for the sends at 0, 250 and 750 ms. The fourth, after another doubling of the
    // pause, would lie past the deadline.
    access.natPmpDeadline = std::chrono::milliseconds(1000);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40135);
    CLOCK_COMPARE(notes.size(), 1);
    // The upper bound is what guards against a storm. Two are accepted as well, so the test does
    // not hang on whether the last send falls just before the end.
    QVERIFY2(router.requests.size() >= 2 && router.requests.size() <= 3, qPrintable(QString::number(router.requests.size())));
    // The address was not answered in a usable way, so no mapping may have been asked for.
    for (const NatPmpResponder::Request &request : std::as_const(router.requests))
        QCOMPARE(request.opcode, 0);
}

void PortMappingTest::renewalFollowsTheGrantedLease()
{
    // Asked for 300 s, the router grants 2 s: renewed at 1 s, not at 150 s.
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        // The removal is confirmed with 0, as a router would; any other request is granted 2
        // seconds whatever it asked for.
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime == 0 ? 0 : 2)};
    });
    PortMapper mapper;
    mapper.setRouterAccess(natPmpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40136);
    CLOCK_COMPARE(notes.size(), 1);
    // One address query and one mapping request led to the note, and no resend, as the answers
    // came at once. The indexes used below rest on this.
    QCOMPARE(router.requests.size(), 2);
    QCOMPARE(router.requests.at(1).lifetime, 300u);
    CLOCK_VERIFY(router.requests.size() >= 6);
    // Places 2 and 3 are the first renewal. The request still asks for the full 300 s: the grant
    // decides when to renew, not what to ask for.
    QCOMPARE(router.requests.at(3).opcode, 2);
    QCOMPARE(router.requests.at(3).lifetime, 300u);
    // Renewed as granted, nothing changed: no new note.
    QCOMPARE(notes.size(), 1);
    QVERIFY(mapper.forwarding());
}

void PortMappingTest::renewalThatFindsThePortGoneSaysSo_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("NAT-PMP router restarted, another computer has the port") << "taken";
    QTest::newRow("NAT-PMP renewal refused") << "refused";
    QTest::newRow("UPnP conflict") << "conflict";
}

void PortMappingTest::renewalThatFindsThePortGoneSaysSo()
{
    QFETCH(QString, way);
    constexpr quint16 Port = 40137;
    // Phase 0: agrees; 1: the port is gone; 2: agrees again.
    int phase = 0;
    // Rises by one with each answer while the router runs normally. It starts well above 3, the
    // value sent after the restart, so that the fall is plain.
    quint32 epoch = 5000;
    // Captures phase and epoch by reference, so the test body switches the router's behaviour
    // while the mapper is at work. Removals, with lifetime 0, are agreed to in each phase.
    NatPmpResponder natPmp([&phase, &epoch, way](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        QByteArray answer;
        if (r.opcode == 0) {
            answer = NatPmpResponder::addressAnswer(PublicAddress);
        } else if (phase == 1 && r.lifetime > 0) {
            answer = way == QLatin1String("taken") ? NatPmpResponder::mappingAnswer(r.port, r.port + 1, r.lifetime)
                                                   : NatPmpResponder::mappingAnswer(r.port, 0, 0, 2);
        } else {
            answer = NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime);
        }
        // The restart: the epoch starts again from 0.
        qToBigEndian<quint32>(phase == 1 && way == QLatin1String("taken") ? 3 : epoch++, answer.data() + 4);
        return {answer};
    });
    UpnpResponder upnp([&phase](const QString &action) {
        if (phase == 1 && action == QLatin1String("AddPortMapping"))
            return UpnpResponder::fault(718);
        return agreeingGateway(action);
    });
    RouterAccess access = way == QLatin1String("conflict") ? upnpOnly(upnp.rootDescription()) : natPmpOnly(natPmp.port());
    // A lease of 2 s brings a renewal after 1 s, and after a loss the next try follows 500 ms
    // later. Both lie far within the two minutes that the macros allow.
    access.leaseSeconds = 2;
    access.retryInterval = std::chrono::milliseconds(500);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(Port);
    CLOCK_COMPARE(notes.size(), 1);
    QVERIFY(notes.at(0).at(0).toString().startsWith(QLatin1String("Your router forwards port 40137")));
    // Changed only after the first note, so the loss is met by a renewal and not by the first
    // attempt.
    phase = 1;
    CLOCK_COMPARE(notes.size(), 2);
    // The full text is compared, because the wording must tell a lost mapping from one that was
    // refused at the start: here the program goes on asking.
    QCOMPARE(notes.at(1).at(0).toString(),
             QStringLiteral("Your router no longer forwards port 40137: callers from the internet may not reach you. "
                            "This program asks the router again from time to time; meanwhile, the peer may host instead."));
    QVERIFY(!mapper.forwarding());
    if (way == QLatin1String("taken")) {
        // The mapping from another outside port is not kept.
        CLOCK_COMPARE(natPmp.requests.last().lifetime, 0u);
    }
    // Asked again later; when the router agrees again, the note says so.
    phase = 2;
    CLOCK_COMPARE(notes.size(), 3);
    QVERIFY(notes.at(2).at(0).toString().startsWith(QLatin1String("Your router forwards port 40137")));
    QVERIFY(mapper.forwarding());
}

void PortMappingTest::aMappingInFlightAtStopIsRemoved_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("destroy");
    QTest::newRow("NAT-PMP, Disconnect") << "NAT-PMP" << false;
    QTest::newRow("NAT-PMP, exit") << "NAT-PMP" << true;
    QTest::newRow("UPnP, Disconnect") << "UPnP" << false;
    QTest::newRow("UPnP, exit") << "UPnP" << true;
}

void PortMappingTest::aMappingInFlightAtStopIsRemoved()
{
    // The mapping request has reached the router; its answer is on the way when the host stops.
    QFETCH(QString, protocol);
    QFETCH(bool, destroy);
    constexpr quint16 Port = 40138;
    NatPmpResponder natPmp([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    UpnpResponder upnp(agreeingGateway);
    // UPnP's answer is held back for this one action; NAT-PMP's answers are all held back further
    // down. In both cases the request is recorded at the router while the mapper still waits.
    upnp.delays.insert(QStringLiteral("AddPortMapping"), 300);
    RouterAccess access = protocol == QLatin1String("UPnP") ? upnpOnly(upnp.rootDescription()) : natPmpOnly(natPmp.port());
    // Two answers of 200 ms each must fit, one for the address and one for the mapping, for which
    // the 300 ms from natPmpOnly() could be too short.
    access.natPmpDeadline = std::chrono::milliseconds(1000);
    // Every NAT-PMP answer goes out 200 ms after its request.
    natPmp.delayMilliseconds = 200;
    // On the heap, so that the test can choose the moment of destruction and the checks can follow
    // it.
    auto mapper = std::make_unique<PortMapper>();
    mapper->setRouterAccess(access);
    mapper->forward(Port);
    if (protocol == QLatin1String("UPnP")) {
        CLOCK_VERIFY(upnp.actions.contains(QStringLiteral("AddPortMapping")));
    } else {
        // The last request being a mapping means that the address has been answered and the
        // mapping has not: the very gap this test is about.
        CLOCK_VERIFY(!natPmp.requests.isEmpty() && natPmp.requests.last().opcode == 2);
    }
    if (destroy)
        mapper.reset();
    else
        mapper->stop();
    if (protocol == QLatin1String("UPnP")) {
        CLOCK_COMPARE(upnp.actions, (QStringList{"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}));
    } else {
        // stop() was called without knowing whether the mapping exists. It has to be taken back
        // all the same, for the same port.
        CLOCK_VERIFY(natPmp.requests.last().opcode == 2 && natPmp.requests.last().lifetime == 0);
        QCOMPARE(natPmp.requests.last().port, Port);
    }
}

void PortMappingTest::removalsAreBounded_data()
{
    // The router stays silent to every removal. The IPv4 mapping goes first; removals that need no
    // answer (NAT-PMP's, PCP's) go without waiting; UPnP's wait within removalDeadline (1500 ms) in
    // all, so exit and a Listen right after Disconnect are not held behind them.
    QTest::addColumn<bool>("upnp");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<qint64>("longest"); // of the removal, on the clock
    // For UPnP the removal may take up to 1500 ms of clock time. For the other pair the limit is
    // 0: sending a datagram and not waiting for it must not move the clock at all.
    QTest::newRow("UPnP, exit") << true << "exit" << qint64(1500);
    QTest::newRow("UPnP, Listen 0.1 s after Disconnect") << true << "listen" << qint64(1500);
    QTest::newRow("NAT-PMP and PCP, exit") << false << "exit" << qint64(0);
    QTest::newRow("NAT-PMP and PCP, Listen 0.1 s after Disconnect") << false << "listen" << qint64(0);
}

void PortMappingTest::removalsAreBounded()
{
    QFETCH(bool, upnp);
    QFETCH(QString, ending);
    QFETCH(qint64, longest);
    // An empty list is silence. Only removals meet it, so the first attempt succeeds and there is
    // something to remove.
    NatPmpResponder natPmp([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        if (r.opcode != 0 && r.lifetime == 0)
            return {};
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    PcpResponder pcp([](const PcpResponder::Request &r) {
        return r.lifetime() == 0 ? QList<QByteArray>{} : QList<QByteArray>{PcpResponder::answer(r)};
    });
    // The prefix covers DeletePortMapping and DeletePinhole, and an empty answer leaves each
    // connection open. describedWithFirewall() is needed for a second removal to exist.
    UpnpResponder router([](const QString &action) {
        return action.startsWith(QLatin1String("Delete")) ? QByteArray() : agreeingFirewall(action);
    }, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    // The attempt's deadline is shorter than the removals' would be without their bound.
    access.answerDeadline = std::chrono::milliseconds(1500);
    // Two unanswered removals would take 2 * 2000 = 4000 ms by this deadline alone. A result
    // within 1500 ms therefore proves that the bound on all removals together is at work.
    access.soapDeadline = std::chrono::milliseconds(2000);
    // The other half of the rows: the mapping by NAT-PMP and the pinhole by PCP, with UPnP
    // switched off so that it can neither confirm nor remove anything.
    if (!upnp) {
        access.upnp = false;
        access.natPmp = true;
        access.natPmpPort = natPmp.port();
        access.pcp = true;
        access.pcpPort = pcp.port();
    }
    auto mapper = std::make_unique<PortMapper>();
    mapper->setRouterAccess(access);
    mapper->setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(mapper.get(), &PortMapper::noted);
    mapper->forward(40170);
    CLOCK_COMPARE(notes.size(), 1);
    // The end of the note speaks of the pinhole. Without it, a row could pass with a single
    // removal to wait for.
    QVERIFY2(notes.at(0).at(0).toString().endsWith(QLatin1String("they reach you at ::1, port 40170.")),
             qPrintable(notes.at(0).at(0).toString()));
    // Read from the test clock, so the measure is the waiting that the mapper asked for and not
    // the speed of the machine.
    const qint64 stopped = testClock().now();
    if (ending == QLatin1String("exit")) {
        mapper.reset();
        QVERIFY2(testClock().now() - stopped <= longest, qPrintable(QString::number(testClock().now() - stopped)));
    } else {
        mapper->stop();
        // The clock moves 100 ms, during which the removals are under way and unanswered. The next
        // forward() therefore arrives behind them.
        testClock().advance(100);
        mapper->forward(40171);
        CLOCK_COMPARE(notes.size(), 2);
        // The second attempt has 1500 ms of its own, and the note has to be one of success, even
        // though the first port's removals stay unanswered.
        QVERIFY2(notes.at(1).at(0).toString().startsWith(QLatin1String("Your router forwards port 40171")),
                 qPrintable(notes.at(1).at(0).toString()));
    }
    // Every removal went, the mapping's first.
    if (upnp) {
        CLOCK_VERIFY(router.actions.contains(QStringLiteral("DeletePinhole")));
        // The order matters when time is short: if the bound cuts the removals off, the IPv4
        // mapping has had its turn first.
        QVERIFY(router.actions.indexOf(QStringLiteral("DeletePortMapping"))
                < router.actions.indexOf(QStringLiteral("DeletePinhole")));
    } else {
        CLOCK_VERIFY(std::any_of(pcp.requests.cbegin(), pcp.requests.cend(),
                                 [](const PcpResponder::Request &r) { return r.lifetime() == 0; }));
        QVERIFY(std::any_of(natPmp.requests.cbegin(), natPmp.requests.cend(), [](const NatPmpResponder::Request &r) {
            return r.opcode == 2 && r.port == 40170 && r.lifetime == 0;
        }));
    }
}

void PortMappingTest::aPermanentOnlyRouterGetsAPermanentMapping()
{
    // Refuses every lease but 0 (OnlyPermanentLeasesSupported).
    UpnpResponder *self = nullptr;
    // The script needs the responder's recorded bodies, but it is created before the responder is.
    // It holds the pointer by reference, and the pointer is set right after construction, before
    // any request can come in.
    UpnpResponder permanent([&self](const QString &action) {
        if (action == QLatin1String("AddPortMapping") && leaseIn(self->bodies.last()) != "0")
            return UpnpResponder::fault(725);
        return agreeingGateway(action);
    });
    self = &permanent;
    RouterAccess access = upnpOnly(permanent.rootDescription());
    // A lease of 1 is easy to tell from the 0 of the second request in the bodies checked below.
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40139);
    CLOCK_COMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).at(0).toString(),
             QStringLiteral("Your router forwards port 40139: callers from the internet reach you at 80.1.2.3, port 40139. "
                            "Your router keeps this forwarding until it is removed: this program removes it when you "
                            "stop listening or close the program."));
    // Two requests for the mapping: the first with the lease was refused with 725, the second asks
    // for lease 0. The address is not asked for again in between.
    QCOMPARE(permanent.actions, (QStringList{"GetExternalIPAddress", "AddPortMapping", "AddPortMapping"}));
    QCOMPARE(leaseIn(permanent.bodies.at(1)), QByteArray("1"));
    QCOMPARE(leaseIn(permanent.bodies.at(2)), QByteArray("0"));
    // Removed at stop.
    mapper.stop();
    CLOCK_COMPARE(permanent.actions.last(), QStringLiteral("DeletePortMapping"));
}

void PortMappingTest::timeBounds_data()
{
    // Each step's deadline (RouterAccess) with what comes at half of it, at one and a half times it
    // and far past it: the search (600 ms here), the description (1000 ms, in 8 pieces), a SOAP
    // answer (1000 ms), and the whole attempt (1500 ms, with the description, the address and the
    // mapping each this late, every one within its own step's deadline of 2 s).
    QTest::addColumn<QString>("step");
    // What the number means depends on the step: the delay of the search replies, the pause before
    // each piece of the description, or the delay of each answer.
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("noteStart");
    const QString forwards = QStringLiteral("Your router forwards port 40140");
    const QString none = QStringLiteral("No router answered");
    const QString refused = QStringLiteral("Your router did not forward port 40140");
    QTest::newRow("search answered at half the deadline") << "search" << 300 << forwards;
    QTest::newRow("search answered at one and a half times the deadline") << "search" << 900 << none;
    QTest::newRow("search answered after 10 s") << "search" << 10000 << none;
    // Eight pieces, 60 ms before each, make 480 ms of the 1000 allowed. In the next row 8 * 190 =
    // 1520 ms. A steady trickle must not extend the deadline, which covers the whole description
    // and not the pause between pieces.
    QTest::newRow("description whole at half the deadline") << "description" << 60 << forwards;
    QTest::newRow("description whole at one and a half times the deadline") << "description" << 190 << none;
    QTest::newRow("description a byte every 2 s") << "description" << 2000 << none;
    QTest::newRow("SOAP answered at half the deadline") << "soap" << 500 << forwards;
    // The device was found before the address query ran out of time, so the note says that the
    // router did not forward the port, where a late search or description gives no answer.
    QTest::newRow("SOAP answered at one and a half times the deadline") << "soap" << 1500 << refused;
    QTest::newRow("SOAP answered after 60 s") << "soap" << 60000 << refused;
    // Three delays in a row: 3 * 250 = 750 ms stay within the 1500 ms, while 3 * 750 = 2250 and 3
    // * 1900 = 5700 do not, though each by itself is within the 2 s of its step.
    QTest::newRow("attempt: each 250 ms late, half the deadline in all") << "attempt" << 250 << forwards;
    QTest::newRow("attempt: each 750 ms late, one and a half times the deadline in all") << "attempt" << 750 << none;
    QTest::newRow("attempt: each 1900 ms late, four times the deadline in all") << "attempt" << 1900 << none;
}

void PortMappingTest::timeBounds()
{
    QFETCH(QString, step);
    QFETCH(int, delay);
    QFETCH(QString, noteStart);
    UpnpResponder router(agreeingGateway);
    SsdpResponder group;
    RouterAccess access = upnpOnly(router.rootDescription());
    if (step == QLatin1String("search")) {
        group.answers.append({QHostAddress::LocalHost, router.rootDescription()});
        // Here the access is made anew, as the description must be found by search this time. The
        // responder's replies leave by the test clock, `delay` after the search was heard.
        group.delayMilliseconds = delay;
        access = upnpBySearch(group.port(), QHostAddress::LocalHost);
    } else if (step == QLatin1String("description")) {
        access.descriptionDeadline = std::chrono::milliseconds(1000);
        // The first fetch comes slowly, a piece every `delay` (a byte when that is 2 s); the next
        // at once, so a worker that is free again is seen.
        router.descriptionServer = [delay](QTcpSocket *socket, int fetch) {
            const QByteArray answer = UpnpResponder::http("200 OK", UpnpResponder::Description);
            if (fetch > 1) {
                socket->write(answer);
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            // The count of bytes sent and the function itself are shared, as the pieces are sent
            // from separate turns of the clock, long after this lambda has returned.
            const auto sent = std::make_shared<qsizetype>(0);
            const auto nextPiece = std::make_shared<std::function<void()>>();
            *nextPiece = [socket, sent, answer, delay, nextPiece] {
                // Dividing by 8 rounds down, so one byte is added; eight pieces then cover the
                // whole answer. At 2000 ms and more it is a single byte, too slow for any deadline
                // here.
                const qsizetype piece = delay >= 2000 ? 1 : answer.size() / 8 + 1;
                socket->write(answer.mid(*sent, piece));
                socket->flush();
                *sent += piece;
                // The function holds a shared pointer to itself. Emptying it after the last piece
                // breaks that circle and lets the memory go.
                if (*sent >= answer.size()) {
                    socket->disconnectFromHost();
                    *nextPiece = {}; // no more pieces
                    return;
                }
                // The socket is the context: once the reader has closed the connection and the
                // socket is deleted, the clock drops the next piece.
                testClock().after(delay, socket, [nextPiece] {
                    if (*nextPiece)
                        (*nextPiece)();
                });
            };
            testClock().after(delay, socket, [nextPiece] { (*nextPiece)(); });
        };
    } else if (step == QLatin1String("soap")) {
        access.soapDeadline = std::chrono::milliseconds(1000);
        // Delays the first SOAP request of the attempt, which is the address query, so that the
        // mapping is not reached in the rows that come too late.
        router.delays.insert(QStringLiteral("GetExternalIPAddress"), delay);
    } else {
        // The attempt's own bound is the one under test. The deadlines of the single steps keep
        // their defaults, which are longer than each of the delays used.
        access.answerDeadline = std::chrono::milliseconds(1500);
        router.descriptionServer = [delay](QTcpSocket *socket, int) {
            const QPointer<QTcpSocket> guarded(socket);
            testClock().after(delay, socket, [guarded] {
                if (!guarded)
                    return;
                guarded->write(UpnpResponder::http("200 OK", UpnpResponder::Description));
                guarded->flush();
                guarded->disconnectFromHost();
            });
        };
        router.delays.insert(QStringLiteral("GetExternalIPAddress"), delay);
        router.delays.insert(QStringLiteral("AddPortMapping"), delay);
    }
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40140);
    CLOCK_COMPARE(notes.size(), 1);
    QVERIFY2(notes.at(0).at(0).toString().startsWith(noteStart), qPrintable(notes.at(0).at(0).toString()));
    if (step == QLatin1String("attempt")) {
        // A mapping asked for is removed, whether its answer came in time or not.
        mapper.stop();
        // Whether the mapping was asked for depends on the row: with 750 ms, description and
        // address alone use up the 1500 ms. If it was asked for, the removal must come last.
        if (router.actions.contains(QStringLiteral("AddPortMapping")))
            CLOCK_COMPARE(router.actions.last(), QStringLiteral("DeletePortMapping"));
    } else if (step != QLatin1String("search")) {
        // The worker is not held: once the router answers at once, the next Listen is forwarded.
        router.delays.clear();
        // Called without stop(), as a user who listens again would do. A worker still reading the
        // slow answer would keep this attempt from succeeding.
        mapper.forward(40143);
        CLOCK_COMPARE(notes.size(), 2);
        QVERIFY2(notes.at(1).at(0).toString().startsWith(QLatin1String("Your router forwards port 40143")),
                 qPrintable(notes.at(1).at(0).toString()));
    }
}

void PortMappingTest::ipv6Gateways_data()
{
    // Lines of /proc/net/ipv6_route: destination, its length, source, its length, next hop,
    // metric, references, use, flags, device.
    const QByteArray loopback = "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
                                "00000000000000000000000000000000 00000000 00000003 00000000 80200001       lo\n";
    // A route to one network, not a default: the length is hexadecimal, so 40 means 64 bits. Its
    // next hop is all zeros.
    const QByteArray prefix = "2a027700007700000000000000000000 40 00000000000000000000000000000000 00 "
                              "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n";
    // A default route has destination zero with length 00. The flags are a parameter because
    // 00000003 means up and with a gateway, while 00000001 lacks the gateway bit.
    const auto defaultVia = [](const QByteArray &hop, const QByteArray &metric, const QByteArray &flags,
                               const QByteArray &device) {
        return "00000000000000000000000000000000 00 00000000000000000000000000000000 00 " + hop + ' ' + metric
               + " 00000001 00000000 " + flags + "     " + device + '\n';
    };
    QTest::addColumn<QByteArray>("routes");
    QTest::addColumn<QString>("gateway");
    // A link-local address is of use only together with its device, so the device name is expected
    // as scope; a global next hop needs none.
    QTest::addColumn<QString>("scope");
    QTest::newRow("link-local next hop") << loopback + prefix + defaultVia("fe800000000000000000000000000001", "00000400", "00000003", "eth0")
                                        << "fe80::1" << "eth0";
    QTest::newRow("global next hop") << defaultVia("2a027700007700000000000000000001", "00000400", "00000003", "wlan0")
                                     << "2a02:7700:77::1" << "";
    // Metrics are hexadecimal too: 600 is 1536 and 64 is 100. The better route stands second, so
    // taking the first default route found would fail here.
    QTest::newRow("the lower metric wins")
        << defaultVia("fe800000000000000000000000000002", "00000600", "00000003", "wlan0")
               + defaultVia("fe800000000000000000000000000001", "00000064", "00000003", "eth0")
        << "fe80::1" << "eth0";
    QTest::newRow("no default route") << loopback + prefix << "" << "";
    // The kernel's own "unreachable" default: no next hop, no gateway flag.
    QTest::newRow("unreachable default") << defaultVia("00000000000000000000000000000000", "ffffffff", "00200200", "lo")
                                         << "" << "";
    QTest::newRow("no gateway flag") << defaultVia("fe800000000000000000000000000001", "00000400", "00000001", "eth0")
                                     << "" << "";
    QTest::newRow("garbage") << QByteArray("not a routing table\n\n0 0 0\n") << "" << "";
    QTest::newRow("empty") << QByteArray() << "" << "";
    // A VPN or container host: thousands of routes, the default one last. The table is read to its
    // end, however long, a line at a time.
    const auto routesBefore = [prefix](qsizetype bytes) {
        // Adds whole lines until at least the wanted size is reached. The route looked for
        // therefore starts on a fresh line, just past that size.
        QByteArray routes;
        while (routes.size() < bytes)
            routes += prefix;
        return routes;
    };
    const QByteArray last = defaultVia("fe800000000000000000000000000001", "00000400", "00000003", "eth0");
    QTest::newRow("default route just past 256 KiB") << routesBefore(256 * 1024) + last << "fe80::1" << "eth0";
    QTest::newRow("default route past 4 MiB") << routesBefore(4 * 1024 * 1024) + last << "fe80::1" << "eth0";
    // A line past the longest a route has is no route, and the next line is read whole.
    QTest::newRow("an overlong line before the default route")
        << QByteArray(5000, 'x') + '\n' + last << "fe80::1" << "eth0";
    // There is no line break between the 5000 spaces and the route, so it is all one line.
    // Skipping the first part and reading the rest as a line of its own would wrongly find a
    // gateway.
    QTest::newRow("an overlong line that ends like a default route")
        << QByteArray(5000, ' ') + last << "" << "";
}

void PortMappingTest::ipv6Gateways()
{
    QFETCH(QByteArray, routes);
    QFETCH(QString, gateway);
    QFETCH(QString, scope);
    const QHostAddress found = DefaultGateway6From(routes);
    // The scope is taken off a copy, so that address and device are compared one by one and a
    // failure names the part that is wrong.
    QHostAddress bare = found;
    bare.setScopeId(QString());
    QCOMPARE(bare, gateway.isEmpty() ? QHostAddress() : QHostAddress(gateway));
    QCOMPARE(found.scopeId(), scope);
}

void PortMappingTest::ipv4Gateways_data()
{
    // Lines of /proc/net/route: the kernel prints each address's four bytes, which are in network
    // order, as one number of the machine's own byte order.
    const auto hex = [](const char *address) {
        uchar bytes[4];
        qToBigEndian<quint32>(QHostAddress(QLatin1String(address)).toIPv4Address(), bytes);
        quint32 printed = 0;
        std::memcpy(&printed, bytes, sizeof printed);
        return QByteArray::number(printed, 16).toUpper().rightJustified(8, '0');
    };
    const QByteArray heading = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const auto route = [hex](const char *destination, const char *gateway, const char *flags, const char *mask) {
        return "eth0\t" + hex(destination) + '\t' + hex(gateway) + '\t' + flags + "\t0\t0\t100\t" + hex(mask)
               + "\t0\t0\t0\n";
    };
    const QByteArray lan = route("192.168.1.0", "0.0.0.0", "0001", "255.255.255.0");
    QTest::addColumn<QByteArray>("routes");
    QTest::addColumn<QString>("gateway");
    QTest::newRow("default route") << heading + route("0.0.0.0", "192.168.1.1", "0003", "0.0.0.0") + lan
                                   << "192.168.1.1";
    QTest::newRow("default route after the others") << heading + lan + route("0.0.0.0", "10.20.30.254", "0003", "0.0.0.0")
                                                   << "10.20.30.254";
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // The helper and the parser could share one mistake about byte order. This row is written out
    // by hand, and holds for little-endian machines alone, hence the condition around it.
    QTest::newRow("as this machine prints it") << heading + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                               << "192.168.1.1";
#endif
    QTest::newRow("no gateway flag") << heading + route("0.0.0.0", "192.168.1.1", "0001", "0.0.0.0") << "";
    QTest::newRow("no default route") << heading + lan << "";
    // The gateway flag is set but the next hop is 0.0.0.0. There is no router to ask, so the
    // result must be a null address and not the address zero.
    QTest::newRow("on-link default") << heading + route("0.0.0.0", "0.0.0.0", "0003", "0.0.0.0") << "";
    QByteArray many = heading;
    // Makes a table far longer than one read is likely to return, with the default route as its
    // last line.
    for (int i = 0; i < 20000; ++i)
        many += lan;
    QTest::newRow("default route after 20,000 routes") << many + route("0.0.0.0", "192.168.1.1", "0003", "0.0.0.0")
                                                      << "192.168.1.1";
    QTest::newRow("garbage") << QByteArray("not a routing table\n\n0 0 0\n\tzz\tzz\t3\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void PortMappingTest::ipv4Gateways()
{
    QFETCH(QByteArray, routes);
    QFETCH(QString, gateway);
    QCOMPARE(DefaultGatewayFrom(routes), gateway.isEmpty() ? QHostAddress() : QHostAddress(gateway));
}

void PortMappingTest::globalIpv6Addresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    // With -1 there is no limit, as the first row shows; the others use 4.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("global");
    // Nine addresses go in and two come out. IPv4, loopback, link-local, unique local,
    // documentation and multicast addresses fall away, and ::2 is given twice but returned once,
    // in the order of the input.
    QTest::newRow("only global IPv6, each once")
        << QStringList{"192.168.1.5", "::1", "fe80::5", "fd00::5", "2001:db8::5", "ff02::1", "2a02:7700:77::2",
                       "2a02:7700:77::2", "2a02:7700:77::3"}
        << -1 << QStringList{"2a02:7700:77::2", "2a02:7700:77::3"};
    QStringList forty;
    // The last group is written in hexadecimal, as QHostAddress prints it, so the texts can be
    // compared directly: 40 becomes ::28.
    for (int i = 1; i <= 40; ++i)
        forty.append(QStringLiteral("2a02:7700:77::%1").arg(i, 0, 16));
    QTest::newRow("at the limit") << forty.mid(0, 4) << 4 << forty.mid(0, 4);
    QTest::newRow("one past the limit") << forty.mid(0, 5) << 4 << forty.mid(0, 4);
    QTest::newRow("far past the limit") << forty << 4 << forty.mid(0, 4);
    // Four addresses that do not count come first. If they used up the limit of 4, the global one
    // behind them would be lost.
    QTest::newRow("limit counts only global ones")
        << QStringList{"fe80::1", "fe80::2", "fe80::3", "fe80::4", "2a02:7700:77::2"} << 4 << QStringList{"2a02:7700:77::2"};
}

void PortMappingTest::globalIpv6Addresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, limit);
    QFETCH(QStringList, global);
    QList<QHostAddress> given;
    for (const QString &address : addresses)
        given.append(QHostAddress(address));
    QStringList found;
    for (const QHostAddress &address : GlobalIpv6Addresses(given, limit))
        found.append(address.toString());
    QCOMPARE(found, global);
}

void PortMappingTest::pinholeLeases_data()
{
    // The firewall takes leases of one second to one day.
    QTest::addColumn<quint32>("asked");
    QTest::addColumn<quint32>("sent");
    // Zero is raised to one second, as the firewall has no lease of zero.
    QTest::newRow("none") << 0u << 1u;
    QTest::newRow("one second") << 1u << 1u;
    QTest::newRow("the default") << 300u << 300u;
    QTest::newRow("one day") << 86400u << 86400u;
    // One second more than a day is cut to 86400, and so is the largest 32-bit number, which would
    // show a calculation that overflows.
    QTest::newRow("just past a day") << 86401u << 86400u;
    QTest::newRow("far past a day") << 4294967295u << 86400u;
}

void PortMappingTest::pinholeLeases()
{
    QFETCH(quint32, asked);
    QFETCH(quint32, sent);
    QCOMPARE(PinholeClient::leaseFor(asked), sent);
}

void PortMappingTest::pinholeAnswers_data()
{
    // Makes scripts that agree to all but AddPinhole. A code other than 0 is sent as a fault; with
    // 0 the second argument becomes the whole content of the response, so the rows pass the
    // UniqueID element with its tags, or nothing.
    const auto pinholeAnswer = [](int code, const QByteArray &uniqueId = "7") {
        return [code, uniqueId](const QString &action) {
            if (action != QLatin1String("AddPinhole"))
                return agreeingGateway(action);
            if (code != 0)
                return UpnpResponder::fault(code);
            return UpnpResponder::soap("<u:AddPinholeResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                       "WANIPv6FirewallControl:1\">" + uniqueId + "</u:AddPinholeResponse>");
        };
    };
    // The mapping comes before any pinhole, so every row's list starts with these two. What
    // follows tells how the pinhole went.
    const QStringList mapped{"GetExternalIPAddress", "AddPortMapping"};
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<UpnpResponder::Script>("script");
    QTest::addColumn<QString>("noteEnd");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("let in") << describedWithFirewall() << UpnpResponder::Script(agreeingFirewall)
                            << " Your router lets callers in over IPv6: they reach you at ::1, port 40150."
                            << mapped + QStringList{"AddPinhole", "DeletePortMapping", "DeletePinhole"};
    // Names the computer's own global address from setLocalAddresses(), not ::1: the router has
    // confirmed nothing, so the note can only offer what the computer knows of itself.
    const QString otherwise = " Over IPv6 callers may reach you at 2a02:7700:77::2, port 40150, if your router lets them in.";
    const QString refused = " Your router did not let callers in over IPv6 to 2a02:7700:77::2, port 40150: allow them in "
                            "the router's settings.";
    QTest::newRow("not authorized") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(606)) << refused
                                    << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("inbound pinholes not allowed") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(703))
                                                  << refused << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    // Error 702 means that the firewall is off. It is an error to the request but good news to
    // callers, so the note says that they get in. No pinhole exists and none is deleted.
    QTest::newRow("firewall off") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(702))
                                  << " Over IPv6 callers reach you at 2a02:7700:77::2, port 40150: your router does not "
                                     "stop them."
                                  << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    // Done, but without a number to renew or remove it by: its lease ends it.
    QTest::newRow("done without a number") << describedWithFirewall() << UpnpResponder::Script(pinholeAnswer(0, ""))
                                           << otherwise << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    // The number is a 16-bit one: 65535 is used and 65536 is not. It must not be cut to fit, which
    // would give 0 and touch another pinhole.
    QTest::newRow("a number past 65535") << describedWithFirewall()
                                         << UpnpResponder::Script(pinholeAnswer(0, "<UniqueID>65536</UniqueID>"))
                                         << otherwise << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("the highest number") << describedWithFirewall()
                                        << UpnpResponder::Script(pinholeAnswer(0, "<UniqueID>65535</UniqueID>"))
                                        << " Your router lets callers in over IPv6: they reach you at ::1, port 40150."
                                        << mapped + QStringList{"AddPinhole", "DeletePortMapping", "DeletePinhole"};
    // The number would have come with the answer. As it did not, there is nothing to delete the
    // pinhole by, and just the mapping is removed.
    QTest::newRow("never answered") << describedWithFirewall()
                                    << UpnpResponder::Script([](const QString &action) {
                                           return action == QLatin1String("AddPinhole") ? QByteArray() : agreeingGateway(action);
                                       })
                                    << otherwise << mapped + QStringList{"AddPinhole", "DeletePortMapping"};
    QTest::newRow("no firewall service") << UpnpResponder::Description << UpnpResponder::Script(agreeingFirewall)
                                         << otherwise << mapped + QStringList{"DeletePortMapping"};
    // The firewall's control address is checked like that of the mapping service. The mapping
    // still works, as its own address is in order.
    QTest::newRow("firewall service of another computer")
        << describedWithFirewall("http://127.0.0.2:5000/ctl/IP6FCtl") << UpnpResponder::Script(agreeingFirewall)
        << otherwise << mapped + QStringList{"DeletePortMapping"};
}

void PortMappingTest::pinholeAnswers()
{
    QFETCH(QByteArray, description);
    QFETCH(UpnpResponder::Script, script);
    QFETCH(QString, noteEnd);
    QFETCH(QStringList, actions);
    UpnpResponder router(script, description);
    // Has to come before the access is made, since the port may change here.
    QVERIFY(router.alsoOnIpv6Loopback());
    {
        PortMapper mapper;
        mapper.setRouterAccess(upnpWithFirewall(router));
        mapper.setLocalAddresses([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("2a02:7700:77::2"))}; });
        QSignalSpy notes(&mapper, &PortMapper::noted);
        mapper.forward(40150);
        CLOCK_COMPARE(notes.size(), 1);
        const QString note = notes.at(0).at(0).toString();
        // Holds in every row: whatever happens to the pinhole must not spoil the IPv4 mapping or
        // its note.
        QVERIFY2(note.startsWith(QLatin1String("Your router forwards port 40150")), qPrintable(note));
        QVERIFY2(note.endsWith(noteEnd), qPrintable(note));
        mapper.stop();
        CLOCK_COMPARE(router.actions, actions);
        QCOMPARE(notes.size(), 1);
    }
    // Compared once more after the mapper is gone, to see that its end sends no second removal.
    QCOMPARE(router.actions, actions);
    for (qsizetype i = 0; i < router.actions.size(); ++i) {
        const QString action = router.actions.at(i);
        const QByteArray body = router.bodies.at(i);
        // The firewall is asked over IPv6, from the address let in; the mapping over IPv4.
        QCOMPARE(router.peers.at(i), action.contains(QLatin1String("Pinhole")) ? "::1" : "127.0.0.1");
        if (action == QLatin1String("AddPinhole")) {
            // An empty remote host and port 0 stand for any caller. Protocol 6 is TCP, and 300 is
            // the default lease in seconds.
            QCOMPARE(elementIn(body, "RemoteHost"), QByteArray());
            QCOMPARE(elementIn(body, "RemotePort"), QByteArray("0"));
            QCOMPARE(elementIn(body, "InternalClient"), QByteArray("::1"));
            QCOMPARE(elementIn(body, "InternalPort"), QByteArray("40150"));
            QCOMPARE(elementIn(body, "Protocol"), QByteArray("6"));
            QCOMPARE(elementIn(body, "LeaseTime"), QByteArray("300"));
        } else if (action == QLatin1String("DeletePinhole")) {
            // The number the router gave, which only the row of the highest number changes.
            QCOMPARE(elementIn(body, "UniqueID"),
                     QByteArray(qstrcmp(QTest::currentDataTag(), "the highest number") == 0 ? "65535" : "7"));
        }
    }
}

void PortMappingTest::pinholeIsRenewedWhileHosting()
{
    UpnpResponder router(agreeingFirewall, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    // With one second the pinhole is extended every 500 ms of the clock, along with the mapping.
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40151);
    // Extended each half lease by its number, over IPv6; the device found once.
    CLOCK_VERIFY(router.actions.count(QStringLiteral("UpdatePinhole")) >= 2);
    // Renewal goes by UpdatePinhole with the old number. A second AddPinhole would open another
    // pinhole beside the first.
    QCOMPARE(router.actions.count(QStringLiteral("AddPinhole")), 1);
    QCOMPARE(router.descriptionsServed, 1);
    // The place of the first update in the list is also its place in bodies and peers, which are
    // filled together with it.
    const qsizetype update = router.actions.indexOf(QStringLiteral("UpdatePinhole"));
    QCOMPARE(elementIn(router.bodies.at(update), "UniqueID"), QByteArray("7"));
    QCOMPARE(elementIn(router.bodies.at(update), "NewLeaseTime"), QByteArray("1"));
    QCOMPARE(router.peers.at(update), QStringLiteral("::1"));
    QCOMPARE(notes.size(), 1);
    mapper.stop();
    CLOCK_VERIFY(router.actions.contains(QStringLiteral("DeletePinhole")));
    QCOMPARE(elementIn(router.bodies.at(router.actions.indexOf(QStringLiteral("DeletePinhole"))), "UniqueID"), QByteArray("7"));
}

void PortMappingTest::renewalThatFindsThePinholeGoneSaysSo_data()
{
    QTest::addColumn<int>("updateFault");
    QTest::addColumn<QStringList>("notes");
    const QString forwarded = QStringLiteral("Your router forwards port 40152: callers from the internet reach you at "
                                             "80.1.2.3, port 40152.");
    const QString letIn = forwarded + " Your router lets callers in over IPv6: they reach you at ::1, port 40152.";
    // The router restarted and forgot it: opened again at once, nothing to say.
    QTest::newRow("forgotten") << 704 << QStringList{letIn};
    // Refused now: said at once; asked again after the retry interval, and let in again.
    QTest::newRow("refused") << 606
                             << QStringList{letIn,
                                            forwarded + " Your router no longer lets callers in over IPv6 to "
                                                        "2a02:7700:77::2, port 40152. This program asks it again "
                                                        "from time to time.",
                                            letIn};
}

void PortMappingTest::renewalThatFindsThePinholeGoneSaysSo()
{
    QFETCH(int, updateFault);
    QFETCH(QStringList, notes);
    // Counts the AddPinhole requests: the first opens the pinhole, the second follows a failed
    // update, and further ones are later tries.
    int adds = 0;
    // The counter rises only when the action is AddPinhole, because the comparison before it ends
    // the condition otherwise. With 606 the second one is refused, and with it the reopening; with
    // 704 it succeeds, which is why that row has no further note.
    UpnpResponder router([&adds, updateFault](const QString &action) {
        if (action == QLatin1String("UpdatePinhole"))
            return UpnpResponder::fault(updateFault);
        // The second AddPinhole (right after a refused update) is refused too.
        if (action == QLatin1String("AddPinhole") && ++adds == 2 && updateFault != 704)
            return UpnpResponder::fault(updateFault);
        return agreeingFirewall(action);
    }, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    access.leaseSeconds = 2;
    // Shorter than the renewal after one second, so in the refused row the next try comes from the
    // retry interval.
    access.retryInterval = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("2a02:7700:77::2"))}; });
    QSignalSpy noted(&mapper, &PortMapper::noted);
    mapper.forward(40152);
    // In the forgotten row the third request belongs to the second renewal, in the refused row to
    // the retry. Waiting for it makes sure that a surplus note would have had time to appear.
    CLOCK_VERIFY(adds >= 3);
    CLOCK_COMPARE(noted.size(), notes.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        QCOMPARE(noted.at(i).at(0).toString(), notes.at(i));
    mapper.stop();
}

void PortMappingTest::pinholesAreRenewedWhenTheMappingWasRefused()
{
    // Behind a provider's shared address no mapping helps, but IPv6 callers still get in.
    UpnpResponder router([](const QString &action) {
        if (action == QLatin1String("AddPortMapping"))
            return UpnpResponder::fault(718);
        return agreeingFirewall(action);
    }, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    RouterAccess access = upnpWithFirewall(router);
    // The renewals must go on at half of this lease although the mapping failed. If they hung on
    // the mapping's success, the pinhole would run out after one second.
    access.leaseSeconds = 1;
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40153);
    CLOCK_VERIFY(router.actions.count(QStringLiteral("UpdatePinhole")) >= 2);
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).at(0).toString(),
             QStringLiteral("Your router did not forward port 40153: callers from the internet may not reach you. "
                            "Forward it in the router's settings, or ask the peer to host. Your router lets callers "
                            "in over IPv6: they reach you at ::1, port 40153."));
    mapper.stop();
    CLOCK_VERIFY(router.actions.contains(QStringLiteral("DeletePinhole")));
}

void PortMappingTest::aPinholeInFlightAtStopIsClosed_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("Disconnect") << false;
    QTest::newRow("exit") << true;
}

void PortMappingTest::aPinholeInFlightAtStopIsClosed()
{
    // The pinhole's request has reached the router; its answer, with the number to close it by,
    // is on the way when the host stops. At exit this thread waits for the port mapper's worker,
    // so the router answers from a thread of its own, as a real one would.
    QFETCH(bool, destroy);
    QThread routerThread;
    // An empty object that lives in the router's thread and serves as the address for calls into
    // it.
    QObject routerSide;
    routerSide.moveToThread(&routerThread);
    routerThread.start();
    // Runs a function in the router's thread and returns when it is done, which makes captures by
    // reference sound. It must not be called from that thread itself, as it would then wait for
    // itself.
    const auto onRouterSide = [&routerSide](auto &&what) {
        QMetaObject::invokeMethod(&routerSide, what, Qt::BlockingQueuedConnection);
    };
    // Declared here but filled in the router's thread, since a socket belongs to the thread in
    // which it is made.
    std::unique_ptr<UpnpResponder> router;
    RouterAccess access;
    // The router reads on a thread of its own: each move of the clock waits a little for it.
    testClock().m_settle = 20;
    onRouterSide([&] {
        router = std::make_unique<UpnpResponder>(agreeingFirewall, describedWithFirewall());
        QVERIFY(router->alsoOnIpv6Loopback());
        router->delays.insert(QStringLiteral("AddPinhole"), 300);
        access = upnpWithFirewall(*router);
    });
    // The list is copied in the router's thread, so it is not read while a request is being added
    // to it.
    const auto actions = [&] {
        QStringList seen;
        onRouterSide([&] { seen = router->actions; });
        return seen;
    };
    auto mapper = std::make_unique<PortMapper>();
    mapper->setRouterAccess(access);
    mapper->forward(40154);
    // The condition itself crosses to the router's thread on each pass. When it holds, AddPinhole
    // has arrived and its answer is still 300 ms away on the clock.
    CLOCK_VERIFY(actions().contains(QStringLiteral("AddPinhole")));
    if (destroy)
        mapper.reset();
    else
        mapper->stop();
    // The mapping first, then the pinhole.
    CLOCK_COMPARE(actions(), (QStringList{"GetExternalIPAddress", "AddPortMapping", "AddPinhole", "DeletePortMapping",
                                          "DeletePinhole"}));
    // Place 4 is the DeletePinhole from the list just compared. The number 7 was in the delayed
    // answer, so the worker must have waited for it before closing the pinhole.
    QByteArray closed;
    onRouterSide([&] {
        closed = elementIn(router->bodies.at(4), "UniqueID");
        // Destroyed where it was made: its sockets must not be closed from another thread.
        router.reset();
    });
    QCOMPARE(closed, QByteArray("7"));
    // The thread has to be finished before its QThread object goes at the end of the function, as
    // destroying a running one aborts the program.
    routerThread.quit();
    routerThread.wait();
}

void PortMappingTest::pcpAnswers_data()
{
    using Request = PcpResponder::Request;
    using Script = PcpResponder::Script;
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("noteEnd");
    // Whether the pinhole is closed (the same request with lifetime 0) after the first request.
    QTest::addColumn<bool>("closed");
    const QString letIn = " Your router lets callers in over IPv6: they reach you at ::1, port 40160.";
    const QString otherwise = " Over IPv6 callers may reach you at 2a02:7700:77::2, port 40160, if your router lets them in.";
    const QString refused = " Your router did not let callers in over IPv6 to 2a02:7700:77::2, port 40160: allow them in "
                            "the router's settings.";
    QTest::newRow("let in") << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r)}; })
                            << letIn << true;
    // min() keeps the closing request, which asks for 0, at 0, and cuts the 300 s asked for to 60.
    QTest::newRow("a shorter lifetime granted")
        << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r, 0, std::min(r.lifetime(), 60u))}; })
        << letIn << true;
    // A router that translates prefixes names the address callers use.
    QTest::newRow("another outside address")
        << Script([](const Request &r) {
               return QList<QByteArray>{PcpResponder::answer(r, 0, {}, {}, QHostAddress(QStringLiteral("2a02:7700:99::5")))};
           })
        << " Your router lets callers in over IPv6: they reach you at 2a02:7700:99::5, port 40160." << true;
    // Result 2 is a refusal. As nothing was opened, no closing request follows, which the test
    // sees as a single recorded request.
    QTest::newRow("not authorized") << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r, 2)}; })
                                    << refused << false;
    QTest::newRow("no resources") << Script([](const Request &r) { return QList<QByteArray>{PcpResponder::answer(r, 8)}; })
                                  << refused << false;
    // Never keep a port the host did not listen on: closed at once.
    QTest::newRow("another outside port")
        << Script([](const Request &r) {
               return r.lifetime() == 0 ? QList<QByteArray>{} : QList<QByteArray>{PcpResponder::answer(r, 0, {}, quint16(40161))};
           })
        << refused << true;
    // Success with lifetime 0 opens nothing that lasts. The note says refused, and the closing
    // request is sent to be sure; the script leaves it unanswered.
    QTest::newRow("no lifetime granted")
        << Script([](const Request &r) {
               return r.lifetime() == 0 ? QList<QByteArray>{} : QList<QByteArray>{PcpResponder::answer(r, 0, 0u)};
           })
        << refused << true;
    // Eight bytes of version 0 with result 1, an unsupported version: how a NAT-PMP router answers
    // a PCP request. It ends PCP without a refusal, so the note falls back on what the computer
    // knows, and there is nothing to close.
    QTest::newRow("speaks only NAT-PMP") << Script([](const Request &) {
        QByteArray unsupported(8, '\0');
        unsupported[1] = char(0x81);
        unsupported[3] = char(1);
        return QList<QByteArray>{unsupported};
    }) << otherwise << false;
    // Closed in case only the answer was lost.
    QTest::newRow("silent") << Script([](const Request &) { return QList<QByteArray>{}; }) << otherwise << true;
    // Each of these is no answer to the request: the wait goes on until the right one comes.
    QTest::newRow("answers that do not fit are ignored") << Script([](const Request &r) {
        const QByteArray right = PcpResponder::answer(r);
        // Each wrong one refuses: were it taken, the note would say so.
        const QByteArray wrong = PcpResponder::answer(r, 2);
        // Byte 30 lies within the nonce, which takes bytes 24 to 35. Inverting its bits is sure to
        // make it differ, whatever the nonce is.
        QByteArray otherNonce = wrong;
        otherNonce[30] = char(~otherNonce[30]);
        QByteArray otherVersion = wrong;
        otherVersion[0] = char(1);
        QByteArray otherOpcode = wrong;
        otherOpcode[1] = char(0x82);
        QByteArray request = wrong;
        // Opcode 1 without the response bit is a request, such as one sent back like an echo.
        request[1] = char(0x01);
        QByteArray otherPort = wrong;
        qToBigEndian<quint16>(r.internalPort() + 1, otherPort.data() + 40);
        QByteArray otherProtocol = wrong;
        // Protocol 17 is UDP; the request was for 6, TCP.
        otherProtocol[36] = char(17);
        // Besides the changed fields there are three wrong lengths: 56 bytes, which is too short,
        // 61, which is not a multiple of four, and 60 + 1044 = 1104, just past the 1100 that PCP
        // allows. The right answer comes last, so each of the others must have been passed over.
        return QList<QByteArray>{otherNonce, wrong.left(56), wrong + "x", wrong + QByteArray(1044, '\0'), otherVersion,
                                 otherOpcode, request, otherPort, otherProtocol, right};
    }) << letIn << true;
}

void PortMappingTest::pcpAnswers()
{
    QFETCH(PcpResponder::Script, script);
    QFETCH(QString, noteEnd);
    QFETCH(bool, closed);
    PcpResponder router(script);
    PortMapper mapper;
    mapper.setRouterAccess(pcpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("2a02:7700:77::2"))}; });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40160);
    CLOCK_COMPARE(notes.size(), 1);
    const QString note = notes.at(0).at(0).toString();
    QVERIFY2(note.endsWith(noteEnd), qPrintable(note));
    mapper.stop();
    // Two requests are the opening one and the closing one. The opening is not repeated in any
    // row, not even by the silent router within its 300 ms.
    CLOCK_COMPARE(router.requests.size(), closed ? 2 : 1);
    const PcpResponder::Request first = router.requests.first();
    // From the address let in, about that address, for the listening port and the same outside port.
    QCOMPARE(first.from, QHostAddress(QHostAddress::LocalHostIPv6));
    // 24 bytes of header and 36 of MAP data, version 2, opcode 1. The accessors used below rest on
    // this layout.
    QCOMPARE(first.datagram.size(), 60);
    QCOMPARE(int(quint8(first.datagram.at(0))), 2);
    QCOMPARE(int(quint8(first.datagram.at(1))), 1);
    QCOMPARE(first.client(), QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(first.protocol(), 6);
    QCOMPARE(first.internalPort(), quint16(40160));
    QCOMPARE(first.externalPort(), quint16(40160));
    QCOMPARE(first.lifetime(), 300u);
    if (closed) {
        QCOMPARE(router.requests.last().lifetime(), 0u);
        // The nonce marks the pinhole's owner. With a new one the router would take the closing
        // request for a stranger's and keep the pinhole.
        QCOMPARE(router.requests.last().nonce(), first.nonce());
    }
    QCOMPARE(notes.size(), 1);
}

void PortMappingTest::pcpPinholeIsRenewedWithItsNonce()
{
    // The router grants one second of the 300 asked for: renewed at half of that, the same
    // request each time, and closed at stop.
    PcpResponder router([](const PcpResponder::Request &r) {
        // Grants at most one second and confirms the closing request with 0, so the next renewal
        // falls due after 500 ms.
        return QList<QByteArray>{PcpResponder::answer(r, 0, std::min(r.lifetime(), 1u))};
    });
    PortMapper mapper;
    mapper.setRouterAccess(pcpOnly(router.port()));
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40162);
    CLOCK_VERIFY(router.requests.size() >= 3);
    for (const PcpResponder::Request &request : std::as_const(router.requests)) {
        // Checked in every request: with the same nonce a router extends the pinhole it has, and
        // the lifetime asked for stays at 300 whatever was granted before.
        QCOMPARE(request.nonce(), router.requests.first().nonce());
        QCOMPARE(request.lifetime(), 300u);
    }
    QCOMPARE(notes.size(), 1);
    mapper.stop();
    CLOCK_COMPARE(router.requests.last().lifetime(), 0u);
    QCOMPARE(router.requests.last().nonce(), router.requests.first().nonce());
}

void PortMappingTest::aGatewayWithoutPcpIsAskedByUpnp_data()
{
    using Script = PcpResponder::Script;
    QTest::addColumn<bool>("pcpListens");
    QTest::addColumn<Script>("pcp");
    QTest::addColumn<bool>("natPmp");
    // The empty script is not called: without a listener, no responder is made and the request
    // goes to a closed port.
    QTest::newRow("nobody listens on PCP's port") << false << Script() << false;
    QTest::newRow("PCP silent") << true << Script([](const PcpResponder::Request &) { return QList<QByteArray>{}; }) << false;
    QTest::newRow("PCP refuses") << true << Script([](const PcpResponder::Request &r) {
        return QList<QByteArray>{PcpResponder::answer(r, 2)};
    }) << false;
    // The mapping by NAT-PMP: the device is looked for only for its firewall.
    QTest::newRow("NAT-PMP, and nobody listens on PCP's port") << false << Script() << true;
}

void PortMappingTest::aGatewayWithoutPcpIsAskedByUpnp()
{
    QFETCH(bool, pcpListens);
    QFETCH(PcpResponder::Script, pcp);
    QFETCH(bool, natPmp);
    // Made only where the row wants a listener, so the pointer also tells below which of the
    // checks apply.
    std::unique_ptr<PcpResponder> pcpRouter = pcpListens ? std::make_unique<PcpResponder>(pcp) : nullptr;
    NatPmpResponder natPmpRouter([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    UpnpResponder router(agreeingFirewall, describedWithFirewall());
    QVERIFY(router.alsoOnIpv6Loopback());
    // One router: what NAT-PMP maps, UPnP's table shows.
    router.holds = [&natPmpRouter](quint16 port) {
        // The first mapping request for the port tells whether UPnP's table shows it. In the rows
        // without NAT-PMP there are no such requests, and this query is not made.
        for (const NatPmpResponder::Request &request : std::as_const(natPmpRouter.requests)) {
            if (request.opcode == 2 && request.port == port)
                return request.lifetime > 0;
        }
        return false;
    };
    RouterAccess access = upnpWithFirewall(router);
    access.natPmp = natPmp;
    access.natPmpPort = natPmpRouter.port();
    access.pcp = true;
    // Where nobody is to listen, the port is one that was free a moment ago. The outcome must be
    // the same as with a PCP server that is silent or refuses.
    access.pcpPort = pcpRouter ? pcpRouter->port() : closedUdpPort();
    access.pcpDeadline = std::chrono::milliseconds(300);
    PortMapper mapper;
    mapper.setRouterAccess(access);
    mapper.setLocalAddresses([] { return QList<QHostAddress>(); });
    QSignalSpy notes(&mapper, &PortMapper::noted);
    mapper.forward(40163);
    CLOCK_COMPARE(notes.size(), 1);
    QVERIFY2(notes.at(0).at(0).toString().endsWith(
                 QLatin1String(" Your router lets callers in over IPv6: they reach you at ::1, port 40163.")),
             qPrintable(notes.at(0).at(0).toString()));
    // The mapping NAT-PMP made is confirmed by UPnP, whose answers are tied to the request.
    const QStringList asked = natPmp ? QStringList{"GetSpecificPortMappingEntry", "AddPinhole"}
                                     : QStringList{"GetExternalIPAddress", "AddPortMapping", "AddPinhole"};
    // Compared before stop(), so the list holds just what the attempt asked. In the NAT-PMP row no
    // AddPortMapping appears, as the mapping exists already.
    QCOMPARE(router.actions, asked);
    if (pcpRouter) {
        // Asked once (and, when silent, closed in case only the answer was lost).
        const auto asked = std::count_if(pcpRouter->requests.cbegin(), pcpRouter->requests.cend(),
                                         [](const PcpResponder::Request &r) { return r.lifetime() != 0; });
        // PCP is given one chance. The closing request has lifetime 0 and is left out of the
        // count.
        QCOMPARE(asked, 1);
    }
    mapper.stop();
    // The mapping removed first, then the pinhole.
    CLOCK_COMPARE(router.actions.last(), QStringLiteral("DeletePinhole"));
    // The mapping is removed by the protocol that made it, so UPnP's DeletePortMapping appears
    // just where UPnP mapped the port.
    QCOMPARE(router.actions.contains(QStringLiteral("DeletePortMapping")), !natPmp);
}

quint16 PortMappingTest::listen(Tcfaboform &window, FakeDialogs &dialogs)
{
    // The port is free when probed; another program may take it before the window binds it, and
    // then another is tried.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QTcpServer probe;
        // 0 tells the caller that no port could be had, which each test checks before going on.
        if (!probe.listen(QHostAddress::Any))
            return 0;
        const quint16 port = probe.serverPort();
        // The probe must let the port go before the window can bind it.
        probe.close();
        // The reply has to be laid ready first, because the window asks for the port in the middle
        // of Listen1Click().
        dialogs.answer(QStringLiteral("Enter the port number for this session"), QString::number(port));
        window.Listen1Click();
        // The status text is how success shows from outside. With any other text the port was
        // probably taken meanwhile, and the loop probes for a new one.
        if (window.statusText() == QLatin1String("Listening . . ."))
            return port;
    }
    return 0;
}

QStringList PortMappingTest::notesOf(Tcfaboform &window)
{
    QStringList notes;
    const auto *page = window.findChild<ConversationPage *>(QStringLiteral("Page"));
    for (QTextBlock block = page->document()->firstBlock(); block.isValid(); block = block.next()) {
        // The notes are told from the rest of the conversation by their grey, read from the first
        // piece of text in a paragraph. Empty paragraphs are skipped first, as they have no piece
        // of text to take a colour from. If the window changes that colour, this finds nothing.
        if (!block.text().isEmpty() && block.begin().fragment().charFormat().foreground().color() == QColor(128, 128, 128))
            notes.append(block.text());
    }
    return notes;
}

void PortMappingTest::forwardIsCheckedAtStartInTheSettingsMenu()
{
    Tcfaboform window;
    // Found by its object name, so the name is part of what the tests rely on. Being checked in a
    // new window means that forwarding is on unless the user turns it off.
    auto *forward = window.findChild<QAction *>(QStringLiteral("Forward1"));
    QVERIFY(forward);
    QVERIFY(forward->isCheckable());
    QVERIFY(forward->isChecked());
    QCOMPARE(forward->text(), QStringLiteral("&Forward the port on the router"));
    QVERIFY(window.findChild<QMenu *>(QStringLiteral("Settings1"))->actions().contains(forward));
}

void PortMappingTest::listenAsksAndDisconnectRemoves_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("Disconnect") << "Disconnect";
    QTest::newRow("Listen again") << "Listen";
    QTest::newRow("Connect") << "Connect";
    QTest::newRow("forwarding turned off") << "Forward";
    QTest::newRow("window closed") << "close";
    QTest::newRow("window destroyed") << "destroy";
}

void PortMappingTest::listenAsksAndDisconnectRemoves()
{
    QFETCH(QString, ending);
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    // On the heap because one row destroys the window and looks at the router afterwards.
    auto window = std::make_unique<Tcfaboform>();
    auto dialogs = std::make_unique<FakeDialogs>();
    // The window takes ownership of the dialogs, and the reference is kept to lay answers ready
    // later. It is good for as long as the window lives, so it must not be used after the reset
    // below.
    FakeDialogs &script = *dialogs;
    window->setDialogs(std::move(dialogs));
    // Set before listening, so the request goes to the responder and not to the real router of the
    // network.
    window->setRouterAccess(natPmpOnly(router.port()));
    const quint16 port = listen(*window, script);
    QVERIFY(port != 0);
    // Listen returned before any answer: the window never waits for the router.
    QCOMPARE(window->statusText(), QStringLiteral("Listening . . ."));
    CLOCK_VERIFY(!notesOf(*window).isEmpty());
    QCOMPARE(notesOf(*window).size(), 1);
    const QString note = notesOf(*window).first();
    QVERIFY2(note.startsWith(QStringLiteral("Your router forwards port %1: callers from the internet reach you at "
                                            "80.1.2.3, port %1.").arg(port)),
             qPrintable(note));
    // Taken while the mapping stands. Any request beyond it is the effect of the chosen ending.
    const qsizetype seen = router.requests.size();
    if (ending == QLatin1String("Disconnect"))
        window->Disconnect1Click();
    else if (ending == QLatin1String("Listen"))
        window->Listen1Click();
    else if (ending == QLatin1String("Connect")) {
        // Connecting asks for an address, so the reply is laid ready first. Whether the call
        // succeeds does not matter here: the attempt alone ends the hosting.
        script.answer(QStringLiteral("Enter the IP address to connect to"), QStringLiteral("127.0.0.1"));
        window->Connect1Click();
    } else if (ending == QLatin1String("Forward"))
        window->findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    else if (ending == QLatin1String("close"))
        window->close();
    else
        window.reset();
    // The router and the clock live on after the window, so the removal can still arrive in the
    // rows where the window is closed or destroyed.
    CLOCK_VERIFY(router.requests.size() > seen);
    QCOMPARE(router.requests.last().opcode, 2);
    QCOMPARE(router.requests.last().port, port);
    QCOMPARE(router.requests.last().lifetime, 0u);
}

void PortMappingTest::listenWithForwardingOffAsksNothing()
{
    NatPmpResponder router([](const NatPmpResponder::Request &) { return QList<QByteArray>(); });
    Tcfaboform window;
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs &script = *dialogs;
    window.setDialogs(std::move(dialogs));
    RouterAccess access = natPmpOnly(router.port());
    // Shorter than the 300 ms that NAT-PMP itself has, so the note comes from the deadline of the
    // whole attempt.
    access.answerDeadline = std::chrono::milliseconds(100);
    window.setRouterAccess(access);
    // The action starts out checked, so this first trigger turns forwarding off.
    window.findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    QVERIFY(listen(window, script) != 0);
    // Turning it on while hosting asks at once; the silent router gets the note after the deadline.
    window.findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    CLOCK_COMPARE(notesOf(window).size(), 1);
    QVERIFY(notesOf(window).first().startsWith(QLatin1String("No router answered")));
    QVERIFY(!router.requests.isEmpty());
    // Taken after the silent attempt has ended. From here on forwarding is off again, and a new
    // Listen must leave the number unchanged.
    const qsizetype asked = router.requests.size();
    window.findChild<QAction *>(QStringLiteral("Forward1"))->trigger();
    window.Disconnect1Click();
    QVERIFY(listen(window, script) != 0);
    // The router agreed to nothing, so turning forwarding off and disconnecting had nothing to
    // take back; a single further request would show here.
    QCOMPARE(router.requests.size(), asked);
    QCOMPARE(notesOf(window).size(), 1);
}

void PortMappingTest::myIpNamesTheRoutersOutsideAddress()
{
    NatPmpResponder router([](const NatPmpResponder::Request &r) -> QList<QByteArray> {
        return {r.opcode == 0 ? NatPmpResponder::addressAnswer(PublicAddress)
                              : NatPmpResponder::mappingAnswer(r.port, r.port, r.lifetime)};
    });
    Tcfaboform window;
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs &script = *dialogs;
    window.setDialogs(std::move(dialogs));
    window.setRouterAccess(natPmpOnly(router.port()));
    window.MyIP1Click();
    auto *addresses = window.findChild<QPlainTextEdit *>(QStringLiteral("AddressWindow"));
    QVERIFY(addresses);
    // Before anything was forwarded no outside address is known, so the list must not mention the
    // router at all.
    QVERIFY(!addresses->toPlainText().contains(QLatin1String("router")));
    QVERIFY(listen(window, script) != 0);
    CLOCK_VERIFY(!notesOf(window).isEmpty());
    window.MyIP1Click();
    // The outside address comes first, ahead of the computer's own, since it is the one to give to
    // a caller on the internet.
    QVERIFY(addresses->toPlainText().startsWith(QLatin1String("router, outside: 80.1.2.3\n")));
    window.Disconnect1Click();
    window.MyIP1Click();
    // Disconnecting drops the address at once, without waiting for the router to confirm the
    // removal: the clock is not moved in between.
    QVERIFY(!addresses->toPlainText().contains(QLatin1String("router")));
}

// Supplies main() with an application object that can show widgets, which the window tests need.
// The class with Q_OBJECT is defined in a source file, so its generated code has to be included
// below, after the class.
QTEST_MAIN(PortMappingTest)
#include "tst_portmapping.moc"
