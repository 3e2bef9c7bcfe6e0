/*
 * Turns requests to host or call into work for tor, holding each as a wish until tor is ready.
 * publish() and call() record what is wanted and start tor if need be; onTorReady() then adds the
 * onion service, dials through the SOCKS connector, or both. addOnion() reuses the kept key or has
 * tor make one, and stores a new key before the address is announced. onTorFailed() drops all
 * wishes and reports once, if anything was wanted or running.
 */
#include "torservice.h"

#include "onionaddress.h"
#include "owneronlyfile.h"
#include "secretbytes.h"
#include "socksconnector.h"
#include "torcontrol.h"
#include "torprocess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {
constexpr qsizetype MaxKeyFileBytes = 1024;
const QByteArray KeyType = "ED25519-V3:";

// The key file: the address on its first line, the key as tor gave it ("ED25519-V3:<base64>") on
// the second, so the address can be shown while tor is not running.
struct KeptKey
{
    QString address;
    QByteArray key; // wiped by its owner
};

// Gives the key only when both lines hold what they should; otherwise nothing, and addOnion() then
// asks tor for a new key.
std::optional<KeptKey> readKey(const QString &path)
{
    OwnerOnlyFile::Read read = OwnerOnlyFile::read(path, MaxKeyFileBytes);
    if (read.status != OwnerOnlyFile::Read::Status::Read)
        return std::nullopt;
    const qsizetype lineEnd = read.bytes.indexOf('\n');
    KeptKey kept;
    kept.address = QString::fromLatin1(read.bytes.left(lineEnd));
    kept.key = read.bytes.mid(lineEnd + 1).trimmed();
    SecretBytes::wipe(read.bytes);
    // The key is put into a control command as it stands, so a space or line break in it would
    // change the command's meaning; only base64 characters are let through.
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/=]+$"));
    if (lineEnd < 0 || OnionAddress::check(kept.address) != OnionAddress::Verdict::Valid
        || !kept.key.startsWith(KeyType)
        || !base64.match(QString::fromLatin1(kept.key.mid(KeyType.size()))).hasMatch()) {
        SecretBytes::wipe(kept.key);
        return std::nullopt;
    }
    return kept;
}
} // namespace

TorService::TorService(QObject *parent) : QObject(parent)
{
    m_tor = new TorProcess(this);
    m_connector = new SocksConnector(this);
    connect(m_tor, &TorProcess::progressed, this, &TorService::progressed);
    connect(m_tor, &TorProcess::ready, this, &TorService::onTorReady);
    connect(m_tor, &TorProcess::failed, this, &TorService::onTorFailed);
    connect(m_connector, &SocksConnector::waiting, this, &TorService::waiting);
    connect(m_connector, &SocksConnector::connected, this, &TorService::connected);
    // A failed call is passed on directly and not through onTorFailed(), so hosting goes on
    // undisturbed.
    connect(m_connector, &SocksConnector::failed, this,
            [this](SocksConnector::Failure failure) { Q_EMIT failed(SocksConnector::reason(failure)); });
}

TorService::~TorService()
{
    stop();
}

void TorService::setDataFolder(const QString &folder)
{
    m_folder = folder;
}

TorProcess &TorService::process()
{
    return *m_tor;
}

SocksConnector &TorService::connector()
{
    return *m_connector;
}

QString TorService::keyFile() const
{
    return m_folder + QStringLiteral("/onion-service.key");
}

QString TorService::address() const
{
    // A published service answers from memory; otherwise the key file is read at each call, and
    // its secret half wiped as only the address is needed.
    if (!m_serviceId.isEmpty())
        return m_serviceId + QStringLiteral(".onion");
    std::optional<KeptKey> kept = readKey(keyFile());
    if (!kept)
        return {};
    SecretBytes::wipe(kept->key);
    return kept->address;
}

bool TorService::isPublished() const
{
    return !m_serviceId.isEmpty();
}

void TorService::publish(quint16 virtualPort, quint16 target)
{
    m_virtualPort = virtualPort;
    m_target = target;
    // Set before start(), which may fail within the call when tor is missing: onTorFailed() stays
    // silent unless something is wanted. If tor is already starting, start() does nothing and
    // onTorReady() picks the wish up.
    m_publishWanted = true;
    if (m_tor->state() == TorProcess::State::Ready)
        addOnion();
    else
        m_tor->start(m_folder + QStringLiteral("/tor"));
}

