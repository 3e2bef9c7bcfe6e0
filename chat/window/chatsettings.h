#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

// What the chat program keeps between runs, in one settings file in the user's config folder: the
// user name, the port, a private conversation, forwarding, the times on the page, notifications'
// text, the window's place and size, and the addresses joined last. Absent is never kept: a new
// run is present. Every value read is checked; a value out of its range reads as its default, and
// a file that cannot be read at all is moved aside, named in damage(), and replaced by defaults.
class ChatSettings
{
public:
    static constexpr int MaxAddresses = 20;

    // The user's own file: "confabo121/confabo.conf" in the config folder ($XDG_CONFIG_HOME, else
    // ~/.config).
    static QString userFileName();

    explicit ChatSettings(const QString &fileName);

    QString fileName() const;
    // Empty, or a sentence naming the damaged file, where it was kept and that defaults are used.
    QString damage() const { return m_damage; }

    QString userName() const;
    void setUserName(const QString &name);
    int port() const;
    void setPort(int port);
    bool isPrivate() const;
    void setPrivate(bool privately);
    // Settings > Reachable through Tor; off by default.
    bool reachableThroughTor() const;
    void setReachableThroughTor(bool on);
    bool forwarding() const;
    void setForwarding(bool forwarding);
    bool timesShown() const;
    void setTimesShown(bool shown);
    // Whether a notification of a private conversation's line shows its text; off by default,
    // so a private line is never on screen where the person did not look.
    bool privateTextInNotifications() const;
    void setPrivateTextInNotifications(bool shown);
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);

    // The addresses joined, newest first, at most MaxAddresses, each once.
    QStringList addresses() const;
    void addAddress(const QString &address);

    // Writes what changed; QSettings also writes on its own, and when it is destroyed.
    void sync();

private:
    bool boolValue(const char *key, bool fallback) const;

    QString m_damage; // first: a damaged file is moved aside before QSettings reads it
    mutable QSettings m_settings;
};
