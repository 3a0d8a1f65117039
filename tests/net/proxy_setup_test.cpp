#include "net/ProxySetup.h"

#include "net/DesktopProxy.h"

#include "foundation/TBxTools_Profile.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"

#include <gtest/gtest.h>

#include <optional>

using namespace SettingsStore;

namespace {

const QString SettingsKey = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");
const QString InternetSettingsKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

class ProxySetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestHives::useFresh(QStringLiteral("proxy"));
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
    }
    void TearDown() override { resetHives(); }

    static void put(const QString& key, const QString& name, ValueType type, const QByteArray& data)
    {
        TestHives::putUserValue(key, name, type, data);
    }
    static void putString(const QString& key, const char* name, const QString& text)
    {
        put(key, QString::fromLatin1(name), ValueType::String, encodeString(text));
    }
    static void putDWord(const QString& key, const char* name, std::uint32_t v)
    {
        put(key, QString::fromLatin1(name), ValueType::DWord, encodeDWord(v));
    }

    TProxyParameters resolve()
    {
        TBxUserProfile profile;
        profile.SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
        profile.Loaded();
        TProxyParameters proxy{QStringLiteral("earlier"), 1};  // every run overwrites both fields
        proxySetup(profile, proxy);
        return proxy;
    }
};

// One row: own settings (nullopt: value absent), system settings, expected result.
struct Row {
    const char* label;
    std::optional<std::uint32_t> ownEnable;
    std::optional<QString> ownServer;
    std::optional<QString> ownPort;
    std::optional<std::uint32_t> sysEnable;
    std::optional<QString> sysServer;
    QString host;
    int port;
};

