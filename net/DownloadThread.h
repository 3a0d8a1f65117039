#pragma once

#include "platform/Thread.h"

#include <QString>

#include <atomic>

class QBuffer;
class THttpClient;

// One HTTP GET on a thread of its own. Created suspended; Start() runs it once. When the
// body is done it sets its own terminated flag (Terminated()), after storing the result
// code, so a waiter that sees the flag also sees the code. Its owner (DownloadVavadizaData,
// on its stack) frees it; the destructor waits for the body to end.
class TDownloadThread : public TThread {
public:
    // client and response are not owned and must outlive the thread; neither may be
    // touched by anyone else until Terminated() is true.
    TDownloadThread(THttpClient& client, const QString& url, QBuffer& response);
    ~TDownloadThread() override;

    // -1 until a GET has completed, then the status code of its final reply.
    int ResultCode() const { return resultCode_.load(); }
    // Ends the GET within about a second, as a failed one. Any thread may call it.
    void Cancel() { cancel_.store(true); }

protected:
    void Execute() override;

private:
    // The address as the log shows it.
    QString shownUrl() const;

    THttpClient& client_;
    QBuffer& response_;
    const QString url_;
    std::atomic<int> resultCode_{-1};
    std::atomic<bool> cancel_{false};
};
