#include "gatewayurl.h"

bool IsGatewayUrl(const QUrl &url, const QHostAddress &gateway)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty()
        || gateway.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const QHostAddress host(url.host());
    // QHostAddress also reads shortened forms ("127.1"); only the address written out counts.
    return host.protocol() == QAbstractSocket::IPv4Protocol && host.toString() == url.host()
           && host == gateway && url.port(80) > 0;
}
