#include "clientsocket.h"

// Placeholder until the socket components are written.
ClientSocket::ClientSocket(QObject *parent) : QObject(parent) {}
ClientSocket::~ClientSocket() = default;
void ClientSocket::setHost(const QString &host) { m_host = host; }
QString ClientSocket::host() const { return m_host; }
void ClientSocket::setPort(int port) { m_port = port; }
int ClientSocket::port() const { return m_port; }
void ClientSocket::setActive(bool) {}
bool ClientSocket::isActive() const { return false; }
bool ClientSocket::isConnecting() const { return false; }
CustomWinSocket *ClientSocket::socket() const { return m_connection; }
void ClientSocket::cancelAttempt() {}
void ClientSocket::onAttemptConnected() {}
void ClientSocket::onAttemptFailed() {}
void ClientSocket::onConnectionClosed(CustomWinSocket *) {}
void ClientSocket::onConnectionFailed(CustomWinSocket *, const QString &) {}
void ClientSocket::reportError(ErrorEvent, const QString &) {}
