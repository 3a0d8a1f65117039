#pragma once

#include <cstddef>
#include <cstdint>

// The archive library: ZIP archives opened by path, members found by wildcard and
// extracted into a caller's buffer. It keeps the call pattern and results the download
// code relies on: handles are 32-bit numbers (0 = not opened), a find fills a fixed
// member information record, and an extraction names archive and member in a command
// line and reports the number of bytes it wrote.
//
// All text is 8-bit and zero-terminated: paths in the local file-name encoding, member
// names as the archive stores them.
namespace Archive {

using Handle = std::uint32_t;

// Member information record, little-endian:
//   offset 0:  uncompressed size, unsigned 32-bit
//   offset 4:  compressed size, unsigned 32-bit
//   offset 8:  CRC-32 of the data
//   offset 12: compression method, unsigned 16-bit
//   offset 26: member name inside the archive, zero-terminated (cut to fit the record)
constexpr std::size_t MemberInfoSize = 560;
constexpr std::size_t MemberInfoNameOffset = 26;

// Members announcing more than this are refused before anyone allocates room for them. A
// song of this size, however dense, loads in well under 400 MB; an audition is a small
// fraction of it.
constexpr std::uint32_t MaxMemberSize = 8u * 1024u * 1024u;

// Opens the archive at path. mode is kept for the call pattern; only 0 is defined.
// Returns 0 when the file does not open as a ZIP archive.
Handle openArchive(const char* path, int mode = 0);

// Finds the first member whose file name (the part after the last folder separator)
// matches wildcard, ignoring letter case; folders themselves never match. Returns 0 and
// fills info (MemberInfoSize bytes) when found; any other value when nothing matches,
// the handle is unknown, or the first match announces a size above MaxMemberSize or
// more than its compressed data can hold.
int findFirst(Handle archive, const char* wildcard, unsigned char* info);

// Extracts one member into buffer, writing at most bufferSize bytes, and stores the
// number of bytes written in *written. commandLine is "SWITCHES ARCHIVE MEMBER": leading
// switches start with '-' ("-x" extract, "--i" member name ignoring letter case, "-j"
// no folders - the data goes to memory anyway), then the archive path and the member
// name separated by one blank, both as they stand. Paths and names may contain blanks:
// the archive path is recognised as the path of an open archive (the longest that fits
// and holds the member), else as the first blank-separated prefix that is a ZIP archive
// holding the rest as a member.
//
// A member whose data turns out damaged (bad CRC, truncated, longer than announced, or
// larger than the buffer) never reports a full count: *written is then less than the
// member's size (0 for an empty member, which has nothing to lose). Returns 0 on
// success, another value on failure.
int extractToMemory(const char* commandLine, char* buffer, std::uint32_t bufferSize, std::uint32_t* written);

// Releases the handle. Returns 0, or another value for an unknown handle.
int closeArchive(Handle archive);

}  // namespace Archive
