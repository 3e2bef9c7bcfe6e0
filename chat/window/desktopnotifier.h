#pragma once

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

    explicit DesktopNotifier(QObject *parent = nullptr);

    // Whether a notification service answers on the session bus now.
    static bool serviceRuns();
    // Shows `summary` and `body` (plain text: markup is escaped); nothing where no service runs.
    // The call does not wait for the service.
    void notify(const QString &summary, const QString &body);

private:
    quint32 m_lastId = 0;
};
