// The proxy a download takes when the player's own settings do not name one: the desktop's,
// asked for the address being fetched, from the environment and from GNOME's settings in a
// D-Bus session of the test's own.

#include "common/desktop_session.h"
#include "common/loopback_http_server.h"
#include "common/zip_fixture.h"

#include "common/TestEnv.h"
#include "net/DesktopProxy.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using Connection = LoopbackHttpServer::Connection;
using namespace SettingsStore;

const QString OwnSettings = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");

void putOwn(const QString& name, ValueType type, const QByteArray& data)
{
    Key key = 0;
    ASSERT_EQ(createKey(CurrentUser, OwnSettings, Access::AllAccess, &key), Status::Success);
    ASSERT_EQ(setValue(key, name, type, data), Status::Success);
    closeKey(key);
}

// The archive that both the site and the proxy serve; which of them was asked tells the way
// the download took.
class DesktopProxyTest : public testing::Test {
protected:
    void SetUp() override
    {
        const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("a.zip"));
        archive = ZipFixture::readFile(ZipFixture::make(zip, {{"a.mid", ZipFixture::smallSong()}}));
    }

    QString auditionFile(const QString& url)
    {
        const QString path = QDir(TestEnv::makeDir(QStringLiteral("kpla"))).filePath(QStringLiteral("song.kpla"));
        QProcess make;
        make.start(TestEnv::programPath(QStringLiteral("kpla")),
                   {"make", "--title", "t", "--artist", "a", "--url", url, "--limit", "30", path});
        EXPECT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);
        return path;
    }

    QByteArray archive;
};

// One row: the own settings (on: the test's proxy), the environment and GNOME's proxy settings
// (%1 stands for the proxy's port), and whether the download goes through the proxy.
TEST_F(DesktopProxyTest, ResolutionTable)
{
    const QByteArray served = archive;
    const auto serve = [served](const QByteArray&, Connection& c) {
        c.send(LoopbackHttpServer::reply(200, {}, served));
    };
    LoopbackHttpServer site(serve);
    LoopbackHttpServer proxy(serve);
    const QString url = site.url(QStringLiteral("/a.zip"));
    const QString file = auditionFile(url);
    const QString dead = QString::number(LoopbackHttpServer::unusedPort());

    const QStringList gnomeManual = {QStringLiteral("mode=manual"), QStringLiteral("http.host=127.0.0.1"),
                                     QStringLiteral("http.port=%1")};
    const struct {
        const char* label;
        bool own;
        QMap<QString, QString> environment;
        QStringList gnome;  // org.gnome.system.proxy[.SUB] KEY=VALUE
        bool viaProxy;
    } rows[] = {
        {"none: direct", false, {}, {}, false},
        {"own settings first", true, {{"http_proxy", "http://127.0.0.1:" + dead}}, {}, true},
        {"environment", false, {{"http_proxy", "http://127.0.0.1:%1"}}, {}, true},
        {"environment without a scheme", false, {{"http_proxy", "127.0.0.1:%1"}}, {}, true},
        {"no_proxy", false, {{"http_proxy", "http://127.0.0.1:%1"}, {"no_proxy", "localhost,127.0.0.1"}}, {}, false},
        {"GNOME manual", false, {}, gnomeManual + QStringList{QStringLiteral("ignore-hosts=[]")}, true},
        {"GNOME ignore-hosts",
         false,
         {},
         gnomeManual + QStringList{QStringLiteral("ignore-hosts=['127.0.0.1']")},
         false},
        {"GNOME none over the environment", false, {{"http_proxy", "http://127.0.0.1:%1"}}, {"mode=none"}, false},
    };
    const QString port = QString::number(proxy.port());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        putOwn(QStringLiteral("ProxyEnable"), ValueType::DWord, encodeDWord(row.own ? 1 : 0));
        putOwn(QStringLiteral("ProxyServer"), ValueType::String, encodeString(QStringLiteral("127.0.0.1")));
        putOwn(QStringLiteral("ProxyPort"), ValueType::String, encodeString(port));

        DesktopSession session;
        ASSERT_TRUE(session.ok()) << qPrintable(session.error());
        QProcessEnvironment environment;
        for (auto it = row.environment.begin(); it != row.environment.end(); ++it)
            environment.insert(it.key(), QString(it.value()).replace(QLatin1String("%1"), port));
        if (!row.gnome.isEmpty()) {
            environment.insert(QStringLiteral("DESKTOP_SESSION"), QStringLiteral("gnome"));
            environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
            for (const QString& setting : row.gnome) {
                const QString path = setting.section(QLatin1Char('='), 0, 0);
                const QString sub = path.contains(QLatin1Char('.'))
                                        ? QLatin1Char('.') + path.section(QLatin1Char('.'), 0, 0)
                                        : QString();
                const QString value = setting.section(QLatin1Char('='), 1).replace(QLatin1String("%1"), port);
                ASSERT_TRUE(session.gsettingsSet(QStringLiteral("org.gnome.system.proxy") + sub,
                                                 path.section(QLatin1Char('.'), -1), value))
                    << qPrintable(setting);
            }
        }

        const qsizetype siteBefore = site.requests().size();
        const qsizetype proxyBefore = proxy.requests().size();
        const std::unique_ptr<QProcess> check =
            session.start(TestEnv::programPath(QStringLiteral("kpla")), {QStringLiteral("check"), file}, environment);
        ASSERT_TRUE(check->waitForFinished(60000));
        EXPECT_EQ(check->exitCode(), 0) << check->readAllStandardError().toStdString();
        EXPECT_EQ(proxy.requests().size() - proxyBefore, row.viaProxy ? 1 : 0);
        EXPECT_EQ(site.requests().size() - siteBefore, row.viaProxy ? 0 : 1);
        if (row.viaProxy && proxy.requests().size() > proxyBefore) {
            EXPECT_TRUE(proxy.requests().last().startsWith("GET " + url.toUtf8() + " HTTP/1.1\r\n"));
        }
    }
}

// What the environment says for other addresses and kinds of proxy, asked in this process.
TEST(DesktopProxyEnvironmentTest, ProxyForEachAddress)
{
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "DESKTOP_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        qunsetenv(name);
    qputenv("http_proxy", "http://plain.example:3128");
    qputenv("https_proxy", "secure.example:8443");  // no scheme: taken as curl takes it
    qputenv("no_proxy", ".shop.example");
    DesktopProxy::AdoptProxyVariablesWithoutScheme();
    const struct {
        const char* url;
        TProxyParameters expected;
    } rows[] = {
        {"http://audition.example/a.zip", {QStringLiteral("plain.example"), 3128}},
        {"https://audition.example/a.zip", {QStringLiteral("secure.example"), 8443}},
        {"http://www.shop.example/a.zip", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DesktopProxy::ForUrl(QString::fromLatin1(row.url)), row.expected) << row.url;

    qputenv("http_proxy", "socks5://socks.example");  // a SOCKS proxy without a port: its usual one
    EXPECT_EQ(DesktopProxy::ForUrl(QStringLiteral("http://audition.example/a.zip")),
              (TProxyParameters{QStringLiteral("socks.example"), 1080, ptSocks5}));
    qputenv("http_proxy", "http://noport.example");
    EXPECT_EQ(DesktopProxy::ForUrl(QStringLiteral("http://audition.example/a.zip")),
              (TProxyParameters{QStringLiteral("noport.example"), 80}));
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
        qunsetenv(name);
}

}  // namespace
