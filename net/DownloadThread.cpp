#include "DownloadThread.h"

#include "HttpClient.h"

TDownloadThread::TDownloadThread(THttpClient& client, const QString& url, QBuffer& response)
    : TThread(true, false), client_(client), response_(response), url_(url)
{
}

TDownloadThread::~TDownloadThread()
{
    WaitFor();
}

void TDownloadThread::Execute()
{
    try {
        client_.Get(url_, response_, &cancel_);
        resultCode_.store(client_.ResponseCode());
    } catch (...) {
        // A failed GET leaves the result code at -1; the waiter reads the reason from the client.
    }
    Terminate();
}