TEST_F(ProxySetupTest, ResolutionTable)
{
    const QString longHost(300, QLatin1Char('h'));
    const Row rows[] = {
        {"own: address, empty port", 1, QStringLiteral("proxy"), QString(), 1, QStringLiteral("sys:1"),
         QStringLiteral("proxy"), 0},
        {"own: port 80x", 1, QStringLiteral("proxy"), QStringLiteral("80x"), {}, {}, QStringLiteral("proxy"), 0},
        {"own: address and port",
         1,
         QStringLiteral("proxy"),
         QStringLiteral("8080"),
         {},
         {},
         QStringLiteral("proxy"),
         8080},
        {"own: taken unchanged", 1, QStringLiteral(" p:1 "), QStringLiteral("-5"), {}, {}, QStringLiteral(" p:1 "), -5},
        {"own: empty address wins over the system", 1, QString(), QStringLiteral("80"), 1, QStringLiteral("sys:1"),
         QString(), 80},
        {"own off, system off", 0, QStringLiteral("proxy"), QStringLiteral("1"), 0, QStringLiteral("p:8080"), QString(),
         0},
        {"own missing, system off", {}, {}, {}, 0, QStringLiteral("p:8080"), QString(), 0},
        {"system http entry first",
         0,
         {},
         {},
         1,
         QStringLiteral("http=p1:8080;https=p2:443"),
         QStringLiteral("p1"),
         8080},
        {"system http entry later", 0, {}, {}, 1, QStringLiteral("ftp=f:21;http=p:3128"), QStringLiteral("p"), 3128},
        {"system host:port", {}, {}, {}, 1, QStringLiteral("p:8080"), QStringLiteral("p"), 8080},
        {"system without http entry", {}, {}, {}, 1, QStringLiteral("https=p:443"), QStringLiteral("https=p"), 443},
        {"system without port", {}, {}, {}, 1, QStringLiteral("p"), QStringLiteral("p"), 0},
        {"system port not a number", {}, {}, {}, 1, QStringLiteral("p:abc"), QStringLiteral("p:abc"), 0},
        {"system list without http entry", {}, {}, {}, 1, QStringLiteral("a:1;b:2"), QStringLiteral("a:1;b:2"), 0},
        {"system empty server", {}, {}, {}, 1, QString(), QString(), 0},
        {"system server missing", {}, {}, {}, 1, {}, QString(), 0},
        {"system enable 2", {}, {}, {}, 2, QStringLiteral("p:81"), QStringLiteral("p"), 81},
        {"only 255 characters after http=",
         {},
         {},
         {},
         1,
         QStringLiteral("http=") + longHost + QStringLiteral(":80"),
         longHost.left(255),
         0},
        {"http= case-sensitive", {}, {}, {}, 1, QStringLiteral("HTTP=p:1;x"), QStringLiteral("HTTP=p:1;x"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        if (row.ownEnable)
            putDWord(SettingsKey, "ProxyEnable", *row.ownEnable);
        if (row.ownServer)
            putString(SettingsKey, "ProxyServer", *row.ownServer);
        if (row.ownPort)
            putString(SettingsKey, "ProxyPort", *row.ownPort);
        if (row.sysEnable)
            putDWord(InternetSettingsKey, "ProxyEnable", *row.sysEnable);
        if (row.sysServer)
            putString(InternetSettingsKey, "ProxyServer", *row.sysServer);
        const TProxyParameters got = resolve();
        EXPECT_EQ(got.Host, row.host);
        EXPECT_EQ(got.Port, row.port);
    }
}

TEST_F(ProxySetupTest, MistypedOwnValuesGiveDefaults)
{
    put(SettingsKey, QStringLiteral("ProxyEnable"), ValueType::String, encodeString(QStringLiteral("1")));
    putString(SettingsKey, "ProxyServer", QStringLiteral("own"));
    putDWord(InternetSettingsKey, "ProxyEnable", 1);
    putString(InternetSettingsKey, "ProxyServer", QStringLiteral("sys:3128"));
    EXPECT_EQ(resolve(), (TProxyParameters{QStringLiteral("sys"), 3128}));

    SetUp();
    putDWord(SettingsKey, "ProxyEnable", 1);
    putDWord(SettingsKey, "ProxyServer", 7);
    putDWord(SettingsKey, "ProxyPort", 8080);
    EXPECT_EQ(resolve(), (TProxyParameters{QString(), 0}));
}

// Without the system key the desktop decides, for each address fetched (here from the
// environment; GNOME's settings in desktop_proxy_test).
TEST_F(ProxySetupTest, DesktopProxyWhenTheSystemKeyIsAbsent)
{
    const struct {
        const char* label;
        const char* lower;
        const char* upper;
        QString host;
        int port;
    } rows[] = {
        {"none: direct", nullptr, nullptr, QString(), 0},
        {"URL with credentials and path", "http://user:secret@envproxy:3128/", nullptr, QStringLiteral("envproxy"),
         3128},
        {"upper-case name", nullptr, "http://upper.example:8000", QStringLiteral("upper.example"), 8000},
        {"lower case preferred", "lower:1", "http://upper:2", QStringLiteral("lower"), 1},
        {"host and port only", "10.0.0.1:8080", nullptr, QStringLiteral("10.0.0.1"), 8080},
        {"no port: the scheme's", "http://noport.example", nullptr, QStringLiteral("noport.example"), 80},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        if (row.lower)
            qputenv("http_proxy", row.lower);
        if (row.upper)
            qputenv("HTTP_PROXY", row.upper);
        DesktopProxy::AdoptProxyVariablesWithoutScheme();
        const TProxyParameters resolved = resolve();
        EXPECT_EQ(resolved, (TProxyParameters{QString(), 0, ptHttp, true}));
        const TProxyParameters got = ProxyForUrl(resolved, QStringLiteral("http://audition.example/a.zip"));
        EXPECT_EQ(got.Host, row.host);
        EXPECT_EQ(got.Port, row.port);
    }

    // The system key, once it exists, is the system setting, even when it says "off".
    SetUp();
    qputenv("http_proxy", "http://envproxy:3128");
    putDWord(InternetSettingsKey, "ProxyEnable", 0);
    EXPECT_EQ(resolve(), (TProxyParameters{QString(), 0}));
    qunsetenv("http_proxy");
}

TEST_F(ProxySetupTest, ProfileNotLoadedReachesTheCaller)
{
    TBxUserProfile profile;
    TProxyParameters proxy;
    try {
        proxySetup(profile, proxy);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("TBxProfileオブジェクトが作成されていません"));
    }
}

}  // namespace
