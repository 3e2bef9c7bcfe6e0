#include "portmapper.h"

#include "addressclass.h"
#include "portmappingworker.h"

#include <QNetworkInterface>
#include <QThread>

#include <chrono>

namespace {
// At exit the removal must reach the router before the process ends: the removal itself is bounded
// by RouterAccess::removalDeadline, but a step already under way (a mapping's answer, which is
// always awaited) may hold the worker for one step's deadline first.
constexpr std::chrono::milliseconds ExitDeadline{3000};
// The worker answers by the attempt's deadline; this much later the port mapper stops waiting.
constexpr std::chrono::milliseconds AnswerGrace{500};
// Renewals never come more often than this, whatever lease a router grants.
constexpr std::chrono::milliseconds ShortestRenewal{500};
} // namespace

PortMapper::PortMapper(QObject *parent)
    : QObject(parent),
      m_access(RouterAccess::fromEnvironment()),
      m_localAddresses([] { return QNetworkInterface::allAddresses(); }),
      m_current(std::make_shared<std::atomic<quint64>>(0))
{
    qRegisterMetaType<PortMappingResult>();
    setRouterAccess(m_access);
}

PortMapper::~PortMapper()
{
    if (!m_thread)
        return;
    nextRequest();
    m_answerDeadline->stop();
    m_renewal->stop();
    disconnect(m_worker, nullptr, this, nullptr);
    QThread *thread = m_thread;
    post([worker = m_worker] { worker->removeBeforeExit(); });
    // Posted after the removal, so the thread ends only when the router has heard it.
    QMetaObject::invokeMethod(m_worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (m_access.clock->waitForThread(thread, now() + ExitDeadline.count())) {
        delete thread;
        return;
    }
    // A router that holds the worker past the deadline: the thread is left to end on its own.
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void PortMapper::setRouterAccess(const RouterAccess &access)
{
    m_access = access;
    // The timers run on the clock of the access given.
    delete m_answerDeadline;
    delete m_renewal;
    m_answerDeadline = new RouterTimer(m_access.clock, this);
    m_renewal = new RouterTimer(m_access.clock, this);
    connect(m_answerDeadline, &RouterTimer::timeout, this, &PortMapper::onAnswerDeadline);
    connect(m_renewal, &RouterTimer::timeout, this, &PortMapper::renew);
}

qint64 PortMapper::now() const
{
    return m_access.clock->now();
}

template<typename Job>
void PortMapper::post(Job job)
{
    std::shared_ptr<const RouterClock> clock = m_access.clock;
    clock->workPosted(m_thread);
    QMetaObject::invokeMethod(m_worker, [job = std::move(job), clock] {
        job();
        clock->workDone();
    }, Qt::QueuedConnection);
}

void PortMapper::postRemoval()
{
    m_removalPosted = true;
    post([worker = m_worker] { worker->remove(); });
}

void PortMapper::setLocalAddresses(std::function<QList<QHostAddress>()> addresses)
{
    m_localAddresses = std::move(addresses);
}

QHostAddress PortMapper::outsideAddress() const
{
    return m_outsideAddress;
}

bool PortMapper::forwarding() const
{
    return m_forwarding;
}

quint64 PortMapper::nextRequest()
{
    return ++*m_current;
}

void PortMapper::ensureWorker()
{
    if (m_thread)
        return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("PortMapper"));
    m_worker = new PortMappingWorker(m_access, m_current);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &PortMappingWorker::answered, this, &PortMapper::onAnswered, Qt::QueuedConnection);
    connect(m_worker, &PortMappingWorker::renewed, this, &PortMapper::onRenewed, Qt::QueuedConnection);
    m_thread->start();
}

void PortMapper::forward(quint16 port)
{
    if (!m_access.enabled)
        return;
    if (m_thread && m_hosting)
        stop();
    ensureWorker();
    const quint64 request = nextRequest();
    m_hosting = true;
    m_forwarding = false;
    m_port = port;
    m_outsideAddress = QHostAddress();
    m_lastNote.clear();
    m_shown = PortMappingResult();
    m_forwardedOnce = false;
    // The attempt's deadline counts from when the worker begins it: a removal posted before may
    // hold the worker first, for removalDeadline at most.
    const std::chrono::milliseconds answerDeadline = m_access.answerDeadline;
    post([worker = m_worker, request, port, clients = pinholeClients(), answerDeadline] {
        worker->forward(request, port, clients, answerDeadline);
    });
    m_answerDeadline->start(m_access.answerDeadline + AnswerGrace
                            + (m_removalPosted ? m_access.removalDeadline : std::chrono::milliseconds(0)));
    m_removalPosted = false;
}

void PortMapper::stop()
{
    if (!m_hosting)
        return;
    m_hosting = false;
    m_forwarding = false;
    m_outsideAddress = QHostAddress();
    m_answerDeadline->stop();
    m_renewal->stop();
    nextRequest();
    postRemoval();
}

void PortMapper::onAnswered(quint64 request, const PortMappingResult &result)
{
    // An answer to a request given up or replaced: its mapping, if any, goes with the removal
    // posted after it.
    if (request != m_current->load() || !m_hosting)
        return;
    m_answerDeadline->stop();
    m_outsideAddress = result.outsideAddress;
    note(result);
    scheduleRenewal(result, true, true, std::nullopt);
}

