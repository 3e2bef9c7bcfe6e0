/*
 * Builds the protocol object for each new connection, and ties the identity and the peers file to
 * one data folder. Private protocols share one identity, loaded at the first private call.
 */
#include "protocolchoice.h"

#include "classicprotocol.h"
#include "privateprotocol.h"

#include <QDir>

void ProtocolChoice::setDataFolder(const QString &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    // The identity belongs to the old folder; without this reset the next private conversation
    // would still use it.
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
            // Stays empty when the identity was already held.
            error = loaded.error;
        }
        return std::make_unique<PrivateProtocol>(role, m_timing, m_identity, error);
    }
    return std::make_unique<ClassicProtocol>();
}

QString ProtocolChoice::peersFile() const
{
    return QDir(dataFolder()).filePath(QStringLiteral("peers.json"));
}
