#pragma once

#include <QString>

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

// Plain file descriptors, as the platform layers use them for the files they must handle
// below Qt (locks, private and unnamed files): system calls resumed after a signal, whole
// writes, the open that refuses what must not be trusted, and a descriptor that closes itself.
namespace FileDescriptor {

// Calls call again while it fails only because a signal interrupted it (-1 with EINTR), and
// returns its last result.
template <class Call>
auto RetryOnInterrupt(Call call)
{
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// Writes all size bytes of data, resuming after interruptions and short writes; at offset
// (pwrite) when offset is not negative, else at the file's position. False when a write
// fails or writes nothing (a full disk): errno tells why.
bool WriteAll(int fd, const void* data, std::size_t size, off_t offset = -1);

// Opens path with flags (O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK added; mode 0600 when it is
// created) and keeps it only when it is a regular file. Whatever else lies there under the
// name is refused (-1): a link is not followed, and a FIFO (whose open could wait for a writer
// for ever), a device or a folder is closed again at once.
int OpenRegularFile(const QString& path, int flags);

// Owns a descriptor and closes it when it goes.
class Handle {
public:
    explicit Handle(int fd = -1) : fd_(fd) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_;
};

}  // namespace FileDescriptor
