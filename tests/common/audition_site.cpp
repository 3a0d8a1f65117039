/*
 * Builds what the end-to-end tests play from: a loopback HTTP server whose replies the test picks
 * by request path, audition files in the case's "site" folder that point at those URLs, MIDI songs
 * built byte by byte, and readers for the capture files the players write. publish and
 * publishReply first register a reply through serve and then write the audition file through
 * auditionFile. The server thread looks up replies in replies_ under mutex_ while the test thread
 * adds them. The capture helpers only parse and count, and share no state.
 */
#include "common/audition_site.h"

#include "common/TestEnv.h"
#include "common/zip_fixture.h"
#include "smf/smf_fixture.h"
#include "vavadiza/VavadizaWriter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace E2E {

// The handler runs on the server's own thread. mutex_ and replies_ are declared before server_, so
// they exist before that thread starts and are still alive when the server joins it on
// destruction.
AuditionSite::AuditionSite()
    : server_([this](const QByteArray& request, LoopbackHttpServer::Connection& connection) {
          QByteArray reply;
          {
              std::lock_guard lock(mutex_);
              // A path that nobody served gets a 404 page, so a test can point an audition file at
              // an archive that is not there.
              reply = replies_.value(LoopbackHttpServer::target(request),
                                     LoopbackHttpServer::reply(404, {"Content-Type: text/html"}, "<h1>404</h1>"));
          }
          connection.send(reply);
      }),
      folder_(TestEnv::makeDir(QStringLiteral("site")))
{
}

QString AuditionSite::publish(const QString& name, const QByteArray& song, int playLimit, const QString& title,
                              const QString& artist)
{
    const QString zip = QDir(folder_).filePath(name + QStringLiteral(".zip"));
    // The archive is written to the site folder and read back, so the server sends exactly the
    // bytes of a real zip file.
    const QByteArray archive = ZipFixture::readFile(ZipFixture::make(zip, {{QStringLiteral("song.mid"), song}}));
    serve(name + QStringLiteral(".zip"),
          LoopbackHttpServer::reply(200, {"Content-Type: application/x-zip-compressed"}, archive));
    return auditionFile(name, server_.url(QStringLiteral("/%1.zip").arg(name)), playLimit, title, artist);
}

QString AuditionSite::publishReply(const QString& name, const QByteArray& reply, int playLimit)
{
    serve(name, reply);
    return auditionFile(name, server_.url(QLatin1Char('/') + name), playLimit);
}

void AuditionSite::serve(const QString& name, const QByteArray& reply)
{
    std::lock_guard lock(mutex_);
    // The key keeps the leading slash, so it equals what target() takes from a request line such
    // as "GET /song.zip HTTP/1.1".
    replies_.insert('/' + name.toUtf8(), reply);
}

QString AuditionSite::auditionFile(const QString& name, const QString& url, int playLimit, const QString& title,
                                   const QString& artist)
{
    VavadizaFile content;
    content.VavadizaTitle = title;
    content.VavadizaArtist = artist;
    content.VavadizaUrl = url;
    content.PlayLimit = playLimit;
    // Slashes in name become underscores, so the file stays directly in the site folder: "a/b"
    // gives "a_b.kpla".
    const QString path =
        QDir(folder_).filePath(QString(name).replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".kpla"));
    VavadizaWriter::SaveToFile(content, path);
    return path;
}

namespace Songs {

using namespace smftest;

QByteArray beats(int seconds)
{
    // A note every half second (480 ticks at 120 BPM), held for a quarter of a second.
    const auto part = [seconds](int channel, int volume, int key, int offset) {
        QByteArray events;
        if (volume >= 0)
            events += bytes({0x00, 0xB0 | channel, 7, volume});
        // Two notes a second: beats(3) plays 6 notes in each part, each 240 ticks after the one
        // before, after the part's offset of 0, 120 or 240 ticks.
        const int count = seconds * 2;
        int delta = offset;
        for (int i = 0; i < count; ++i) {
            // Only the final note of each part changes to key 96, the mark that the song was heard
            // to its end.
            const int last = (i == count - 1) ? 96 : key;
            events += varLen(uint32_t(delta)) + bytes({0x90 | channel, last, 100});
            events += varLen(240) + bytes({0x80 | channel, last, 0});
            delta = 240;
        }
        return track(events + endOfTrack());
    };
    // Channel 2 gets volume -1, which writes no volume event.
    return file(480, {track(tempoEvent(0, 500000) + endOfTrack()), part(0, 100, 60, 0), part(1, 90, 64, 120),
                      part(2, -1, 67, 240)});
}

QByteArray empty()
{
    return file(480, {track(QByteArray()), track(QByteArray())});
}

QByteArray chord()
{
    QByteArray events = bytes({0x00, 0xC0, 48, 0x00, 0xB0, 7, 110});
    for (int key : {48, 55, 60, 64})
        events += bytes({0x00, 0x90, key, 110});
    // 960 ticks at division 480 and 120 BPM is one second before the first note ends; the other
    // three end at the same moment with zero deltas.
    events += varLen(960) + bytes({0x80, 48, 0});
    for (int key : {55, 60, 64})
        events += bytes({0x00, 0x80, key, 0});
    return file(480, {track(tempoEvent(0, 500000) + endOfTrack()), track(events + endOfTrack())});
}

}  // namespace Songs

QList<CapturedMessage> readCapture(const QString& path)
{
    QList<CapturedMessage> messages;
    QFile file(path);
    // A missing or unreadable file gives an empty list, the same as a capture that holds no
    // messages.
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A line holds a time and then hex bytes: "1500 90 3c 64" gives micros 1500 and three
        // bytes. Lines with fewer than two fields, such as the empty one after the last newline,
        // are skipped, and a field that is not hex becomes byte 0.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        CapturedMessage message;
        message.micros = fields[0].toLongLong();
        for (qsizetype i = 1; i < fields.size(); ++i)
            message.bytes += char(fields[i].toInt(nullptr, 16));
        messages.append(message);
    }
    return messages;
}

int noteOns(const QList<CapturedMessage>& messages)
{
    return int(std::count_if(messages.begin(), messages.end(), [](const CapturedMessage& m) {
        // A note-on with velocity 0 acts as a note-off and is not counted.
        return m.bytes.size() == 3 && (uchar(m.bytes[0]) & 0xF0) == 0x90 && m.bytes[2] != 0;
    }));
}

bool heardKey(const QList<CapturedMessage>& messages, int key)
{
    return std::any_of(messages.begin(), messages.end(), [key](const CapturedMessage& m) {
        return m.bytes.size() == 3 && (uchar(m.bytes[0]) & 0xF0) == 0x90 && m.bytes[1] == key && m.bytes[2] != 0;
    });
}

QList<int> volumes(const QList<CapturedMessage>& messages, int channel)
{
    QList<int> values;
    for (const CapturedMessage& m : messages) {
        // The status byte must match exactly, so only controller 7 on that one channel counts.
        if (m.bytes.size() == 3 && uchar(m.bytes[0]) == (0xB0 | channel) && m.bytes[1] == 7)
            values.append(m.bytes[2]);
    }
    return values;
}

}  // namespace E2E
