#pragma once

#include "portmappingresult.h"
#include "routeraccess.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PortMappingWorker;
class QThread;
class RouterTimer;

// Asks the home router to forward the listening port while the host listens, and says in a note
// what to give the peer. The router's protocols are spoken with blocking waits, each bounded, on
// a worker thread of our own; every call here returns at once and every answer comes back as an
// event of this thread. Every time here is the RouterAccess clock's.
//
// The mapping lives only while hosting: stop() removes it, and so does destruction (waiting at
// most ExitDeadline for the router); one still being asked for then is removed when its answer
// comes. A removal takes the IPv4 mapping first and is bounded as a whole (removalDeadline), so a
// Listen right after Disconnect waits at most that long behind it. Its lease is short and renewed at half the time the router granted, so a program that
// dies leaves it behind for one lease at most. Only the port given to forward() is ever mapped,
// from the same outside port, and only the default gateway is asked.
//
// A renewal that finds the port no longer forwarded (refused, or another computer has it since
// the router restarted) says so in a note at once and asks again every retry interval; a later
// success says so too. Notes come only when what they say changes.
//
// Over IPv6 no mapping is needed, but the router's firewall may stop callers: it is asked to let
// them in to the port of each global IPv6 address of this computer (a pinhole), with a lease
// renewed and removed like the mapping's, and the note says whether it did.
class PortMapper : public QObject
{
    Q_OBJECT

public:
    explicit PortMapper(QObject *parent = nullptr);
    ~PortMapper() override;

    // Where to ask; set before the first forward(), which starts the worker with it.
    void setRouterAccess(const RouterAccess &access);
    // This computer's addresses, of which the global IPv6 ones go into the note.
    void setLocalAddresses(std::function<QList<QHostAddress>()> addresses);

    void forward(quint16 port);
    void stop();

    // What a router named as its outside address while hosting; null when none did.
    QHostAddress outsideAddress() const;
    // Whether a router forwards the port now.
    bool forwarding() const;

Q_SIGNALS:
    // What the router said to forward() (one note, or that none answered in time), and then
    // whenever a renewal changes it.
    void noted(const QString &text);

private:
    void ensureWorker();
    void onAnswered(quint64 request, const PortMappingResult &result);
    void onRenewed(quint64 request, const PortMappingResult &result);
    void note(const PortMappingResult &result);
    void onAnswerDeadline();
    void renew();
    // When to renew next, after `result` was shown; `soon` when a silent router is asked again
    // before a lease that still holds runs out.
    void scheduleRenewal(const PortMappingResult &result, bool ipv4Renewed, bool ipv6Renewed,
                         std::optional<std::chrono::milliseconds> soon);
    QList<QHostAddress> pinholeClients() const;
    quint64 nextRequest();
    // Posts a job to the worker, and tells the clock.
    template<typename Job>
    void post(Job job);
    void postRemoval();
    qint64 now() const;

    RouterAccess m_access;
    std::function<QList<QHostAddress>()> m_localAddresses;
    std::shared_ptr<std::atomic<quint64>> m_current;
    QThread *m_thread = nullptr;
    PortMappingWorker *m_worker = nullptr;
    RouterTimer *m_answerDeadline = nullptr;
    RouterTimer *m_renewal = nullptr;
    quint16 m_port = 0;
    bool m_hosting = false;
    bool m_forwarding = false;
    // The router forwarded the port once while hosting: when it stops, it is asked again.
    bool m_forwardedOnce = false;
    QHostAddress m_outsideAddress;
    QString m_lastNote;
    // What the last note said.
    PortMappingResult m_shown;
    // When the lease the router granted last runs out, of the mapping and of the pinholes (on the clock).
    qint64 m_leaseEnds = 0;
    qint64 m_pinholeLeaseEnds = 0;
    // A removal was posted and may still hold the worker when the next Listen comes.
    bool m_removalPosted = false;
    // Whether they still held when the renewal under way was asked for.
    bool m_askedWithinLease = false;
    bool m_askedWithinPinholeLease = false;
};
