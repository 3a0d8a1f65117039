#pragma once

#include <QString>

// The kind of proxy: the own settings and the system key name HTTP proxies; the desktop may
// also name a SOCKS 5 proxy.
enum TProxyType { ptHttp, ptSocks5 };

// The proxy parameters of the HTTP client: an empty host means a direct connection.
// The proxy resolution writes every field every time it runs, so a later resolution that
// finds nothing also clears an earlier proxy. A port of 0 is kept as it is (never
// replaced by a default), so such a proxy fails to connect.
struct TProxyParameters {
    QString Host;
    int Port = 0;
    TProxyType Type = ptHttp;
    // Neither the own settings nor the system key decide: the desktop's proxy is asked for
    // each address fetched, since its bypass list depends on the address. Host and Port are
    // empty then.
    bool Desktop = false;

    bool operator==(const TProxyParameters&) const = default;
};
