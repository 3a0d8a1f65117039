/*
 * Turns a VavadizaFile back into the bytes the reader takes apart. Each text is checked, encoded
 * to code page 932 and scrambled with the same per-unit key sequence the reader undoes. Build puts
 * the 8-byte header before the three scrambled strings, and SaveToFile writes the result through
 * QSaveFile. Any text or value the reader could not bring back unchanged is refused with an
 * EVavadizaWrite that names the field, the character and its position.
 */
#include "VavadizaWriter.h"

#include "platform/CodePage932.h"

#include <QSaveFile>

namespace {

// "'X' (U+XXXX)" for the character at `index`; a lone surrogate is named by its own code.
QString characterName(const QString& text, qsizetype index)
{
    // The code starts as the single UTF-16 unit. A high surrogate followed by a low one is
    // combined into one code point and both units are quoted. 'A' prints as U+0041 (padded to four
    // digits), U+1F600 as U+1F600.
    char32_t code = text.at(index).unicode();
    qsizetype units = 1;
    if (QChar::isHighSurrogate(code) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
        units = 2;
    }
    return QStringLiteral("'%1' (U+%2)")
        .arg(text.mid(index, units), QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
}

[[noreturn]] void refuse(const QString& field, const QString& text, qsizetype index, const QString& reason)
{
    // The position is shown counting from 1: index 0 reads as position 1.
    throw EVavadizaWrite(QStringLiteral("The %1 cannot be stored: character %2 at position %3 %4.")
                             .arg(field, characterName(text, index), QString::number(index + 1), reason));
}

}  // namespace

namespace VavadizaWriter {

QByteArray ScrambleHeaderString(const QString& text, const QString& field)
{
    // Every character of code page 932 is one unit.
    if (text.size() > VavadizaFile::MaxStringUnits)
        throw EVavadizaWrite(
            QStringLiteral("The %1 cannot be stored: it has %2 characters, more than the %3 an audition file holds.")
                .arg(field, QString::number(text.size()), QString::number(VavadizaFile::MaxStringUnits)));

    // fromUnicode reports through failedAt the index it could not convert, and refuse names that
    // character.
    qsizetype failedAt = -1;
    const std::optional<QByteArray> bytes = CodePage932::fromUnicode(text, &failedAt);
    if (!bytes)
        refuse(field, text, failedAt, QStringLiteral("has no code page 932 form"));

    // A character that shares its code with another one would be read back as that other
    // one. Code page 932 characters all lie in the basic plane, so character n is unit n
    // of the text, of its reading and of the scrambled string.
    const QString readBack = CodePage932::toUnicode(*bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (readBack.at(i) != text.at(i))
            refuse(field, text, i, QStringLiteral("would be read back as %1").arg(characterName(readBack, i)));
    }

    // Each unit becomes two stored bytes, and a unit takes one or two input bytes, so twice the
    // byte count plus the two terminator bytes is enough.
    QByteArray out;
    out.reserve(bytes->size() * 2 + 2);
    // The key restarts at InitialUnscrambleKey for every string, as the reader's does.
    quint16 key = VavadizaFile::InitialUnscrambleKey;
    qsizetype character = 0;
    // Key and character count advance once per unit, not per byte. Example: "Aあ" stores 'A' as
    // 0x0041 ^ 0x6D9D = 0x6DDC, and the double-byte あ then uses key 0x6D9E.
    for (qsizetype i = 0; i < bytes->size(); ++character, ++key) {
        const auto first = static_cast<unsigned char>(bytes->at(i));
        quint16 unit = first;
        // A lead byte with no trail byte after it is stored alone as a single-byte unit.
        if (CodePage932::isLeadByte(first) && i + 1 < bytes->size()) {
            unit = quint16(first << 8 | static_cast<unsigned char>(bytes->at(i + 1)));
            i += 2;
        } else {
            i += 1;
        }
        const quint16 stored = unit ^ key;
        // The stored unit is 0 exactly when the unit equals its key, for example 0x6D9D as the
        // first unit. The reader would stop there.
        if (stored == 0)
            refuse(field, text, character, QStringLiteral("would scramble to the terminator 0000"));
        // High byte first, as the reader expects.
        out.append(char(stored >> 8));
        out.append(char(stored & 0xFF));
    }
    // The terminator is stored as plain 00 00, not XORed.
    out.append(2, '\0');
    return out;
}

QByteArray Build(const VavadizaFile& content)
{
    // Checked before the char cast below, which would turn 256 into 0 (no limit).
    if (content.PlayLimit < 0 || content.PlayLimit > 255)
        throw EVavadizaWrite(QStringLiteral("The play limit must be 0 to 255 seconds, not %1.").arg(content.PlayLimit));

    // sizeof gives the 4 signature bytes with no NUL. The next four appends fill offsets 4 to 7:
    // reserved 0, marker, play limit, reserved 0.
    QByteArray out(VavadizaHeader::Signature, sizeof VavadizaHeader::Signature);
    out.append(char(0));
    out.append(char(VavadizaHeader::Marker));
    out.append(char(content.PlayLimit));
    out.append(char(0));
    // Title, artist and url in the order the reader takes them. The field name only labels error
    // messages.
    out.append(ScrambleHeaderString(content.VavadizaTitle, QStringLiteral("title")));
    out.append(ScrambleHeaderString(content.VavadizaArtist, QStringLiteral("artist")));
    out.append(ScrambleHeaderString(content.VavadizaUrl, QStringLiteral("url")));
    return out;
}

void SaveToFile(const VavadizaFile& content, const QString& path)
{
    const QByteArray bytes = Build(content);
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit(). A failed open, a short write or a failed
    // commit all raise, and the uncommitted file is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EVavadizaWrite(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

}  // namespace VavadizaWriter
