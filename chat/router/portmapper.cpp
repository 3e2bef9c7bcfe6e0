#include "portmapper.h"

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
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, request, port] { worker->forward(request, port); },
                              Qt::QueuedConnection);
    m_answerDeadline->start(m_access.answerDeadline);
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
    m_forwarding = result.outcome == PortMappingResult::Outcome::Forwarded;
    if (m_forwarding)
        m_renewal->start(std::chrono::milliseconds(qint64(m_access.leaseSeconds) * 1000 / 2));
    Q_EMIT noted(PortMappingNote(result, m_localAddresses()));
}

void PortMapper::onAnswerDeadline()
{
    // Said once; a mapping that comes after this is removed, and nothing else changes.
    nextRequest();
    QMetaObject::invokeMethod(m_worker, &PortMappingWorker::remove, Qt::QueuedConnection);
    PortMappingResult result;
    result.port = m_port;
    Q_EMIT noted(PortMappingNote(result, m_localAddresses()));
}

void PortMapper::renew()
{
    const quint64 request = m_current->load();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, request] { worker->renew(request); },
                              Qt::QueuedConnection);
}
