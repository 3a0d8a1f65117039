#pragma once

// What a shop's site gives the player, made by the test: audition files whose data a loopback
// HTTP server of the test serves, songs to put in them, and the MIDI messages the players
// sent to their capture devices.

#include "common/loopback_http_server.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <mutex>

namespace E2E {

class AuditionSite {
public:
    AuditionSite();

    // Serves song as the only member "song.mid" of /<name>.zip and writes an audition file
    // for it; returns the audition file's path.
    QString publish(const QString& name, const QByteArray& song, int playLimit,
                    const QString& title = QStringLiteral("夜明けのうた"),
                    const QString& artist = QStringLiteral("山田 花子"));
    // Serves reply (a whole HTTP reply) at /<name> and writes an audition file for it.
    QString publishReply(const QString& name, const QByteArray& reply, int playLimit = 30);
    // Writes an audition file for url, whatever is there.
    QString auditionFile(const QString& name, const QString& url, int playLimit,
                         const QString& title = QStringLiteral("夜明けのうた"),
                         const QString& artist = QStringLiteral("山田 花子"));

private:
    void serve(const QString& name, const QByteArray& reply);

    std::mutex mutex_;
    QMap<QByteArray, QByteArray> replies_;  // by request path
    LoopbackHttpServer server_;
    QString folder_;
};

// Songs at 120 BPM, division 480.
namespace Songs {

// Notes on channels 0 and 1 (volume 100 and 90 set at the start; channel 2 plays without a
// volume), one every half second each, for `seconds`; the very last note is key 96, so a
// capture that holds it has heard the song to its end.
QByteArray beats(int seconds);
// Two tracks that hold no events at all.
QByteArray empty();
// A string chord (program 48) held for one second: it rings on for a while after its end.
QByteArray chord();

}  // namespace Songs

// One message the capture device wrote: microseconds since the device opened, the bytes.
struct CapturedMessage {
    qint64 micros = 0;
    QByteArray bytes;
};
QList<CapturedMessage> readCapture(const QString& path);
// Note-on messages with a velocity, in order.
int noteOns(const QList<CapturedMessage>& messages);
bool heardKey(const QList<CapturedMessage>& messages, int key);
// The values of controller 7 (volume) sent on channel, in order.
QList<int> volumes(const QList<CapturedMessage>& messages, int channel);

}  // namespace E2E
