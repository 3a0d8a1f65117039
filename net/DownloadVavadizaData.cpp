#include "DownloadVavadizaData.h"

#include "DownloadThread.h"
#include "Extract.h"
#include "HttpClient.h"
#include "ServerText.h"

#include "platform/CodePage932.h"
#include "platform/Exception.h"
#include "platform/TempFile.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(70);

[[noreturn]] void fail()
{
    throw EFailureWithoutText();
}

// The server's message, decoded from code page 932, without the characters that must not
// reach a message box or a terminal, and cut to MaxServerTextLength characters. Only the
// bytes that can matter are decoded: each character takes at most two.
QString serverText(const QByteArray& body)
{
    const qsizetype decoded = std::min(body.size(), 2 * MaxServerTextLength + 2);
    QString text = ServerText::printable(CodePage932::toUnicode(QByteArrayView(body).first(decoded)));
    if (text.size() > MaxServerTextLength || (decoded < body.size() && !text.isEmpty())) {
        text.truncate(MaxServerTextLength);
        text += QChar(0x2026);  // …
    }
    return text;
}

}  // namespace

std::unique_ptr<QBuffer> DownloadVavadizaData(THttpClient& client, const QString& url,
                                              const std::function<bool()>& abandoned, const EventPump& pump)
{
    Pump(pump);

    QBuffer download;
    download.open(QIODevice::ReadWrite);
    std::unique_ptr<QBuffer> result;
    TTempFile temp;  // its destructor is the last line of defence; the paths below clean up first
    QString errorText;

    auto discardTemp = [&temp] {
        if (temp.isOpen())
            temp.truncate();
        temp.close();
    };

    try {
        {
            TDownloadThread thread(client, url, download);
            thread.Start();
            while (!thread.Terminated()) {
                std::this_thread::sleep_for(PollInterval);
                Pump(pump);
                if (abandoned && abandoned())
                    thread.Cancel();
            }
            if (thread.ResultCode() != 200)
                fail();
        }

        Pump(pump);
        download.seek(0);

        // Only the exact type counts: "text/plain; charset=..." goes on to extraction.
        if (client.ContentType() == QLatin1String("text/plain")) {
            // Server texts are Japanese in code page 932.
            errorText = serverText(download.data());
            fail();
        }

        Pump(pump);
        const QString dir = TTempFile::directory();
        if (dir.isEmpty())
            fail();
        if (!temp.create(dir, QStringLiteral("Win")))
            fail();
        Pump(pump);

        const QByteArray& body = download.data();
        if (!temp.write(body.constData(), static_cast<std::size_t>(body.size())))
            fail();
        temp.flush();

        // The file has no name: extract reaches it through the path of its open descriptor.
        result = extract(QFile::encodeName(temp.path()), pump);

        discardTemp();
        return result;
    } catch (...) {
        result.reset();
        discardTemp();
        // A server's own text is shown as it came, never translated.
        QString message = errorText.isEmpty()
                              ? QCoreApplication::translate("DownloadVavadizaData", DownloadFailedMessage)
                              : errorText;
        const int code = client.ResponseCode();
        if (code != 200)
            message += QCoreApplication::translate("DownloadVavadizaData", "(%1)").arg(code);
        throw Exception(message);
    }
}
