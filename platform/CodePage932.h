#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Code page 932 (Shift_JIS with the Windows extensions), the 8-bit encoding of the
// Japanese texts the program exchanges with files and servers, converted through glibc
// iconv. Safe to call from any thread: every call uses a conversion of its own.
namespace CodePage932 {

// Decodes code page 932 bytes. Decoding never fails: a byte sequence that is no character
// of the code page (an undefined double-byte pair, a lead byte without its trail byte, an
// unassigned single byte) becomes one U+FFFD, so one stored character stays one character.
// Both functions raise EOSError only if the system lacks the code page 932 converter.
QString toUnicode(QByteArrayView bytes);

// Encodes text in code page 932. Returns no value when a character has no code page 932
// form (or the text holds a lone surrogate); *failedAt then receives the index of the
// first such character in UTF-16 units. A few characters share a code with another one
// (U+301C WAVE DASH and U+FF5E FULLWIDTH TILDE are both 81 60, U+00A5 YEN SIGN is 5C):
// they are encoded, and toUnicode gives back the code page's own reading of that code.
std::optional<QByteArray> fromUnicode(QStringView text, qsizetype* failedAt = nullptr);

// True for a byte that starts a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool isLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True for a byte that may end a double-byte character (0x40-0x7E, 0x80-0xFC).
constexpr bool isTrailByte(unsigned char byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

}  // namespace CodePage932
