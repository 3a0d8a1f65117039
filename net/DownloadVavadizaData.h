#pragma once

#include "platform/EventPump.h"

#include <QBuffer>
#include <QString>

#include <functional>
#include <memory>

class THttpClient;

// The fixed message of a failed download when the server sent no text of its own.
inline constexpr const char* DownloadFailedMessage =
    QT_TRANSLATE_NOOP("DownloadVavadizaData", "試聴データのダウンロードでエラーが発生しました。");

// A server's "text/plain" message longer than this many characters is cut there and ends
// with "…": it goes into a message box.
inline constexpr qsizetype MaxServerTextLength = 512;

// Downloads the audition data at url with client on a TDownloadThread, checks the reply,
// stages the body in a temporary file without a name (TTempFile) and extracts the MIDI
// member from it. Blocks the caller's thread until then, running pump between the steps and
// every 70 ms while the transfer runs. The result is a new stream owned by the caller, read
// position undefined. abandoned, when given, is asked at every one of those polls: once it
// says true, the transfer is ended (within about a second) and the call fails like a failed
// download.
//
// Every failure raises one Exception: the server's "text/plain" body (code page 932, made
// printable by ServerText::printable, cut at MaxServerTextLength) or, when that leaves no
// text, DownloadFailedMessage; followed by "(code)" when the client's last status is not
// 200. The temporary file is emptied and closed on every path, and leaves nothing behind
// even when the process is killed.
std::unique_ptr<QBuffer> DownloadVavadizaData(THttpClient& client, const QString& url,
                                              const std::function<bool()>& abandoned = {}, const EventPump& pump = {});
