/*
 * Picks the HTTP client's proxy: the profile's own settings when enabled, else the system Internet
 * settings key, else the desktop for each address. ResolveProxy applies that order and returns
 * fresh parameters each time, which proxySetup assigns whole. CutSystemProxyServer and
 * StrToIntStrict turn the system server string and the port text into host and port. ProxyForUrl
 * later applies a Desktop result to each URL.
 */
#include "ProxySetup.h"

#include "foundation/TBxTools_Profile.h"
#include "net/DesktopProxy.h"

namespace {

const QString InternetSettings = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
constexpr int MaxServerPart = 255;

}  // namespace

bool StrToIntStrict(const QString& text, int* value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text or a lone sign is not a number.
    if (i == text.size())
        return false;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        // This bound lets the negative minimum through: "-2147483648" reaches 2147483648 here and
        // becomes INT32_MIN below, while "2147483648" passes the loop and fails the range check.
        // It also keeps long runs of digits from overflowing.
        if (v > qint64(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    *value = int(v);
    return true;
}

TProxyParameters CutSystemProxyServer(const QString& server)
{
    TProxyParameters result;
    QString s = server;
    result.Host = s;
    if (s.isEmpty())
        return result;
    // For "ftp=a:21;http=p:8080;https=b:443", the piece after "http=" is cut at the next ";" to
    // "p:8080", giving host p and port 8080. Without "http=", the whole string is split at its
    // first colon.
    const qsizetype http = s.indexOf(QStringLiteral("http="));
    if (http >= 0) {
        s = s.mid(http + 5, MaxServerPart);
        const qsizetype semicolon = s.indexOf(QLatin1Char(';'));
        if (semicolon >= 0)
            s = s.left(semicolon);
        result.Host = s;
    }
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        int port = 0;
        if (!StrToIntStrict(s.mid(colon + 1, MaxServerPart), &port))
            return result;  // the host keeps the ":" and what follows; the port stays 0
        result.Port = port;
        result.Host = s.left(colon);
    }
    return result;
}

std::optional<SystemProxySettings> ReadSystemProxyKey()
{
    TBxRegistry reg;
    if (!reg.OpenKeyReadOnly(QStringLiteral("\\") + InternetSettings))
        return std::nullopt;
    SystemProxySettings settings;
    settings.Enable = reg.ReadBoolOrDefault(QStringLiteral("ProxyEnable"), false);
    settings.Server = reg.ReadStringOrDefault(QStringLiteral("ProxyServer"), QString());
    return settings;
}

TProxyParameters ResolveProxy(TBxRegistry& ownSettings)
{
    TProxyParameters result;
    if (ownSettings.ReadBoolOrDefault(QStringLiteral("ProxyEnable"), false)) {
        // The own settings are taken as they are: no trimming, no splitting.
        result.Host = ownSettings.ReadStringOrDefault(QStringLiteral("ProxyServer"), QString());
        int port = 0;
        if (StrToIntStrict(ownSettings.ReadStringOrDefault(QStringLiteral("ProxyPort"), QString()), &port))
            result.Port = port;
        return result;
    }
    try {
        const std::optional<SystemProxySettings> system = ReadSystemProxyKey();
        if (!system) {
            // A key that does not open leaves the choice to the desktop, for each address.
            result.Desktop = true;
            return result;
        }
        // The key exists but its proxy is off: a direct connection.
        if (!system->Enable)
            return result;
        result = CutSystemProxyServer(system->Server);
    } catch (...) {
        // Whatever goes wrong with the system settings is not reported: no proxy.
    }
    return result;
}

TProxyParameters ProxyForUrl(const TProxyParameters& resolved, const QString& url)
{
    return resolved.Desktop ? DesktopProxy::ForUrl(url) : resolved;
}

void proxySetup(TBxUserProfile& userProfile, TProxyParameters& proxy)
{
    proxy = ResolveProxy(*userProfile.SettingsRegistry());
}
