#pragma once

#include "net/ProxyParameters.h"

#include <QString>

#include <optional>

class TBxRegistry;
class TBxUserProfile;

// Decides the HTTP proxy: the program's own settings (the user profile's settings key:
// "ProxyEnable", "ProxyServer", "ProxyPort") when "ProxyEnable" is on, otherwise the
// current user's system proxy: the key
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings when it
// exists, else the desktop's proxy, which the client asks for each address it fetches
// (ProxyForUrl). Every field of proxy is written every time, so a resolution that finds
// nothing also clears an earlier proxy. A profile that has not loaded yet raises (that
// failure belongs to the caller).
void proxySetup(TBxUserProfile& userProfile, TProxyParameters& proxy);

// The same from an open settings key.
TProxyParameters ResolveProxy(TBxRegistry& ownSettings);

// The proxy for fetching url under a resolution: the desktop's for that address when the
// resolution leaves it to the desktop, else the resolution itself.
TProxyParameters ProxyForUrl(const TProxyParameters& resolved, const QString& url);

// The system Internet settings key, read only: its enabled flag and server string, or
// nothing when the key does not exist.
struct SystemProxySettings {
    bool Enable = false;
    QString Server;
};
std::optional<SystemProxySettings> ReadSystemProxyKey();

// Takes a system proxy server string apart: "http=" entries, ";" lists and the first ":"
// as the system settings write them. Returns host and port as far as they got; a port
// that does not convert leaves the host whole and the port 0.
TProxyParameters CutSystemProxyServer(const QString& server);

// A signed decimal 32-bit integer, or nothing.
bool StrToIntStrict(const QString& text, int* value);
