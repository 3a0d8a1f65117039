#include "TempFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TTempFile::~TTempFile()
{
    if (path_.isEmpty())
        return;
    if (fd_ >= 0)
        truncate();
    remove();
}

QString TTempFile::directory()
{
    QString dir = qEnvironmentVariable("TMPDIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    return QFileInfo(dir).isDir() ? dir : QString();
}

bool TTempFile::create(const QString& dir, const QString& prefix)
{
    if (!path_.isEmpty() || dir.isEmpty())
        return false;
    QByteArray name = QFile::encodeName(QDir(dir).filePath(QLatin1Char('.') + prefix)) + "XXXXXX";
    // mkstemp creates the file with mode 0600 and fails rather than open an existing one.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    fd_ = fd;
    path_ = QFile::decodeName(name);
    return true;
}

bool TTempFile::write(const char* data, std::size_t size)
{
    if (fd_ < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TTempFile::flush()
{
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool TTempFile::truncate()
{
    return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0 && ::ftruncate(fd_, 0) == 0;
}

void TTempFile::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TTempFile::remove()
{
    close();
    if (path_.isEmpty())
        return true;
    const bool gone = ::unlink(QFile::encodeName(path_).constData()) == 0 || errno == ENOENT;
    path_.clear();
    return gone;
}
