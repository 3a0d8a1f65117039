#include "Extract.h"

#include "platform/Archive.h"
#include "platform/Exception.h"

#include <cstdint>

namespace {

// Closes the archive on every path out of extract.
class ArchiveGuard {
public:
    explicit ArchiveGuard(Archive::Handle handle) : handle_(handle) {}
    ~ArchiveGuard() { Archive::closeArchive(handle_); }
    ArchiveGuard(const ArchiveGuard&) = delete;
    ArchiveGuard& operator=(const ArchiveGuard&) = delete;

private:
    Archive::Handle handle_;
};

[[noreturn]] void fail()
{
    throw EFailureWithoutText();
}

}  // namespace

std::unique_ptr<QBuffer> extract(const QByteArray& archivePath, const EventPump& pump)
{
    const Archive::Handle handle = Archive::openArchive(archivePath.constData(), 0);
    if (handle == 0)
        fail();
    ArchiveGuard guard(handle);

    unsigned char info[Archive::MemberInfoSize] = {};
    if (Archive::findFirst(handle, "*.mid", info) != 0)
        fail();
    const std::uint32_t size = static_cast<std::uint32_t>(info[0]) | static_cast<std::uint32_t>(info[1]) << 8
                               | static_cast<std::uint32_t>(info[2]) << 16 | static_cast<std::uint32_t>(info[3]) << 24;
    info[Archive::MemberInfoSize - 1] = 0;  // the name ends inside the record whatever it holds
    const QByteArray memberName(reinterpret_cast<const char*>(info + Archive::MemberInfoNameOffset));

    // Zero-filled, with room to spare; the library is told the member's size only. The
    // buffer becomes the stream's data as it is, so the member is never held twice.
    QByteArray buffer(static_cast<qsizetype>(size) + 1000, '\0');

    Pump(pump);
    const QByteArray commandLine = "-x --i -j " + archivePath + ' ' + memberName;
    std::uint32_t written = 0;
    Archive::extractToMemory(commandLine.constData(), buffer.data(), size, &written);
    Pump(pump);

    if (written != size)
        fail();

    buffer.truncate(static_cast<qsizetype>(size));
    auto stream = std::make_unique<QBuffer>();
    stream->setData(buffer);
    stream->open(QIODevice::ReadWrite);
    return stream;
}
