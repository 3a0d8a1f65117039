#include "Archive.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Archive {
namespace {

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct OpenArchive {
    ZipPtr zip;
    std::string path;  // exactly as given to openArchive: command lines name it so
    std::uint64_t fileSize;
};

std::mutex tableMutex;
std::map<Handle, OpenArchive> openArchives;
Handle lastHandle = 0;

// Opens a ZIP archive read-only; null when the file is missing, not a regular file or
// not an archive.
ZipPtr openZip(const char* path, std::uint64_t* fileSize)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    int error = 0;
    ZipPtr zip(zip_open(path, ZIP_RDONLY, &error));
    if (zip && fileSize)
        *fileSize = static_cast<std::uint64_t>(st.st_size);
    return zip;
}

char foldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// '*' (any run) and '?' (any one byte), ASCII letters compared without case. Bytes, not
// characters: member names are 8-bit text in whatever code page made the archive, and
// the result must not depend on the process locale.
bool wildcardMatch(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string_view fileNamePart(std::string_view name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Deflate turns one compressed byte into at most 1032 bytes; stored data is the same
// size. For other methods only the overall limit applies.
bool sizeIsPlausible(const zip_stat_t& st, std::uint64_t archiveSize)
{
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
        return false;
    if (st.size > MaxMemberSize || st.comp_size > archiveSize)
        return false;
    if (!(st.valid & ZIP_STAT_COMP_METHOD))
        return true;
    if (st.comp_method == ZIP_CM_STORE)
        return st.size <= st.comp_size;
    if (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_DEFLATE64)
        return st.size <= (st.comp_size + 1) * 1032;
    return true;
}

void putLe32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putLe16(unsigned char* at, std::uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

zip_int64_t locateMember(zip_t* zip, const std::string& name, bool ignoreCase)
{
    zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0 && ignoreCase)
        index = zip_name_locate(zip, name.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
    return index;
}

// Reads member index into buffer. A full count comes back only when the member was read
// to its end and passed the CRC and size checks, which libzip makes when the data runs out
// and reports again when the member is closed.
int readMember(zip_t* zip, zip_uint64_t index, char* buffer, std::uint32_t bufferSize, std::uint32_t* written)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return 1;
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (!file)
        return 1;

    std::uint64_t total = 0;
    bool ok = true;
    while (total < bufferSize) {
        const zip_int64_t n = zip_fread(file, buffer + total, bufferSize - total);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
    }
    if (ok) {
        char beyond;
        if (zip_fread(file, &beyond, 1) != 0)  // more data than room, or a failed check at the end
            ok = false;
    }
    if (zip_fclose(file) != 0)
        ok = false;
    if (total != st.size)
        ok = false;

    if (ok) {
        *written = static_cast<std::uint32_t>(total);
        return 0;
    }
    // Damaged data must never look complete to a caller that compares the count.
    const std::uint64_t size = st.size;
    std::uint64_t reported = std::min(total, size);
    if (reported == size && size > 0)
        reported = size - 1;
    *written = static_cast<std::uint32_t>(std::min<std::uint64_t>(reported, UINT32_MAX));
    return 1;
}

}  // namespace

Handle openArchive(const char* path, int mode)
{
    if (!path || mode != 0)
        return 0;
    std::uint64_t fileSize = 0;
    ZipPtr zip = openZip(path, &fileSize);
    if (!zip)
        return 0;

    std::lock_guard lock(tableMutex);
    do {
        ++lastHandle;
    } while (lastHandle == 0 || openArchives.count(lastHandle));
    openArchives.emplace(lastHandle, OpenArchive{std::move(zip), path, fileSize});
    return lastHandle;
}

int findFirst(Handle archive, const char* wildcard, unsigned char* info)
{
    if (!wildcard || !info)
        return -1;
    std::lock_guard lock(tableMutex);
    const auto it = openArchives.find(archive);
    if (it == openArchives.end())
        return -1;
    zip_t* zip = it->second.zip.get();

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* rawName = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!rawName)
            continue;
        const std::string_view name(rawName);
        if (name.empty() || name.back() == '/' || name.back() == '\\')
            continue;  // a folder
        if (!wildcardMatch(wildcard, fileNamePart(name)))
            continue;

        // Only the first match counts; a first match that cannot be right ends the search.
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !sizeIsPlausible(st, it->second.fileSize))
            return 2;

        std::memset(info, 0, MemberInfoSize);
        putLe32(info + 0, static_cast<std::uint32_t>(st.size));
        putLe32(info + 4, static_cast<std::uint32_t>(std::min<zip_uint64_t>(st.comp_size, UINT32_MAX)));
        putLe32(info + 8, (st.valid & ZIP_STAT_CRC) ? st.crc : 0);
        putLe16(info + 12, (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0);
        const std::size_t room = MemberInfoSize - MemberInfoNameOffset - 1;
        std::memcpy(info + MemberInfoNameOffset, name.data(), std::min(room, name.size()));
        return 0;
    }
    return 1;
}

int extractToMemory(const char* commandLine, char* buffer, std::uint32_t bufferSize, std::uint32_t* written)
{
    std::uint32_t dummy = 0;
    if (!written)
        written = &dummy;
    *written = 0;
    if (!commandLine || (!buffer && bufferSize > 0))
        return 1;

    // Leading switches, each ending at a blank.
    std::string_view rest(commandLine);
    bool ignoreCase = false;
    while (!rest.empty() && rest.front() == '-') {
        const std::size_t end = rest.find(' ');
        const std::string_view sw = rest.substr(0, end);
        if (sw == "--i")
            ignoreCase = true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
    }
    if (rest.empty())
        return 1;

    std::lock_guard lock(tableMutex);

    // An open archive whose path the arguments start with: the longest such path wins, so
    // "/a/b c.zip x.mid" is not mistaken for archive "/a/b" when both are open.
    zip_t* zip = nullptr;
    zip_int64_t index = -1;
    std::size_t bestLength = 0;
    for (const auto& [handle, open] : openArchives) {
        const std::string& path = open.path;
        if (path.size() < bestLength || rest.size() <= path.size() + 1 || rest.compare(0, path.size(), path) != 0
            || rest[path.size()] != ' ')
            continue;
        const zip_int64_t found = locateMember(open.zip.get(), std::string(rest.substr(path.size() + 1)), ignoreCase);
        if (found >= 0) {
            zip = open.zip.get();
            index = found;
            bestLength = path.size();
        }
    }
    if (zip)
        return readMember(zip, static_cast<zip_uint64_t>(index), buffer, bufferSize, written);

    // No open archive fits: try each blank as the border between path and member.
    for (std::size_t blank = rest.find(' '); blank != std::string_view::npos; blank = rest.find(' ', blank + 1)) {
        const std::string path(rest.substr(0, blank));
        ZipPtr own = openZip(path.c_str(), nullptr);
        if (!own)
            continue;
        const zip_int64_t found = locateMember(own.get(), std::string(rest.substr(blank + 1)), ignoreCase);
        if (found >= 0)
            return readMember(own.get(), static_cast<zip_uint64_t>(found), buffer, bufferSize, written);
    }
    return 1;
}

int closeArchive(Handle archive)
{
    std::lock_guard lock(tableMutex);
    return openArchives.erase(archive) == 1 ? 0 : 1;
}

}  // namespace Archive
