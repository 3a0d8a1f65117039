#include "VavadizaFile.h"

#include "platform/CodePage932.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

QString fullPath(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

[[noreturn]] void raiseReadError(QIODevice& stream)
{
    QString name;
    if (auto* file = qobject_cast<QFileDevice*>(&stream))
        name = fullPath(file->fileName());
    throw EFileRead(QCoreApplication::translate("VavadizaFile", "ファイル %1 を読み込めません。 %2 ")
                        .arg(name, stream.errorString()));
}

// Reads up to `size` bytes; fewer only at the end of the stream.
qint64 readSome(QIODevice& stream, char* buffer, qint64 size)
{
    const qint64 got = stream.read(buffer, size);
    if (got < 0)
        raiseReadError(stream);
    return got;
}

}  // namespace

bool VavadizaHeader::Matches(const unsigned char* bytes)
{
    return std::memcmp(bytes, Signature, sizeof Signature) == 0 && bytes[Reserved1Offset] == 0
           && bytes[MarkerOffset] == Marker && bytes[Reserved2Offset] == 0;
}

bool VavadizaFile::BeginsWithHeader(const QString& path)
{
    // Only a regular file is opened: opening a FIFO would wait for a writer.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    unsigned char header[VavadizaHeader::Size];
    return file.read(reinterpret_cast<char*>(header), sizeof header) == qint64(sizeof header)
           && VavadizaHeader::Matches(header);
}

QByteArray VavadizaFile::ReadHeaderString(QIODevice& stream, const EventPump& processEvents)
{
    QByteArray result;
    quint16 key = InitialUnscrambleKey;
    for (int units = 0;; ++units) {
        unsigned char unit[2] = {0, 0};
        // The end of the stream ends the string, also half-way through a unit.
        if (readSome(stream, reinterpret_cast<char*>(unit), 2) < 2)
            return result;
        // The terminator is the stored unit; a character that scrambles to 0000 cannot exist.
        if (unit[0] == 0 && unit[1] == 0)
            return result;
        if (units == MaxStringUnits)
            throw EVavadizaFile(NotVavadizaFileMessage());
        const quint16 u = quint16((unit[0] << 8 | unit[1]) ^ key);
        if (u >> 8)
            result.append(char(u >> 8));
        result.append(char(u & 0xFF));
        ++key;  // wraps from 0xFFFF to 0
        if (processEvents)
            processEvents();
    }
}

VavadizaFile VavadizaFile::LoadFromStream(QIODevice& stream, const EventPump& processEvents)
{
    unsigned char header[VavadizaHeader::Size] = {};  // bytes past the end stay 0
    readSome(stream, reinterpret_cast<char*>(header), sizeof header);
    if (!VavadizaHeader::Matches(header))
        throw EVavadizaFile(NotVavadizaFileMessage());

    VavadizaFile file;
    file.PlayLimit = header[VavadizaHeader::PlayLimitOffset];
    // Each field is converted as a whole, as the bytes of one text.
    file.VavadizaTitle = CodePage932::toUnicode(ReadHeaderString(stream, processEvents));
    file.VavadizaArtist = CodePage932::toUnicode(ReadHeaderString(stream, processEvents));
    file.VavadizaUrl = CodePage932::toUnicode(ReadHeaderString(stream, processEvents));
    return file;
}

VavadizaFile VavadizaFile::LoadFromFile(const QString& path, const EventPump& processEvents)
{
    // A plain read-only open takes no lock, so writers and other readers are not shut out.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileOpen(QCoreApplication::translate("VavadizaFile", "ファイル %1 は開けません。 %2 ")
                            .arg(fullPath(path), file.errorString()));
    return LoadFromStream(file, processEvents);
}
