/*
 * Builds the protocol object for a connection and words the notes about its verification code,
 * which securedNote() stores and logNote() reads back.
 */
#include "protocolchoice.h"

#include "classicprotocol.h"
#include "privateprotocol.h"

std::unique_ptr<WireProtocol> ProtocolChoice::protocolFor(bool privately, PrivateChannel::Role role)
{
    // A code from an earlier conversation must not turn up in logNote() for this one.
    m_code.clear();
    if (privately)
        return std::make_unique<PrivateProtocol>(role, m_timing);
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
