#include "common/loopback_http_server.h"

#include "common/TestEnv.h"
#include "net/HttpClient.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Connection = LoopbackHttpServer::Connection;

const QByteArray OurHeaders =
    "Accept: text/html, */*\r\n"
    "Accept-Encoding: identity\r\n"
    "User-Agent: Karvell Zizerive Player (Mozilla/3.0)\r\n";

class HttpClientTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()); }

    // GETs url and returns the final body; failures are reported by the test, not thrown.
    QByteArray get(const QString& url, bool expectSuccess = true)
    {
        QBuffer response;
        try {
            client.Get(url, response);
            EXPECT_TRUE(expectSuccess) << "GET succeeded";
        } catch (const EHttpError&) {
            EXPECT_FALSE(expectSuccess) << "GET failed";
        }
        return response.data();
    }

    THttpClient client;
};

TEST_F(HttpClientTest, DirectRequestIsExactlyOurs)
{
    LoopbackHttpServer server([](const QByteArray&, Connection& c) {
        c.send(LoopbackHttpServer::reply(200, {"Content-Type:   application/zip  "}, "body"));
    });
    EXPECT_EQ(client.ResponseCode(), -1);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
    struct Case {
        QString url;
        QByteArray request;
    } cases[] = {
        {server.url("/data/a.zip?id=7&x=%41"), "GET /data/a.zip?id=7&x=%41 HTTP/1.1\r\n" + host + OurHeaders + "\r\n"},
        // credentials in the URL are never sent
        {QStringLiteral("http://user:secret@127.0.0.1:%1/a").arg(server.port()),
         "GET /a HTTP/1.1\r\n" + host + OurHeaders + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.url));
        EXPECT_EQ(get(c.url), "body");
        EXPECT_EQ(client.ResponseCode(), 200);
        EXPECT_EQ(client.ContentType(), "application/zip");
        ASSERT_FALSE(server.requests().isEmpty());
        EXPECT_EQ(server.requests().last(), c.request);
    }
}

TEST_F(HttpClientTest, ThroughProxyTheRequestLineHoldsTheWholeUrl)
{
    LoopbackHttpServer proxy([](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200)); });
    client.Proxy = {QStringLiteral("127.0.0.1"), proxy.port()};
    struct Case {
        QString url;
        QByteArray requestLine;
        QByteArray host;
    } cases[] = {
        {"http://audition.example/s/1.zip?k=v", "GET http://audition.example/s/1.zip?k=v HTTP/1.1", "audition.example"},
        {"http://audition.example:8080/a.zip", "GET http://audition.example:8080/a.zip HTTP/1.1",
         "audition.example:8080"},
        // libcurl leaves the default port out of the request line too
        {"http://audition.example:80/a.zip", "GET http://audition.example/a.zip HTTP/1.1", "audition.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.url));
        get(c.url);
        ASSERT_FALSE(proxy.requests().isEmpty());
        EXPECT_EQ(proxy.requests().last(), c.requestLine + "\r\nHost: " + c.host + "\r\n" + OurHeaders + "\r\n");
    }
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsIgnored)
{
    LoopbackHttpServer origin([](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200)); });
    LoopbackHttpServer envProxy([](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200)); });
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(envProxy.port());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qputenv(name, proxyUrl);
    get(origin.url("/a"));
    EXPECT_EQ(origin.requests().size(), 1);
    EXPECT_TRUE(envProxy.requests().isEmpty());
}

// An https address through a proxy opens a tunnel first. The proxy's answer to that is
// no reply to the GET: a tunnel that opens but leads nowhere leaves the code at -1, while
// a refused tunnel gives the proxy's code.
TEST_F(HttpClientTest, TunnelAnswerIsNotTakenForTheReply)
{
    struct Case {
        QByteArray answer;
        int code;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\nSet-Cookie: tunnel=1\r\n\r\n", -1},
        {LoopbackHttpServer::reply(407, {"Proxy-Authenticate: Basic realm=\"p\""}), 407},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        THttpClient fresh;
        const QByteArray answer = c.answer;
        LoopbackHttpServer proxy([answer](const QByteArray&, Connection& conn) { conn.send(answer); });
        fresh.Proxy = {QStringLiteral("127.0.0.1"), proxy.port()};
        QBuffer response;
        EXPECT_THROW(fresh.Get(QStringLiteral("https://audition.example/a.zip"), response), EHttpError);
        EXPECT_EQ(fresh.ResponseCode(), c.code);
        ASSERT_EQ(proxy.requests().size(), 1);
        EXPECT_TRUE(proxy.requests()[0].startsWith("CONNECT audition.example:443 HTTP/1.1\r\n"));
    }
}

TEST_F(HttpClientTest, ProxyPortZeroIsNotReplacedAndFails)
{
    LoopbackHttpServer origin([](const QByteArray&, Connection& c) { c.send(LoopbackHttpServer::reply(200)); });
    client.Proxy = {QStringLiteral("127.0.0.1"), 0};
    get(origin.url("/a"), false);
    EXPECT_TRUE(origin.requests().isEmpty());
    EXPECT_EQ(client.ResponseCode(), -1);
}

TEST_F(HttpClientTest, NoServerLeavesTheCodeAtMinusOne)
{
    get(QStringLiteral("http://127.0.0.1:%1/a.zip").arg(LoopbackHttpServer::unusedPort()), false);
    EXPECT_EQ(client.ResponseCode(), -1);
}

