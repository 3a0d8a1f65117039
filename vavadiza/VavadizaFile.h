#pragma once

#include "platform/EventPump.h"
#include "platform/Exception.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <functional>

class QIODevice;

// The audition file cannot be opened. Text: "ファイル <full path> は開けません。 <reason> ".
class EFileOpen : public Exception {
public:
    using Exception::Exception;
};

// Reading the opened audition file failed part-way (an input/output error, not its end).
class EFileRead : public Exception {
public:
    using Exception::Exception;
};

// The file does not start with the audition file header.
class EVavadizaFile : public Exception {
public:
    using Exception::Exception;
};

// The fixed 8-byte start of an audition file: "MThd", 0, 0xAA, the play limit, 0.
// "MThd" alone matches a Standard MIDI File too; the marker byte tells them apart.
struct VavadizaHeader {
    static constexpr int Size = 8;
    static constexpr char Signature[4] = {'M', 'T', 'h', 'd'};
    static constexpr int Reserved1Offset = 4;
    static constexpr int MarkerOffset = 5;
    static constexpr int PlayLimitOffset = 6;
    static constexpr int Reserved2Offset = 7;
    static constexpr unsigned char Marker = 0xAA;

    // Whether the Size bytes at `bytes` are such a header (any play limit).
    static bool Matches(const unsigned char* bytes);
};

// An audition file (".kpla"): the header, then the song title, the artist name and the
// download address as scrambled strings.
//
// A scrambled string is a run of 16-bit units stored high byte first and ended by a stored
// unit 00 00. Each unit is XORed with UnscrambleKey, which starts at InitialUnscrambleKey
// for every string and goes up by one per unit (wrapping at 16 bits). An unscrambled unit
// with high byte 0 stands for the single byte in its low half, any other for a lead and a
// trail byte of a double-byte character. The bytes of a whole string are code page 932.
class VavadizaFile {
public:
    static constexpr quint16 InitialUnscrambleKey = 0x6D9D;
    // Units one string may hold. Real files hold a few dozen; a file whose string runs on
    // past this is not an audition file, and must not be read into memory whole.
    static constexpr int MaxStringUnits = 4096;

    // Called after every unit read, so that a window stays responsive while reading.
    using EventPump = ::EventPump;

    QString VavadizaTitle;
    QString VavadizaArtist;
    QString VavadizaUrl;
    int PlayLimit = 0;  // seconds, 0 to 255; 0 means no limit

    // Reads the file at `path`. Other programs may hold it open, also for writing.
    // Raises EFileOpen, EVavadizaFile or EFileRead.
    static VavadizaFile LoadFromFile(const QString& path, const EventPump& processEvents = {});

    // Whether path names an existing regular file whose first bytes are a whole header: what
    // the desktop recognises as an audition file whatever its name.
    static bool BeginsWithHeader(const QString& path);

    // Reads an audition file from the current position of an open stream.
    // A stream that ends inside the header counts the missing header bytes as 0; one that
    // ends inside a string ends that string there, and the strings after it are empty. A
    // string longer than MaxStringUnits units is refused with EVavadizaFile.
    static VavadizaFile LoadFromStream(QIODevice& stream, const EventPump& processEvents = {});

    // Reads one scrambled string from the current position and leaves the position after
    // its terminator (or at the end of the stream). Returns the unscrambled bytes. Raises
    // EVavadizaFile for a string of more than MaxStringUnits units.
    static QByteArray ReadHeaderString(QIODevice& stream, const EventPump& processEvents = {});
};

// Message of EVavadizaFile.
inline QString NotVavadizaFileMessage()
{
    return QCoreApplication::translate("VavadizaFile", "指定されたファイルは試聴用ファイルではありません。");
}
