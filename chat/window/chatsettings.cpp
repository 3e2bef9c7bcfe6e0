/*
 * Keeps the chat's settings in an INI file under one key each, checking values when they are read
 * rather than when they are set. Construction first probes the file and moves it aside if it
 * cannot be read, then opens the QSettings that the getters and setters share. Getters for the
 * name, the port and the switches turn a missing or unusable value into a default; setters pass
 * values on as given, except that addAddress trims, reorders and shortens its list.
 */
#include "chatsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString DefaultUserName = QStringLiteral("User");
constexpr int DefaultPort = 6767;
// Counted in QString's UTF-16 units; it bounds each stored address as well as the user name.
constexpr int MaxNameLength = 255;

// These strings are the names in the file: after renaming one, a value stored under the old name
// is no longer found and its default applies.
const char *const NameKey = "userName";
const char *const PortKey = "port";
const char *const PrivateKey = "privateConversation";
const char *const TorKey = "reachableThroughTor";
const char *const ForwardingKey = "forwardPort";
const char *const TimesKey = "showTimes";
const char *const PrivateTextKey = "privateTextInNotifications";
const char *const GeometryKey = "windowGeometry";
const char *const AddressesKey = "addressesJoined";

// QSettings reads the file when it is made; a file it cannot read is moved aside first, so that
// the settings start from their defaults and the next write does not mix old and new.
QString setAside(const QString &fileName)
{
    // The path "." is the file's own folder, created with its missing parents even when there is
    // no file yet.
    QFileInfo(fileName).dir().mkpath(QStringLiteral("."));
    if (!QFileInfo::exists(fileName))
        return QString();
    QSettings probe(fileName, QSettings::IniFormat);
    const QSettings::Status status = probe.status();
    if (status == QSettings::NoError)
        return QString();
    const QString kept = fileName + QStringLiteral(".damaged");
    // QFile::rename does not overwrite, so an earlier kept copy has to go first; only the latest
    // damaged file is kept.
    QFile::remove(kept);
    const bool moved = QFile::rename(fileName, kept);
    const QString what = status == QSettings::FormatError ? QStringLiteral("is damaged")
                                                          : QStringLiteral("cannot be read");
    if (moved)
        return QStringLiteral("The settings file \"%1\" %2: the default settings are used, and the old file "
                              "was kept as \"%3\".")
            .arg(QDir::toNativeSeparators(fileName), what, QDir::toNativeSeparators(kept));
    // The rename failed, so the message names no kept copy.
    return QStringLiteral("The settings file \"%1\" %2: the default settings are used.")
        .arg(QDir::toNativeSeparators(fileName), what);
}
} // namespace

QString ChatSettings::userFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/confabo121/confabo.conf");
}

ChatSettings::ChatSettings(const QString &fileName)
    : m_damage(setAside(fileName)), m_settings(fileName, QSettings::IniFormat)
{
}

QString ChatSettings::fileName() const
{
    return m_settings.fileName();
}

bool ChatSettings::boolValue(const char *key, bool fallback) const
{
    const QVariant value = m_settings.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    // Compared as text because an INI file gives back strings, while a value set in this run is
    // still a bool; both become "true" or "false" here. Other text, such as "yes", gives the
    // fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

QString ChatSettings::userName() const
{
    const QString name = m_settings.value(QLatin1String(NameKey)).toString();
    if (name.isEmpty() || name.size() > MaxNameLength)
        return DefaultUserName;
    return name;
}

void ChatSettings::setUserName(const QString &name)
{
    m_settings.setValue(QLatin1String(NameKey), name);
}

int ChatSettings::port() const
{
    bool ok = false;
    const int port = m_settings.value(QLatin1String(PortKey)).toString().toInt(&ok);
    // A missing or non-numeric value leaves ok false, and 0 or 70000 fails the range; each of
    // these reads as 6767.
    return ok && port >= 1 && port <= 65535 ? port : DefaultPort;
}

void ChatSettings::setPort(int port)
{
    m_settings.setValue(QLatin1String(PortKey), port);
}

bool ChatSettings::isPrivate() const
{
    return boolValue(PrivateKey, false);
}

void ChatSettings::setPrivate(bool privately)
{
    m_settings.setValue(QLatin1String(PrivateKey), privately);
}

bool ChatSettings::reachableThroughTor() const
{
    return boolValue(TorKey, false);
}

void ChatSettings::setReachableThroughTor(bool on)
{
    m_settings.setValue(QLatin1String(TorKey), on);
}

bool ChatSettings::forwarding() const
{
    return boolValue(ForwardingKey, true);
}

void ChatSettings::setForwarding(bool forwarding)
{
    m_settings.setValue(QLatin1String(ForwardingKey), forwarding);
}

bool ChatSettings::timesShown() const
{
    return boolValue(TimesKey, true);
}

void ChatSettings::setTimesShown(bool shown)
{
    m_settings.setValue(QLatin1String(TimesKey), shown);
}

bool ChatSettings::privateTextInNotifications() const
{
    return boolValue(PrivateTextKey, false);
}

void ChatSettings::setPrivateTextInNotifications(bool shown)
{
    m_settings.setValue(QLatin1String(PrivateTextKey), shown);
}

QByteArray ChatSettings::windowGeometry() const
{
    return m_settings.value(QLatin1String(GeometryKey)).toByteArray();
}

void ChatSettings::setWindowGeometry(const QByteArray &geometry)
{
    m_settings.setValue(QLatin1String(GeometryKey), geometry);
}

QStringList ChatSettings::addresses() const
{
    QStringList kept;
    const QStringList stored = m_settings.value(QLatin1String(AddressesKey)).toStringList();
    for (const QString &address : stored) {
        const QString trimmed = address.trimmed();
        // Blank, overlong and repeated entries are skipped without counting towards the limit, so
        // a hand-edited list still comes back clean; the first of two equal entries keeps its
        // place.
        if (!trimmed.isEmpty() && trimmed.size() <= MaxNameLength && !kept.contains(trimmed))
            kept.append(trimmed);
        if (kept.size() == MaxAddresses)
            break;
    }
    return kept;
}

void ChatSettings::addAddress(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return;
    QStringList addresses = this->addresses();
    // Removing before prepending moves a known address to the front instead of listing it twice.
    // With 20 stored, joining one of them again keeps 20, while a new one makes 21 and the oldest
    // drops off.
    addresses.removeAll(trimmed);
    addresses.prepend(trimmed);
    while (addresses.size() > MaxAddresses)
        addresses.removeLast();
    m_settings.setValue(QLatin1String(AddressesKey), addresses);
}

void ChatSettings::sync()
{
    m_settings.sync();
}
