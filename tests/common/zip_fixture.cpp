/*
 * Builds ZIP archives for the tests by writing members into a fresh staging folder and running the
 * zip tool there. It also edits the bytes of a one-member archive afterwards: the size fields in
 * the first local header and the first central directory entry, or one byte of the member's data.
 * That byte is located from the local header's length fields. Song-like bytes come from a seeded
 * generator, and a small fixed MIDI file is built from chunks. File reads and writes are checked
 * with gtest.
 */
#include "common/zip_fixture.h"

#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace ZipFixture {
namespace {

void putLe32(QByteArray& bytes, qsizetype at, quint32 value)
{
    // Writes the least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

quint16 le16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint16>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Writes a size field into the first member's local header and its central directory entry.
void putMemberField(QByteArray& zip, int localOffset, int centralOffset, quint32 value)
{
    const qsizetype local = zip.indexOf("PK\x03\x04");
    const qsizetype central = zip.indexOf("PK\x01\x02");
    // A failing ASSERT returns only from this function, leaving the archive unchanged.
    ASSERT_GE(local, 0);
    ASSERT_GE(central, 0);
    putLe32(zip, local + localOffset, value);
    putLe32(zip, central + centralOffset, value);
}

}  // namespace

QByteArray songBytes(int size, unsigned seed)
{
    QByteArray bytes = "MThd";
    // Masking keeps each byte within 0..63 while still varying. The result starts with MThd and is
    // cut to size, so a size below 4 gives only a prefix of MThd.
    unsigned state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes.append(static_cast<char>((state >> 16) & 0x3F));
    }
    return bytes.left(size);
}

QByteArray smallSong()
{
    const QByteArray header("MThd\0\0\0\x06\0\x01\0\x02\x01\xE0", 14);
    const QByteArray tempo(
        "\x00\xFF\x51\x03\x07\xA1\x20"
        "\x83\x60\xFF\x51\x03\x0F\x42\x40"
        "\x00\xFF\x2F\x00",
        19);
    const QByteArray note(
        "\x00\x90\x3C\x64"
        "\x87\x40\x80\x3C\x40"
        "\x00\xFF\x2F\x00",
        13);
    // Each chunk gets a big-endian four-byte length, so 19 bytes of data give 00 00 00 13.
    auto chunk = [](const QByteArray& data) {
        QByteArray out("MTrk");
        for (int shift : {24, 16, 8, 0})
            out.append(static_cast<char>(data.size() >> shift));
        return out + data;
    };
    return header + chunk(tempo) + chunk(note);
}

QString make(const QString& archivePath, const QList<Member>& members, bool stored)
{
    // The counter gives every call its own staging folder, so members written for earlier archives
    // are never picked up.
    static int staging = 0;
    const QString dir = TestEnv::makeDir(QStringLiteral("zip-staging-%1").arg(++staging));
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-X")};
    if (stored)
        arguments << QStringLiteral("-0");
    // The path is made absolute because zip runs in the staging folder.
    arguments << QFileInfo(archivePath).absoluteFilePath();
    for (const Member& member : members) {
        const QString file = QDir(dir).filePath(member.name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        writeFile(file, member.data);
        arguments << member.name;
    }
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    QProcess zip;
    zip.setWorkingDirectory(dir);
    // -D: no folder entries, so the members are exactly those given
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-D")} + arguments);
    EXPECT_TRUE(zip.waitForFinished(30000));
    EXPECT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().constData();
    return archivePath;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed ASSERT returns only from writeFile, so a caller such as make goes on and the test
    // is marked failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void setUncompressedSize(QByteArray& zip, quint32 size)
{
    putMemberField(zip, 22, 24, size);
}

void setCompressedSize(QByteArray& zip, quint32 size)
{
    putMemberField(zip, 18, 20, size);
}

void flipDataByte(QByteArray& zip, int offsetInData)
{
    const qsizetype local = zip.indexOf("PK\x03\x04");
    ASSERT_GE(local, 0);
    // The data starts after the 30-byte fixed local header, the file name and the extra field,
    // whose lengths are read at 26 and 28. For example, the name a.mid with no extra field puts
    // the data 35 bytes after the header.
    const qsizetype data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    // XOR with 0x55 always changes the byte, and applying it twice restores it.
    zip[data + offsetInData] = static_cast<char>(zip[data + offsetInData] ^ 0x55);
}

}  // namespace ZipFixture