void TorService::unpublish()
{
    // Cleared even when nothing is published yet: an ADD_ONION still under way has no id to
    // delete, and its reply handler removes the service when it finds the wish gone.
    m_publishWanted = false;
    if (m_serviceId.isEmpty() || !m_tor->control())
        return;
    m_tor->control()->command("DEL_ONION " + m_serviceId.toLatin1());
    m_serviceId.clear();
}

// The file goes first, so that addOnion() finds no key and asks for a new one. If it cannot be
// removed, the published service stays as it was. When nothing is published, the new address comes
// with the next publish().
QString TorService::renewAddress()
{
    if (QFile::exists(keyFile()) && !QFile::remove(keyFile()))
        return QStringLiteral("The onion key %1 cannot be removed.").arg(QDir::toNativeSeparators(keyFile()));
    if (!m_serviceId.isEmpty()) {
        m_tor->control()->command("DEL_ONION " + m_serviceId.toLatin1());
        m_serviceId.clear();
        addOnion();
    }
    return {};
}

void TorService::call(const QString &host, quint16 port)
{
    m_callHost = host;
    m_callPort = port;
    m_callWanted = true;
    if (m_tor->state() == TorProcess::State::Ready) {
        m_callWanted = false;
        m_connector->connectTo(m_tor->socksPort(), host, port);
    } else {
        m_tor->start(m_folder + QStringLiteral("/tor"));
    }
}

void TorService::cancelCall()
{
    m_callWanted = false;
    m_connector->cancel();
}

bool TorService::isCalling() const
{
    return m_callWanted || m_connector->isBusy();
}

void TorService::stop()
{
    // Wishes go before tor does, so an ADD_ONION that fails because of the stop raises no
    // failed().
    m_publishWanted = m_callWanted = false;
    m_serviceId.clear();
    m_connector->cancel();
    m_tor->stop();
}

void TorService::onTorReady()
{
    // The publish wish stays set, since the reply in addOnion() checks it again; the call wish is
    // used up here.
    if (m_publishWanted)
        addOnion();
    if (m_callWanted) {
        m_callWanted = false;
        m_connector->connectTo(m_tor->socksPort(), m_callHost, m_callPort);
    }
}

void TorService::addOnion()
{
    // One ADD_ONION at a time; the flag falls when its reply comes.
    if (m_adding || !m_tor->control())
        return;
    std::optional<KeptKey> kept = readKey(keyFile());
    QByteArray line = "ADD_ONION " + (kept ? kept->key : QByteArray("NEW:ED25519-V3"))
                      + QStringLiteral(" Port=%1,127.0.0.1:%2").arg(m_virtualPort).arg(m_target).toLatin1();
    if (kept)
        SecretBytes::wipe(kept->key);
    m_adding = true;
    m_tor->control()->command(line, [this](const TorControl::Reply &reply) {
        m_adding = false;
        // Tor returns a PrivateKey only for a key it has just made, so with a kept key this is
        // empty and the file is not written again.
        QByteArray key = reply.value("PrivateKey");
        const QString id = QString::fromLatin1(reply.value("ServiceID"));
        const QString address = id + QStringLiteral(".onion");
        if (!reply.ok() || OnionAddress::check(address) != OnionAddress::Verdict::Valid) {
            SecretBytes::wipe(key);
            if (m_publishWanted)
                onTorFailed(QStringLiteral("Tor could not publish the onion service."));
            return;
        }
        if (!m_publishWanted) {
            // Listening ended while tor was adding it.
            m_tor->control()->command("DEL_ONION " + id.toLatin1());
            SecretBytes::wipe(key);
            return;
        }
        if (!key.isEmpty()) {
            QByteArray contents = address.toLatin1() + '\n' + key + '\n';
            const QString error = OwnerOnlyFile::write(keyFile(), contents);
            SecretBytes::wipe(contents);
            SecretBytes::wipe(key);
            if (!error.isEmpty()) {
                // Published, but it would change with the next run: say so rather than hide it.
                m_tor->control()->command("DEL_ONION " + id.toLatin1());
                onTorFailed(error);
                return;
            }
        }
        m_serviceId = id;
        Q_EMIT published(address);
    });
    SecretBytes::wipe(line);
}

void TorService::onTorFailed(const QString &reason)
{
    // Worked out before the lines below clear it. Tor ending while idle is thus not reported, and
    // a failed publication also ends a call, with one failed() for both.
    const bool wanted = m_publishWanted || m_callWanted || m_connector->isBusy() || !m_serviceId.isEmpty();
    m_publishWanted = m_callWanted = false;
    m_serviceId.clear();
    m_connector->cancel();
    if (wanted)
        Q_EMIT failed(reason);
}
