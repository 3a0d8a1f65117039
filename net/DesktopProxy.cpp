#include "DesktopProxy.h"

#include <QNetworkProxyFactory>
#include <QUrl>

namespace DesktopProxy {

TProxyParameters ForUrl(const QString& url)
{
    // The desktop may name several proxies in order (a PAC script's list); the client
    // tries one, so it takes the first that it can use. Qt ends every list with a direct
    // connection.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url, QUrl::StrictMode)));
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy: return {};
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            // A proxy named without a port is asked at its scheme's port.
            return {proxy.hostName(), proxy.port() > 0 ? int(proxy.port()) : 80, ptHttp};
        case QNetworkProxy::Socks5Proxy:
            return {proxy.hostName(), proxy.port() > 0 ? int(proxy.port()) : 1080, ptSocks5};
        default: break;  // FTP proxies and the like carry no HTTP
        }
    }
    return {};
}

void AdoptProxyVariablesWithoutScheme()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QByteArray value = qgetenv(name).trimmed();
        if (!value.isEmpty() && !value.contains("://"))
            qputenv(name, "http://" + value);
    }
}

}  // namespace DesktopProxy
