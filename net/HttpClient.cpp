#include "HttpClient.h"

#include "net/ProxySetup.h"

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace {

struct CurlHandleDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlListDeleter>;

QByteArray urlPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
        return {};
    QByteArray result(value);
    curl_free(value);
    return result;
}

// Where one request goes, as libcurl itself parses the URL.
struct Target {
    QByteArray scheme;  // lower case
    QByteArray hostHeader;
};

bool parseTarget(const QByteArray& url, Target& target)
{
    CurlUrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.constData(), 0) != CURLUE_OK)
        return false;
    target.scheme = urlPart(parsed.get(), CURLUPART_SCHEME).toLower();
    const QByteArray host = urlPart(parsed.get(), CURLUPART_HOST);
    if (host.isEmpty())
        return false;
    const QByteArray port = urlPart(parsed.get(), CURLUPART_PORT);  // empty when the URL gives none
    const QByteArray defaultPort = target.scheme == "https" ? "443" : "80";
    target.hostHeader = host;
    if (!port.isEmpty() && port != defaultPort)
        target.hostHeader += ':' + port;
    return true;
}

QByteArray trimBlanks(QByteArray value)
{
    while (!value.isEmpty()
           && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.chop(1);
    qsizetype start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t'))
        ++start;
    return value.mid(start);
}

using Clock = std::chrono::steady_clock;

// What the limits of one whole GET count, across its redirects.
struct GetProgress {
    Clock::time_point start = Clock::now();
    std::chrono::milliseconds graceAfterStart{0};
    std::int64_t minAverageRate = 0;  // bytes per second
    std::int64_t headerLimit = 0;
    std::int64_t bodyBytes = 0;
    std::int64_t headerBytes = 0;
    const std::atomic<bool>* cancel = nullptr;
    bool tooSlow = false;
    bool headersOverLimit = false;
    bool abortedByCancel = false;

    bool cancelled() const { return cancel && cancel->load(); }
};

// One request and its reply (interim replies included), as the callbacks see them.
struct Exchange {
    QBuffer* response = nullptr;
    std::atomic<int>* clientCode = nullptr;
    GetProgress* progress = nullptr;
    std::int64_t limit = 0;
    std::int64_t received = 0;
    bool overLimit = false;
    QList<QByteArray> cookieHeaders;
    QByteArray contentType;
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    ex->progress->headerBytes += static_cast<std::int64_t>(length);
    if (ex->progress->headerBytes > ex->progress->headerLimit) {
        ex->progress->headersOverLimit = true;
        return 0;  // aborts the transfer
    }
    const QByteArray line(data, static_cast<qsizetype>(length));

    if (line.size() > 5 && line.left(5).toUpper() == "HTTP/") {
        // A status line: the code is the number after the protocol word.
        const qsizetype blank = line.indexOf(' ');
        bool ok = false;
        const int code = blank < 0 ? 0 : trimBlanks(line.mid(blank + 1, 4)).toInt(&ok);
        if (ok && code >= 200) {
            ex->clientCode->store(code);
            ex->contentType.clear();
            // The stream holds the body of the newest reply only.
            ex->response->buffer().clear();
            ex->response->seek(0);
            ex->received = 0;
        }
        return length;
    }

    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = trimBlanks(line.mid(colon + 1));
    if (name == "set-cookie" || name == "set-cookie2")
        ex->cookieHeaders.append(value);
    else if (name == "content-type")
        ex->contentType = value;
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    // libcurl's own file-size limit does not stop a transfer that announced no size.
    if (ex->received + static_cast<std::int64_t>(length) > ex->limit) {
        ex->overLimit = true;
        return 0;  // aborts the transfer
    }
    if (ex->response->write(data, static_cast<qint64>(length)) != static_cast<qint64>(length))
        return 0;
    ex->received += static_cast<std::int64_t>(length);
    ex->progress->bodyBytes += static_cast<std::int64_t>(length);
    return length;
}

// Called by libcurl at least once a second, also while nothing arrives: a server that
// sends a trickle fast enough to pass the stall limit is stopped here, and so is a GET
// that its caller has cancelled.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* progress = static_cast<GetProgress*>(user);
    if (progress->cancelled()) {
        progress->abortedByCancel = true;
        return 1;  // aborts the transfer
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progress->start);
    if (elapsed < progress->graceAfterStart)
        return 0;
    if (progress->bodyBytes * 1000 < progress->minAverageRate * elapsed.count()) {
        progress->tooSlow = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

std::once_flag curlInitialised;

// The proxy as libcurl takes it; empty for a direct connection.
QByteArray proxyUrl(const TProxyParameters& proxy)
{
    if (proxy.Host.isEmpty())
        return {};
    if (proxy.Port < 1 || proxy.Port > 65535)
        throw EHttpError(QStringLiteral("proxy port %1 cannot be connected").arg(proxy.Port));
    QByteArray host = proxy.Host.toUtf8();
    if (host.contains(':') && !host.startsWith('['))
        host = '[' + host + ']';
    // socks5h: the proxy resolves the host name, as the desktop's programs have it do.
    const QByteArray scheme = proxy.Type == ptSocks5 ? "socks5h://" : "http://";
    return scheme + host + ':' + QByteArray::number(proxy.Port);
}

}  // namespace

struct THttpClient::Private {
    std::unique_ptr<CURL, CurlHandleDeleter> curl;
    QNetworkCookieJar cookies;
    QByteArray systemCertificateAuthorities;  // libcurl's built-in bundle, to go back to
};

THttpClient::THttpClient() : d(std::make_unique<Private>())
{
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->curl.reset(curl_easy_init());
    char* bundle = nullptr;
    if (d->curl && curl_easy_getinfo(d->curl.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
        d->systemCertificateAuthorities = bundle;
}

THttpClient::~THttpClient() = default;

void THttpClient::Get(const QString& url, QBuffer& response, const std::atomic<bool>* cancel)
{
    CURL* curl = d->curl.get();
    if (!curl)
        throw EHttpError(QStringLiteral("no HTTP session"));
    if (!response.isOpen() && !response.open(QIODevice::ReadWrite))
        throw EHttpError(QStringLiteral("response stream not writable"));
    contentType_.clear();

    GetProgress progress;
    progress.graceAfterStart = RateGracePeriod;
    progress.minAverageRate = MinAverageRate;
    progress.headerLimit = HeaderLimit;
    progress.cancel = cancel;
    const Clock::time_point deadline = progress.start + TotalTimeout;
    const QByteArray certificateAuthorities =
        CertificateAuthorities.isEmpty() ? d->systemCertificateAuthorities : QFile::encodeName(CertificateAuthorities);

    QByteArray current = url.toUtf8();
    for (int redirects = 0;; ++redirects) {
        if (progress.cancelled())
            throw EHttpError(QString::fromLatin1(CancelledText));
        const auto timeLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (timeLeft.count() <= 0)
            throw EHttpError(QStringLiteral("time limit reached"));
        Target target;
        if (!parseTarget(current, target))
            throw EHttpError(QStringLiteral("malformed URL"));
        if (target.scheme != "http" && target.scheme != "https")
            throw EHttpError(QStringLiteral("unsupported URL scheme"));
        // The desktop's proxy depends on the address, so a redirect may change it.
        const QByteArray proxy = proxyUrl(ProxyForUrl(Proxy, QString::fromUtf8(current)));

        // Our own header lines replace libcurl's, in this order.
        const QUrl cookieUrl(QString::fromUtf8(current));
        QByteArray cookieLine;
        for (const QNetworkCookie& cookie : d->cookies.cookiesForUrl(cookieUrl)) {
            const QByteArray pair = cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            if (pair.contains('\r') || pair.contains('\n'))
                continue;
            if (!cookieLine.isEmpty())
                cookieLine += "; ";
            cookieLine += pair;
        }
        curl_slist* raw = nullptr;
        auto append = [&raw](const QByteArray& line) {
            if (curl_slist* next = curl_slist_append(raw, line.constData()))
                raw = next;
            else
                throw EHttpError(QStringLiteral("out of memory"));
        };
        CurlListPtr headers;
        try {
            append("Host: " + target.hostHeader);
            append(QByteArray("Accept: ") + AcceptTypes);
            append("Accept-Encoding: identity");
            append(QByteArray("User-Agent: ") + UserAgent);
            if (!cookieLine.isEmpty())
                append("Cookie: " + cookieLine);
            // Empty lines suppress what libcurl would add: Proxy-Connection through a
            // proxy, Authorization for credentials written into the URL.
            append("Proxy-Connection:");
            append("Authorization:");
        } catch (...) {
            curl_slist_free_all(raw);
            throw;
        }
        headers.reset(raw);

        Exchange ex;
        ex.response = &response;
        ex.clientCode = &responseCode_;
        ex.progress = &progress;
        ex.limit = BodyLimit;
        response.buffer().clear();
        response.seek(0);

        curl_easy_setopt(curl, CURLOPT_URL, current.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // An empty proxy string is a direct connection that ignores http_proxy and friends.
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CAINFO,
                         certificateAuthorities.isEmpty() ? nullptr : certificateAuthorities.constData());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, StallSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(BodyLimit));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // The proxy's answer to the CONNECT of an https tunnel is no reply to our GET: it
        // must not count as the last reply (nor empty the stream or set cookies).
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

        const CURLcode result = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

        // Cookies of every reply count, redirects and failed transfers included.
        for (const QByteArray& header : std::as_const(ex.cookieHeaders))
            d->cookies.setCookiesFromUrl(QNetworkCookie::parseCookies(header), cookieUrl);

        if (result != CURLE_OK) {
            // A proxy that refused the tunnel did reply, and its code tells why.
            long connectCode = 0;
            if (curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK && connectCode >= 300)
                responseCode_.store(static_cast<int>(connectCode));
            if (progress.abortedByCancel)
                throw EHttpError(QString::fromLatin1(CancelledText));
            if (ex.overLimit)
                throw EHttpError(QStringLiteral("reply body over the limit"));
            if (progress.headersOverLimit)
                throw EHttpError(QStringLiteral("reply headers over the limit"));
            if (progress.tooSlow)
                throw EHttpError(QStringLiteral("transfer slower than the minimum average rate"));
            throw EHttpError(QString::fromUtf8(curl_easy_strerror(result)));
        }

        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
            contentType_ = QString::fromLatin1(ex.contentType);
            return;
        }
        if (redirects == MaxRedirects)
            throw EHttpError(QStringLiteral("too many redirects"));
        current = QByteArray(location);
    }
}
