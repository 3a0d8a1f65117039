#pragma once

#include "net/ProxyParameters.h"

#include <QString>

// The desktop's proxy, as the desktop's own programs use it: the proxy variables of the
// environment (http_proxy, https_proxy, no_proxy), the GNOME and KDE proxy settings and proxy
// auto-configuration (PAC, WPAD), through libproxy, which Qt's system proxy query uses on
// Linux. Its plugins decide what is read: without them only the environment counts.
namespace DesktopProxy {

// The proxy for fetching url: an HTTP or SOCKS 5 proxy, or an empty host for a direct
// connection (also when the desktop names only proxies of other kinds). Asked for every
// address fetched, so that the desktop's bypass list (GNOME's ignore-hosts, no_proxy) holds.
// May block while a PAC script is fetched or WPAD is looked up; safe from any thread.
TProxyParameters ForUrl(const QString& url);

// libproxy ignores a proxy variable written without a scheme ("proxy:3128"), which curl and
// wget take as an HTTP proxy. This writes "http://" before such values of http_proxy,
// https_proxy and all_proxy (either case) in the process's environment. Programs call it
// at start, before any other thread runs, since changing the environment is not
// thread-safe.
void AdoptProxyVariablesWithoutScheme();

}  // namespace DesktopProxy
