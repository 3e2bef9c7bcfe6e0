#include "protocolchoice.h"

#include "classicprotocol.h"
#include "privateprotocol.h"

void ProtocolChoice::setDataFolder(const QString &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    m_identity.reset();
}

QString ProtocolChoice::dataFolder() const
{
    return m_folder.isEmpty() ? IdentityStore::defaultFolder() : m_folder;
}

std::unique_ptr<WireProtocol> ProtocolChoice::protocolFor(bool privately, PrivateChannel::Role role)
{
    if (privately) {
        QString error;
        if (!m_identity) {
            IdentityStore::Loaded loaded = IdentityStore(dataFolder()).loadOrMake();
            m_identity = std::move(loaded.identity);
            error = loaded.error;
        }
        return std::make_unique<PrivateProtocol>(role, m_timing, m_identity, error);
    }
    // A classic conversation after a private one: a log saved now is no longer the private one's.
    // (A caller turned away during a private conversation changes nothing.)
    m_code.clear();
    return std::make_unique<ClassicProtocol>();
}

QString ProtocolChoice::securedNote(const QString &code)
{
    m_code = code;
    return QStringLiteral("Private conversation. Read this code to your peer: ") + code;
}

QString ProtocolChoice::logNote() const
{
    return m_code.isEmpty() ? QString() : QStringLiteral("Private conversation, verification code ") + m_code;
}
