/*
 * Turns opening, renewing and removing a pinhole into SOAP actions, all sent through call(), which
 * adds the target and the time limit. open() returns the router's number for the pinhole, and
 * update() and close() need that number together with the same client address. Nothing is
 * remembered here between calls, so the caller keeps the numbers and the lease times.
 */
#include "pinholeclient.h"

#include "soapcall.h"

#include <algorithm>

namespace {
// IANA's number for TCP, as the firewall service names protocols.
const QString Tcp = QStringLiteral("6");
} // namespace

PinholeClient::PinholeClient(const RouterAccess &access, const QHostAddress &gateway6, const QUrl &controlUrl,
                             const QString &serviceType)
    : m_access(access), m_gateway6(gateway6), m_controlUrl(controlUrl), m_serviceType(serviceType)
{
}

quint32 PinholeClient::leaseFor(quint32 leaseSeconds)
{
    // 0 becomes 1 and 100000 becomes 86400, so a request never asks for a lease outside the range.
    return std::clamp<quint32>(leaseSeconds, 1, LongestLease);
}

SoapReply PinholeClient::call(const QHostAddress &client, const QString &action,
                              const QList<std::pair<QString, QString>> &arguments, const StepLimit &attempt)
{
    // The client goes into the target as the address to send from. Each request gets its own
    // soapDeadline, within what the attempt has left.
    return SoapCall(SoapTarget{m_gateway6, m_controlUrl, m_serviceType, client, true}, action, arguments, m_access.answerLimit,
                    attempt.within(m_access.soapDeadline));
}

PinholeClient::Opened PinholeClient::open(const QHostAddress &client, quint16 port, quint32 leaseSeconds,
                                          const StepLimit &attempt)
{
    // Any remote address and port; only this computer's address and the listening port.
    const SoapReply reply = call(client, QStringLiteral("AddPinhole"),
                                 {{QStringLiteral("RemoteHost"), QString()},
                                  {QStringLiteral("RemotePort"), QStringLiteral("0")},
                                  {QStringLiteral("InternalClient"), client.toString()},
                                  {QStringLiteral("InternalPort"), QString::number(port)},
                                  {QStringLiteral("Protocol"), Tcp},
                                  {QStringLiteral("LeaseTime"), QString::number(leaseFor(leaseSeconds))}},
                                 attempt);
    Opened opened;
    opened.code = reply.code;
    // The router's error code, or NoAnswer, goes back unchanged, and id stays 0.
    if (reply.code != 0)
        return opened;
    bool ok = false;
    // Empty or non-numeric text fails the conversion. The number is held in 16 bits: 65535 is
    // accepted, 65536 is not.
    const uint id = SoapElementText(reply.body, QLatin1StringView("UniqueID")).toUInt(&ok);
    if (!ok || id > 0xffff) {
        // Done, says the router, but with no number to renew or remove it by: not counted as
        // open; its lease ends it.
        opened.code = SoapReply::NoAnswer;
        return opened;
    }
    opened.id = quint16(id);
    return opened;
}

int PinholeClient::update(const QHostAddress &client, quint16 id, quint32 leaseSeconds, const StepLimit &attempt)
{
    // The lease is clamped as in open(), so 0 asks for one more second and does not remove the
    // pinhole; close() is for that.
    return call(client, QStringLiteral("UpdatePinhole"),
                {{QStringLiteral("UniqueID"), QString::number(id)},
                 {QStringLiteral("NewLeaseTime"), QString::number(leaseFor(leaseSeconds))}},
                attempt)
        .code;
}

int PinholeClient::close(const QHostAddress &client, quint16 id, const StepLimit &attempt)
{
    // A pinhole the router no longer has comes back as NoSuchEntry, which PinholeKeeper counts as
    // closed.
    return call(client, QStringLiteral("DeletePinhole"), {{QStringLiteral("UniqueID"), QString::number(id)}}, attempt)
        .code;
}