void PortMapper::onRenewed(quint64 request, const PortMappingResult &result)
{
    using Outcome = PortMappingResult::Outcome;
    using Ipv6 = PortMappingResult::Ipv6;
    if (request != m_current->load() || !m_hosting)
        return;
    PortMappingResult shown = result;
    std::optional<std::chrono::milliseconds> soon;
    const auto askBefore = [this, &soon](qint64 leaseEnds) {
        // Silent for now, but the lease granted still holds: ask again before it runs out.
        const auto half = std::min(m_access.retryInterval, std::chrono::milliseconds(std::max<qint64>(0, leaseEnds - now()) / 2));
        soon = std::min(soon.value_or(half), half);
    };
    bool ipv4Renewed = true;
    // Whether the leases held when the renewal was asked for: the renewal's steps may outlast a short one.
    if (result.outcome == Outcome::NoAnswer && m_forwarding && m_askedWithinLease) {
        ipv4Renewed = false;
        shown.outcome = m_shown.outcome;
        shown.outsideAddress = m_shown.outsideAddress;
        shown.method = m_shown.method;
        shown.lifetime = m_shown.lifetime;
        askBefore(m_leaseEnds);
    } else if (m_forwardedOnce && result.outcome != Outcome::Forwarded && result.outcome != Outcome::Unreachable) {
        shown.outcome = Outcome::Lost;
    }
    bool ipv6Renewed = true;
    const bool wasLetIn = m_shown.ipv6 == Ipv6::LetIn || m_shown.ipv6 == Ipv6::NoLongerLetIn;
    if (result.ipv6 == Ipv6::Unasked && m_shown.ipv6 == Ipv6::LetIn && m_askedWithinPinholeLease) {
        ipv6Renewed = false;
        shown.ipv6 = m_shown.ipv6;
        shown.ipv6LetIn = m_shown.ipv6LetIn;
        shown.ipv6Lifetime = m_shown.ipv6Lifetime;
        askBefore(m_pinholeLeaseEnds);
    } else if (wasLetIn && result.ipv6 != Ipv6::LetIn && result.ipv6 != Ipv6::Unfiltered) {
        shown.ipv6 = Ipv6::NoLongerLetIn;
    }
    if (!shown.outsideAddress.isNull())
        m_outsideAddress = shown.outsideAddress;
    note(shown);
    scheduleRenewal(shown, ipv4Renewed, ipv6Renewed, soon);
}

void PortMapper::scheduleRenewal(const PortMappingResult &result, bool ipv4Renewed, bool ipv6Renewed,
                                 std::optional<std::chrono::milliseconds> soon)
{
    using Outcome = PortMappingResult::Outcome;
    using Ipv6 = PortMappingResult::Ipv6;
    std::optional<std::chrono::milliseconds> next = soon;
    const auto atLatest = [&next](std::chrono::milliseconds when) { next = std::min(next.value_or(when), when); };
    if (result.outcome == Outcome::Forwarded && !result.permanent && ipv4Renewed) {
        const std::chrono::milliseconds lease(qint64(result.lifetime) * 1000);
        m_leaseEnds = now() + lease.count();
        atLatest(lease / 2);
    } else if (result.outcome != Outcome::Forwarded && m_forwardedOnce) {
        // Lost, or unreachable since: asked again from time to time, and within a short lease's
        // time after a router's restart.
        atLatest(std::min(m_access.retryInterval, std::chrono::milliseconds(qint64(m_access.leaseSeconds) * 1000 / 2)));
    }
    if (result.ipv6 == Ipv6::LetIn && ipv6Renewed) {
        const std::chrono::milliseconds lease(qint64(result.ipv6Lifetime) * 1000);
        m_pinholeLeaseEnds = now() + lease.count();
        atLatest(lease / 2);
    } else if (result.ipv6 == Ipv6::NoLongerLetIn) {
        atLatest(m_access.retryInterval);
    }
    if (result.ipv6ClosingPending) {
        // Asked again well within the lease of what is still open.
        atLatest(std::min(m_access.retryInterval, std::chrono::milliseconds(qint64(m_access.leaseSeconds) * 1000 / 4)));
    }
    m_renewal->stop();
    if (next)
        m_renewal->start(std::max(ShortestRenewal, *next));
}

void PortMapper::note(const PortMappingResult &result)
{
    m_shown = result;
    m_forwarding = result.outcome == PortMappingResult::Outcome::Forwarded;
    m_forwardedOnce = m_forwardedOnce || m_forwarding;
    const QString text = PortMappingNote(result, m_localAddresses());
    if (text == m_lastNote)
        return;
    m_lastNote = text;
    Q_EMIT noted(text);
}

QList<QHostAddress> PortMapper::pinholeClients() const
{
    if (!m_access.pinholes)
        return {};
    if (!m_access.pinholeClients.isEmpty())
        return m_access.pinholeClients;
    return GlobalIpv6Addresses(m_localAddresses(), m_access.pinholeAddressLimit);
}

void PortMapper::onAnswerDeadline()
{
    // Said once; a mapping that comes after this is removed, and nothing else changes.
    nextRequest();
    postRemoval();
    PortMappingResult result;
    result.port = m_port;
    m_lastNote = PortMappingNote(result, m_localAddresses());
    Q_EMIT noted(m_lastNote);
}

void PortMapper::renew()
{
    m_askedWithinLease = now() < m_leaseEnds;
    m_askedWithinPinholeLease = now() < m_pinholeLeaseEnds;
    const quint64 request = m_current->load();
    const std::chrono::milliseconds answerDeadline = m_access.answerDeadline;
    post([worker = m_worker, request, clients = pinholeClients(), answerDeadline] {
        worker->renew(request, clients, answerDeadline);
    });
}
