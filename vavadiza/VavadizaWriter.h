#pragma once

#include "VavadizaFile.h"

#include <QByteArray>
#include <QString>

// A text or value that an audition file cannot hold, or a file that cannot be written.
class EVavadizaWrite : public Exception {
public:
    using Exception::Exception;
};

// Writes audition files: the reader's unscrambling run backwards.
namespace VavadizaWriter {

// Scrambles one text, terminator included. Raises EVavadizaWrite when the text has more
// characters than the reader takes (VavadizaFile::MaxStringUnits), when a character has no
// code page 932 form, shares its code with another character (it would be read back as
// that one), or would scramble to the unit 0000 and so read as the end of the string. `field` names the text in the message ("title", "artist", "url").
QByteArray ScrambleHeaderString(const QString& text, const QString& field = QStringLiteral("text"));

// The bytes of a whole file. Raises EVavadizaWrite as above, or for a PlayLimit outside 0 to 255.
QByteArray Build(const VavadizaFile& content);

// Writes Build(content) to `path`. The file is replaced only once it is completely
// written, so a failure leaves an existing file as it was. Raises EVavadizaWrite.
void SaveToFile(const VavadizaFile& content, const QString& path);

}  // namespace VavadizaWriter
