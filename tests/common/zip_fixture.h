#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// ZIP archives for the tests, made by the `zip` tool outside the temporary folder.
namespace ZipFixture {

struct Member {
    QString name;  // may lie in folders: "songs/a.mid"
    QByteArray data;
};

// Some bytes that look like a song and do not compress to nothing.
QByteArray songBytes(int size, unsigned seed = 1);

// A Standard MIDI File of format 1, division 480: a tempo track (120 BPM, then 60 BPM at
// tick 480) and one note C4 velocity 100 from tick 0 to tick 960, so it lasts 1.5 s; six
// events with the two ends of track.
QByteArray smallSong();

// Builds an archive from members in this order; stored = no compression. Returns its path.
QString make(const QString& archivePath, const QList<Member>& members, bool stored = false);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Field surgery on an archive of one member: the sizes in its local header and in its
// central directory entry, and one byte of its data.
void setUncompressedSize(QByteArray& zip, quint32 size);
void setCompressedSize(QByteArray& zip, quint32 size);
void flipDataByte(QByteArray& zip, int offsetInData);

}  // namespace ZipFixture