TEST_F(HttpClientTest, CookiesFromEveryReplyAreSentLast)
{
    LoopbackHttpServer server([](const QByteArray& request, Connection& c) {
        const QByteArray target = LoopbackHttpServer::target(request);
        if (target == "/start")
            c.send(LoopbackHttpServer::reply(302, {"Set-Cookie: session=abc; Path=/",
                                                   "Set-Cookie2: member=42; Version=1; Path=/", "Location: /final"}));
        else
            c.send(LoopbackHttpServer::reply(200, {}, "final"));
    });
    EXPECT_EQ(get(server.url("/start")), "final");
    get(server.url("/later"));  // cookies live as long as the client

    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[0].contains("Cookie"));
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
        EXPECT_TRUE(requests[i].endsWith(host + OurHeaders + "Cookie: session=abc; member=42\r\n\r\n")
                    || requests[i].endsWith(host + OurHeaders + "Cookie: member=42; session=abc\r\n\r\n"))
            << requests[i].constData();
    }
}

// Redirect chain /r/0 -> /r/1 -> ... -> /r/<last>, which answers 200.
LoopbackHttpServer::Handler redirectChain(int last)
{
    return [last](const QByteArray& request, Connection& c) {
        const int n = LoopbackHttpServer::target(request).mid(3).toInt();
        if (n < last)
            c.send(LoopbackHttpServer::reply(302, {"Location: /r/" + QByteArray::number(n + 1)}, "redirect body"));
        else
            c.send(LoopbackHttpServer::reply(200, {"Content-Type: audio/midi"}, "end of chain"));
    };
}

TEST_F(HttpClientTest, FollowsFifteenRedirects)
{
    LoopbackHttpServer server(redirectChain(15));
    EXPECT_EQ(get(server.url("/r/0")), "end of chain");  // redirect bodies are dropped
    EXPECT_EQ(server.requests().size(), 16);
    EXPECT_EQ(client.ResponseCode(), 200);
    EXPECT_EQ(client.ContentType(), "audio/midi");
}

TEST_F(HttpClientTest, SixteenthRedirectFails)
{
    LoopbackHttpServer server(redirectChain(16));
    get(server.url("/r/0"), false);
    EXPECT_EQ(server.requests().size(), 16);
    EXPECT_EQ(client.ResponseCode(), 302);
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsRefused)
{
    const QString secret = TestEnv::makeDir(QStringLiteral("secret")) + QStringLiteral("/song.mid");
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("local file");
    file.close();
    for (const QByteArray& location :
         QList<QByteArray>{"file://" + QFile::encodeName(secret), "ftp://127.0.0.1/a.zip"}) {
        SCOPED_TRACE(location.constData());
        LoopbackHttpServer server([location](const QByteArray&, Connection& c) {
            c.send(LoopbackHttpServer::reply(302, {"Location: " + location}));
        });
        EXPECT_FALSE(get(server.url("/a"), false).contains("local file"));
        EXPECT_EQ(client.ResponseCode(), 302);
    }
}

TEST_F(HttpClientTest, InterimAndErrorRepliesGiveTheirCodes)
{
    struct Case {
        QByteArray reply;
        int code;
        QByteArray body;
    } cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n" + LoopbackHttpServer::reply(200, {}, "after continue"), 200, "after continue"},
        {LoopbackHttpServer::reply(404, {"Content-Type: text/html"}, "missing"), 404, "missing"},
        {LoopbackHttpServer::reply(204), 204, ""},
        {LoopbackHttpServer::reply(401, {"WWW-Authenticate: Basic realm=\"x\""}), 401, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QByteArray reply = c.reply;
        LoopbackHttpServer server([reply](const QByteArray&, Connection& conn) { conn.send(reply); });
        EXPECT_EQ(get(server.url("/a")), c.body);
        EXPECT_EQ(client.ResponseCode(), c.code);
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST_F(HttpClientTest, BodyOverTheLimitEndsTheTransfer)
{
    // No Content-Length: only the running count can stop it.
    LoopbackHttpServer server([](const QByteArray&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n\r\n");
        const QByteArray chunk(1 << 20, 'z');
        for (int i = 0; i < 200 && c.send(chunk) && !c.stopping(); ++i) {}
    });
    QBuffer response;
    EXPECT_THROW(client.Get(server.url("/big.zip"), response), EHttpError);
    EXPECT_LE(response.size(), THttpClient::DefaultBodyLimit);
    EXPECT_EQ(client.ResponseCode(), 200);
}

TEST_F(HttpClientTest, CancelledGetEndsAsAFailure)
{
    using namespace std::chrono_literals;
    // A reply that trickles on well above the minimum rate: only the cancellation ends it
    // before the time limit.
    LoopbackHttpServer server([](const QByteArray&, Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 10000000\r\n\r\n");
        while (!c.stopping() && c.send(QByteArray(512, 'z')))
            std::this_thread::sleep_for(50ms);
    });
    client.TotalTimeout = 30s;

    struct Case {
        const char* label;
        bool cancelFirst;  // before the GET, or once the server has the request
        int requests;      // that the server has seen by the end of the case
    } cases[] = {{"cancelled before", true, 0}, {"cancelled during the transfer", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<bool> cancel{c.cancelFirst};
        std::thread canceller([&] {
            while (server.requests().size() < c.requests && !cancel.load())
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(200ms);
            cancel.store(true);
        });
        QBuffer response;
        QString failure;
        try {
            client.Get(server.url("/slow.zip"), response, &cancel);
        } catch (const EHttpError& e) {
            failure = e.message();
        }
        canceller.join();
        EXPECT_EQ(failure.toStdString(), THttpClient::CancelledText);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

}  // namespace
