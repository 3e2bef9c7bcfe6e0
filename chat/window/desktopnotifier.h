#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// A desktop notification for a peer's line that arrives while the window is in the background,
// through the freedesktop notification service on the session bus. Where no service runs (no
// session bus, or nothing owns the name) it shows nothing and costs nothing. Each new one replaces
// the last, so a flood of lines leaves one notification, not hundreds.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static const QString Service; // org.freedesktop.Notifications

    // `bus`: where the service is asked; the session bus unless a test gives its own.
    explicit DesktopNotifier(QObject *parent = nullptr, const QDBusConnection &bus = QDBusConnection::sessionBus());

    // Shows `summary` and `body` (plain text: markup is escaped); nothing where no service runs.
    // The call does not wait for the service.
    void notify(const QString &summary, const QString &body);

private:
    QDBusConnection m_bus;
    quint32 m_lastId = 0;
};
