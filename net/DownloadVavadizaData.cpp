#include "DownloadVavadizaData.h"

#include "DownloadThread.h"
#include "Extract.h"
#include "HttpClient.h"

#include "platform/Exception.h"
#include "platform/TempFile.h"

#include <QCoreApplication>
#include <QFile>

#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(70);

// Error texts from the server are Japanese text in code page 932; bytes that do not
// convert are skipped rather than ending the text.
QString fromCodePage932(const QByteArray& bytes)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLocal8Bit(bytes);
    std::vector<char> out(static_cast<std::size_t>(bytes.size()) * 3 + 4);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            break;
        ++in;  // EILSEQ or EINVAL: skip the byte
        --inLeft;
    }
    iconv_close(cd);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(outPtr - out.data()));
}

[[noreturn]] void fail() { throw Exception(QString()); }

}  // namespace

std::unique_ptr<QBuffer> DownloadVavadizaData(THttpClient& client, const QString& url)
{
    QCoreApplication::processEvents();

    QBuffer download;
    download.open(QIODevice::ReadWrite);
    std::unique_ptr<QBuffer> result;
    TTempFile temp;  // its destructor is the last line of defence; the paths below clean up first
    QString errorText;

    auto discardTemp = [&temp] {
        if (temp.isOpen())
            temp.truncate();
        temp.remove();
    };

    try {
        {
            TDownloadThread thread(client, url, download);
            thread.Start();
            while (!thread.Terminated()) {
                std::this_thread::sleep_for(PollInterval);
                QCoreApplication::processEvents();
            }
            if (thread.ResultCode() != 200)
                fail();
        }

        QCoreApplication::processEvents();
        download.seek(0);

        // Only the exact type counts: "text/plain; charset=..." goes on to extraction.
        if (client.ContentType() == QLatin1String("text/plain")) {
            errorText = fromCodePage932(download.data());
            fail();
        }

        QCoreApplication::processEvents();
        const QString dir = TTempFile::directory();
        if (dir.isEmpty())
            fail();
        if (!temp.create(dir, QStringLiteral("Win")))
            fail();
        QCoreApplication::processEvents();

        const QByteArray& body = download.data();
        if (!temp.write(body.constData(), static_cast<std::size_t>(body.size())))
            fail();
        temp.flush();

        result = extract(QFile::encodeName(temp.path()));

        discardTemp();
        return result;
    } catch (...) {
        result.reset();
        discardTemp();
        QString message = errorText.isEmpty() ? QString::fromUtf8(DownloadFailedMessage) : errorText;
        const int code = client.ResponseCode();
        if (code != 200)
            message += QLatin1Char('(') + QString::number(code) + QLatin1Char(')');
        throw Exception(message);
    }
}
