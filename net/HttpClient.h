#pragma once

#include "net/ProxyParameters.h"
#include "platform/Exception.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class QBuffer;

// A failed GET: no usable final reply (no connection, refused redirect, too many
// redirects, body or headers over their limits, a stalled, too slow, too long or cancelled
// transfer). The status code of the last reply received stays available from the client.
class EHttpError : public Exception {
public:
    using Exception::Exception;
};

// The main window's HTTP client. One GET at a time; it keeps its cookies and its
// connection for its whole life. The request it sends is exactly
//
//   GET <path and query, or the absolute URL through a proxy> HTTP/1.1
//   Host: <host>[:<port> when not the scheme's default]
//   Accept: text/html, */*
//   Accept-Encoding: identity
//   User-Agent: Karvell Zizerive Player (Mozilla/3.0)
//   Cookie: <stored cookies that match>            (only when there are any)
//
// and nothing else. Redirects are followed here (at most MaxRedirects per GET) so that
// cookies set by a redirect reply go out with the next request. Only http and https are
// fetched, also after a redirect; https is verified against the system's certificates.
//
// No server can keep a GET going for long or make it take much memory: besides the
// connect and stall limits, a GET (its redirects included) has a total time limit and a
// minimum average rate, and the bodies and headers of its replies have size limits. The
// limits are fields, so that tests can shorten them.
class THttpClient {
public:
    static constexpr const char* AcceptTypes = "text/html, */*";
    static constexpr const char* UserAgent = "Karvell Zizerive Player (Mozilla/3.0)";
    static constexpr int MaxRedirects = 15;
    static constexpr std::int64_t DefaultBodyLimit = 64 * 1024 * 1024;
    static constexpr long ConnectTimeoutSeconds = 30;
    // A transfer that moves less than 1 byte per second for this long is given up.
    static constexpr long StallSeconds = 60;
    // An audition archive of a few hundred KB takes about a minute on a 56k modem line.
    static constexpr std::chrono::milliseconds DefaultTotalTimeout = std::chrono::minutes(5);
    static constexpr std::int64_t DefaultMinAverageRate = 1024;
    static constexpr std::chrono::milliseconds DefaultRateGracePeriod = std::chrono::seconds(30);
    static constexpr std::int64_t DefaultHeaderLimit = 256 * 1024;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Empty host: direct connection. Otherwise every request goes to Host:Port exactly;
    // a port outside 1..65535 (0 included) fails to connect. With Desktop set, the desktop's
    // proxy for each request's address (DesktopProxy) is used instead; the environment's
    // proxy variables are never used otherwise.
    TProxyParameters Proxy;

    // Largest body accepted from one reply; a bigger one fails the GET.
    std::int64_t BodyLimit = DefaultBodyLimit;
    // A GET that has not ended after this long fails.
    std::chrono::milliseconds TotalTimeout = DefaultTotalTimeout;
    // Bytes per second: once RateGracePeriod has passed, a GET whose reply bodies so far
    // average less than this since it began fails.
    std::int64_t MinAverageRate = DefaultMinAverageRate;
    std::chrono::milliseconds RateGracePeriod = DefaultRateGracePeriod;
    // Header bytes of all the replies of one GET (interim ones and redirects included).
    std::int64_t HeaderLimit = DefaultHeaderLimit;
    // A file of the certificate authorities that https servers are checked against; empty
    // for the system's.
    QString CertificateAuthorities;

    // GETs url. The body of the final reply ends up in response (emptied for every reply,
    // left positioned after the body); a reply with any status counts as a completed GET.
    // Throws EHttpError when no final reply could be had. Once *cancel becomes true (another
    // thread may set it at any time), the GET ends within about a second and throws
    // EHttpError(CancelledText).
    void Get(const QString& url, QBuffer& response, const std::atomic<bool>* cancel = nullptr);
    static constexpr const char* CancelledText = "cancelled";

    // Status code of the last reply received by this client (interim 1xx replies and a
    // proxy's opening of an https tunnel not counted), -1 before the first one.
    int ResponseCode() const { return responseCode_.load(); }
    // The final reply's Content-Type value with surrounding blanks removed.
    QString ContentType() const { return contentType_; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    std::atomic<int> responseCode_{-1};
    QString contentType_;
};
