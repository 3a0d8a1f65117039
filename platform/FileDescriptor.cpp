/*
 * Writes that loop over partial results, an open that keeps only regular files, and the Handle's
 * close-on-reset, all built on RetryOnInterrupt so that a signal never ends a call early.
 */
#include "FileDescriptor.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileDescriptor {

bool WriteAll(int fd, const void* data, std::size_t size, off_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n =
            RetryOnInterrupt([&] { return offset >= 0 ? ::pwrite(fd, p, size, offset) : ::write(fd, p, size); });
        if (n <= 0) {
            // A write that takes no bytes would make this loop spin for ever, so it is reported as
            // a full disk (ENOSPC).
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= std::size_t(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

int OpenRegularFile(const QString& path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        RetryOnInterrupt([&] { return ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600); });
    if (fd < 0)
        return -1;
    struct stat st {};
    // fstat judges the object the descriptor actually opened rather than the path, and errno is
    // set after close so that close cannot replace it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

void Handle::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

}  // namespace FileDescriptor
