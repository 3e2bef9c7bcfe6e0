#include "desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

const QString DesktopNotifier::Service = QStringLiteral("org.freedesktop.Notifications");

namespace {
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// How long a notification stays: the service's own default.
constexpr qint32 ServiceDefaultTimeout = -1;

// A service may read the body as markup; the line is the peer's text, never markup.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent, const QDBusConnection &bus) : QObject(parent), m_bus(bus) {}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    // Not asked first whether a service runs: that would wait for the bus. Where none runs, the
    // bus answers the call with an error, which is dropped.
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << m_lastId << QStringLiteral("confabo") << summary.left(200)
         << escaped(body.left(500)) << QStringList() << QVariantMap{{QStringLiteral("category"), QStringLiteral("im.received")}}
         << ServiceDefaultTimeout;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        if (reply.isValid())
            m_lastId = reply.value();
        finished->deleteLater();
    });
}
