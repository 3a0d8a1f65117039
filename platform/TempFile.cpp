#include "TempFile.h"

#include "platform/FileDescriptor.h"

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
    if (fd_ >= 0)
        truncate();
    close();
}

QString TTempFile::directory()
{
    QString dir = qEnvironmentVariable("TMPDIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    return QFileInfo(dir).isDir() ? dir : QString();
}

namespace {

// A file in dir without a name, or -1 where the file system cannot make one.
int openUnnamed(const QByteArray& dir)
{
    return FileDescriptor::RetryOnInterrupt(
        [&] { return ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR); });
}

// A file created under a unique hidden name and deleted at once: the name exists only for
// the two system calls between. mkstemp creates the file with mode 0600 and fails rather
// than open an existing one.
int openAndUnlink(const QByteArray& dir, const QString& prefix)
{
    QByteArray name = dir + "/." + QFile::encodeName(prefix) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 && ::unlink(name.constData()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool TTempFile::create(const QString& dir, const QString& prefix)
{
    if (fd_ >= 0 || dir.isEmpty())
        return false;
    const QByteArray folder = QFile::encodeName(QDir(dir).absolutePath());
    int fd = openUnnamed(folder);
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
        return false;  // the folder itself is unusable: no point in naming a file there
    if (fd < 0)
        fd = openAndUnlink(folder, prefix);
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    fd_ = fd;
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return true;
}

bool TTempFile::write(const char* data, std::size_t size)
{
    return fd_ >= 0 && FileDescriptor::WriteAll(fd_, data, size);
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
    path_.clear();
}
