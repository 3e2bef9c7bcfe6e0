#include "serversocket.h"

// Placeholder until the socket components are written.
ServerSocket::ServerSocket(QObject *parent) : QObject(parent) {}
ServerSocket::~ServerSocket() = default;
void ServerSocket::setPort(int port) { m_port = port; }
int ServerSocket::port() const { return m_port; }
void ServerSocket::setActive(bool) {}
bool ServerSocket::isActive() const { return false; }
quint16 ServerSocket::listeningPort() const { return 0; }
int ServerSocket::activeConnections() const { return int(m_connections.size()); }
CustomWinSocket *ServerSocket::connection(int index) const { return m_connections.value(index); }
void ServerSocket::onNewConnection() {}
void ServerSocket::onConnectionClosed(CustomWinSocket *) {}
void ServerSocket::releaseClosed() {}
