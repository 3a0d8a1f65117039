#include "DownloadThread.h"

#include "HttpClient.h"

#include "platform/Logging.h"

#include <QUrl>

TDownloadThread::TDownloadThread(THttpClient& client, const QString& url, QBuffer& response)
    : TThread(true, false), client_(client), response_(response), url_(url)
{
}

TDownloadThread::~TDownloadThread()
{
    WaitFor();
}

QString TDownloadThread::shownUrl() const
{
    // A password in the address stays out of the log.
    return QUrl(url_).toDisplayString(QUrl::RemoveUserInfo);
}

void TDownloadThread::Execute()
{
    try {
        client_.Get(url_, response_, &cancel_);
        resultCode_.store(client_.ResponseCode());
    } catch (const Exception& e) {
        // A failed GET leaves the result code at -1; the user sees the download message, the
        // log says why ("too many redirects", a refused connection, ...).
        qCWarning(lcNet, "download of %s failed: %s", qPrintable(shownUrl()), qPrintable(e.message()));
    } catch (const std::exception& e) {
        qCWarning(lcNet, "download of %s failed: %s", qPrintable(shownUrl()), e.what());
    }
    Terminate();
}
