#include "gatewayurl.h"

bool IsGatewayUrl(const QUrl &url, const QHostAddress &gateway)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty()
        || gateway.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    // QUrl writes an address given in another form ("3232235777", "192.168.257") out in full, so
    // those reach the gateway too; a name is never resolved here.
    const QHostAddress host(url.host());
    return host.protocol() == QAbstractSocket::IPv4Protocol && host.toString() == url.host()
           && host == gateway && url.port(80) > 0;
}
