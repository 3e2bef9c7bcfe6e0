#include "customwinsocket.h"

#include <QTcpSocket>

// Placeholder until the socket components are written.
CustomWinSocket::CustomWinSocket(QTcpSocket *socket, QObject *parent) : QObject(parent), m_socket(socket) {}
CustomWinSocket::~CustomWinSocket() = default;
qint64 CustomWinSocket::sendText(const QByteArray &) { return 0; }
QByteArray CustomWinSocket::receiveText() { return {}; }
QString CustomWinSocket::remoteAddress() const { return m_remoteAddress; }
void CustomWinSocket::close() {}
bool CustomWinSocket::isOpen() const { return m_open; }
void CustomWinSocket::onDisconnected() {}
void CustomWinSocket::onErrorOccurred() {}
void CustomWinSocket::finish() {}
