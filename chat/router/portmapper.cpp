#include "portmapper.h"

#include "addressclass.h"
#include "portmappingworker.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {
// At exit the removal must reach the router before the process ends: NAT-PMP answers in 15-25 ms
// and a UPnP removal takes a round trip on the home network, but a discovery already under way
// holds the worker for one second first.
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
      m_current(std::make_shared<std::atomic<quint64>>(0)),
      m_answerDeadline(new QTimer(this)),
      m_renewal(new QTimer(this))
{
    qRegisterMetaType<PortMappingResult>();
    m_answerDeadline->setSingleShot(true);
    m_renewal->setSingleShot(true);
    connect(m_answerDeadline, &QTimer::timeout, this, &PortMapper::onAnswerDeadline);
    connect(m_renewal, &QTimer::timeout, this, &PortMapper::renew);
}

PortMapper::~PortMapper()
{
    if (!m_thread)
        return;
    nextRequest();
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(m_worker, &PortMappingWorker::remove, Qt::QueuedConnection);
    // Posted after the removal, so the thread ends only when the router has heard it.
    QMetaObject::invokeMethod(m_worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (thread->wait(QDeadlineTimer(ExitDeadline))) {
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
    const QDeadlineTimer deadline(m_access.answerDeadline);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, request, port, clients = pinholeClients(), deadline] {
        worker->forward(request, port, clients, deadline);
    }, Qt::QueuedConnection);
    m_answerDeadline->start(m_access.answerDeadline + AnswerGrace);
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
    QMetaObject::invokeMethod(m_worker, &PortMappingWorker::remove, Qt::QueuedConnection);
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
    const auto askBefore = [this, &soon](const QDeadlineTimer &leaseEnds) {
        // Silent for now, but the lease granted still holds: ask again before it runs out.
        const auto half = std::min(m_access.retryInterval, std::chrono::milliseconds(leaseEnds.remainingTime() / 2));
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
        m_leaseEnds.setRemainingTime(lease);
        atLatest(lease / 2);
    } else if (result.outcome != Outcome::Forwarded && m_forwardedOnce) {
        atLatest(m_access.retryInterval); // lost, or unreachable since: asked again from time to time
    }
    if (result.ipv6 == Ipv6::LetIn && ipv6Renewed) {
        const std::chrono::milliseconds lease(qint64(result.ipv6Lifetime) * 1000);
        m_pinholeLeaseEnds.setRemainingTime(lease);
        atLatest(lease / 2);
    } else if (result.ipv6 == Ipv6::NoLongerLetIn) {
        atLatest(m_access.retryInterval);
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
    QMetaObject::invokeMethod(m_worker, &PortMappingWorker::remove, Qt::QueuedConnection);
    PortMappingResult result;
    result.port = m_port;
    m_lastNote = PortMappingNote(result, m_localAddresses());
    Q_EMIT noted(m_lastNote);
}

void PortMapper::renew()
{
    m_askedWithinLease = !m_leaseEnds.hasExpired();
    m_askedWithinPinholeLease = !m_pinholeLeaseEnds.hasExpired();
    const quint64 request = m_current->load();
    const QDeadlineTimer deadline(m_access.answerDeadline);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, request, clients = pinholeClients(), deadline] {
        worker->renew(request, clients, deadline);
    }, Qt::QueuedConnection);
}
