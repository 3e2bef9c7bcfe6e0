#pragma once

#include "steplimit.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

// One UPnP control request (a SOAP action) to a router's service and its answer, over HttpExchange.
struct SoapTarget
{
    // Where the request goes: the control address's host, or another address of the same router
    // (its IPv6 one), at the control address's port and path.
    QHostAddress host;
    QUrl controlUrl;
    QString serviceType;
    // The address the request leaves from; null: the system's choice.
    QHostAddress source;
    // Whether the answer is awaited: a removal that is never asked again needs none.
    bool awaitAnswer = true;
};

struct SoapReply
{
    static constexpr int NoAnswer = -1;
    static constexpr int Sent = -3;
    int code = NoAnswer; // 0 (done), the router's UPnP error code, NoAnswer, or Sent (none awaited)
    QByteArray body;
};

SoapReply SoapCall(const SoapTarget &target, const QString &action,
                   const QList<std::pair<QString, QString>> &arguments, qsizetype answerLimit,
                   const StepLimit &limit);

// The text of the first element of this name in a SOAP answer.
QString SoapElementText(const QByteArray &xmlText, QLatin1StringView element);

// The request line's path (with its query) and the Host header for an HTTP request to `url`.
QByteArray RequestPath(const QUrl &url);
QByteArray HostHeader(const QHostAddress &host, quint16 port);
