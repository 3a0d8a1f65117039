#include "NamedObjects.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// File names in the runtime folder:
//   sem.<name>.<slot>   one slot of a semaphore; a held unit is an exclusive flock on it
//   mutex.<name>        the mutex; held = exclusive flock; holds the holder's pid while held
//   atom.<name>         one atom: its value as four hex digits
//   atoms.lock          guards the atom table (shared to read, exclusive to change)
//   atoms.next          the next atom value to hand out
//   window.<handle>     one window entry (JSON); its publisher holds an exclusive flock on it
//   windows.lock        guards the window entries' contents and their creation
//   order.<name>.<n>    the start-order entry of the instance whose start stamp is n (16 hex
//                       digits); its instance holds an exclusive flock on it and writes its
//                       pid into it
//   order.<name>.lock   guards drawing (exclusive) and reading (shared) the order
// Names are percent-encoded so that any object name gives one plain file name.

namespace {

constexpr AtomValue FirstAtom = 0xC000;

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
constexpr AtomValue LastAtom = 0xFFFF;

QByteArray encodeName(const QString& name)
{
    return name.toUtf8().toPercentEncoding(QByteArray(), QByteArray("."));
}

QString pathIn(const QString& folder, const QByteArray& fileName)
{
    return folder + QLatin1Char('/') + QFile::decodeName(fileName);
}

// Opens one of our files. Whatever else may lie in the folder under one of our names is
// refused (-1) rather than used.
int openFile(const QString& path, int flags)
{
    return FileDescriptor::OpenRegularFile(path, flags);
}

bool lockFile(int fd, int operation)
{
    return FileDescriptor::RetryOnInterrupt([&] { return ::flock(fd, operation); }) == 0;
}

// Whole-file contents of a small file; empty on any failure.
QByteArray readAll(int fd)
{
    QByteArray data;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = FileDescriptor::RetryOnInterrupt([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
        if (n <= 0)
            break;
        data.append(buffer, n);
        offset += n;
        if (data.size() > 64 * 1024)
            return {};  // not one of ours
    }
    return data;
}

bool replaceContents(int fd, const QByteArray& data)
{
    return ::ftruncate(fd, 0) == 0 && FileDescriptor::WriteAll(fd, data.constData(), std::size_t(data.size()), 0);
}

using FileHandle = FileDescriptor::Handle;

// An flock on a guard file for the time of one table operation.
class GuardLock {
public:
    GuardLock(const QString& folder, const char* fileName, bool exclusive)
        : file_(openFile(pathIn(folder, fileName), O_RDWR | O_CREAT))
    {
        if (file_.valid() && !lockFile(file_.get(), exclusive ? LOCK_EX : LOCK_SH))
            file_.reset();
    }
    bool locked() const { return file_.valid(); }

private:
    FileHandle file_;  // closing it drops the lock
};

QString systemError(const char* what)
{
    return QStringLiteral("%1 (%2)").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Makes the folders of path that are missing, each for the user alone (mode 0700), as the
// base-directory rules ask of a program that makes the user's cache folder. Empty when it
// worked, else why not.
QString makeFolders(const QByteArray& path)
{
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        if (::mkdir(path.left(end).constData(), 0700) != 0 && errno != EEXIST)
            return systemError("a folder above it cannot be created");
    }
    return {};
}

// Makes the folder (mode 0700) when it is missing and checks that it is the user's alone.
// Empty when it is, else why not.
QString makePrivateFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return systemError("it cannot be created");
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return systemError("it cannot be examined");
    // A symbolic link or a folder of someone else could let another user see or hold our
    // objects: refuse it rather than follow it.
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("it belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return systemError("its permissions cannot be narrowed to the user");
    return {};
}

// --- atoms ---

QString atomPath(const QString& folder, const QString& name)
{
    return pathIn(folder, "atom." + encodeName(name.toCaseFolded()));
}

// The value stored in an atom file; 0 when the file is missing or damaged.
AtomValue readAtomFile(const QString& path)
{
    FileHandle file(openFile(path, O_RDONLY));
    if (!file.valid())
        return 0;
    const QByteArray text = readAll(file.get()).trimmed();
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || text.size() != 4 || value < FirstAtom || value > LastAtom)
        return 0;
    return AtomValue(value);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    FileHandle file(openFile(path, O_WRONLY | O_CREAT | O_TRUNC));
    return file.valid() && replaceContents(file.get(), data);
}

// Every atom file with its value. Damaged files are removed on the way: a half-written file
// left by a process that died while adding must not block the name forever. Call with the
// table lock held.
std::vector<std::pair<QString, AtomValue>> scanAtoms(const QString& folder)
{
    std::vector<std::pair<QString, AtomValue>> atoms;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("atom.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& fileName : names) {
        const QString path = folder + QLatin1Char('/') + fileName;
        const AtomValue value = readAtomFile(path);
        if (value == 0)
            QFile::remove(path);
        else
            atoms.emplace_back(path, value);
    }
    return atoms;
}

// --- windows ---

QString windowPath(const QString& folder, WindowHandle handle)
{
    return folder + QStringLiteral("/window.") + QString::number(handle, 16).rightJustified(16, QLatin1Char('0'));
}

QByteArray toJson(const WindowDirectory::WindowInfo& info)
{
    QJsonObject object;
    object[QStringLiteral("handle")] = QString::number(info.handle, 16);
    object[QStringLiteral("pid")] = info.pid;
    object[QStringLiteral("title")] = info.title;
    object[QStringLiteral("userData")] = QString::number(info.userData, 16);
    object[QStringLiteral("rect")] = QJsonArray{info.rect.x(), info.rect.y(), info.rect.width(), info.rect.height()};
    object[QStringLiteral("visible")] = info.visible;
    object[QStringLiteral("changedAt")] = info.changedAt;
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<WindowDirectory::WindowInfo> fromJson(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonArray rect = object.value(QStringLiteral("rect")).toArray();
    bool handleOk = false;
    bool dataOk = false;
    WindowDirectory::WindowInfo info;
    info.handle = object.value(QStringLiteral("handle")).toString().toULongLong(&handleOk, 16);
    info.pid = object.value(QStringLiteral("pid")).toInteger();
    info.title = object.value(QStringLiteral("title")).toString();
    info.userData = object.value(QStringLiteral("userData")).toString().toULongLong(&dataOk, 16);
    info.visible = object.value(QStringLiteral("visible")).toBool();
    info.changedAt = object.value(QStringLiteral("changedAt")).toInteger();
    if (!handleOk || !dataOk || info.handle == 0 || rect.size() != 4)
        return std::nullopt;
    info.rect = QRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
    return info;
}

// Reads one entry if its publisher still holds it. A file that nobody holds is a leftover of
// a process that ended without removing it: it is removed. Call with the directory lock held
// (shared is enough: entries are created only under the exclusive lock, so no entry is seen
// between its creation and its publisher's flock).
std::optional<WindowDirectory::WindowInfo> readLiveEntry(const QString& path)
{
    FileHandle file(openFile(path, O_RDONLY));
    if (!file.valid())
        return std::nullopt;
    if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) {
        QFile::remove(path);
        return std::nullopt;
    }
    if (errno != EWOULDBLOCK)
        return std::nullopt;
    return fromJson(readAll(file.get()));
}

// --- start order ---

QByteArray orderPrefix(const QString& name)
{
    return "order." + encodeName(name) + '.';
}

struct OrderEntry {
    quint64 number = 0;
    bool alive = false;  // its instance still holds it
    qint64 pid = 0;      // of a live entry
};

// The entries of a start order.
// Entries nobody holds are left by an instance that ended without removing its own: they are
// removed. Call with the order's lock held (shared is enough: entries are created only under
// the exclusive lock, and locked by their creator before it lets go of it).
std::vector<OrderEntry> scanOrder(const QString& folder, const QByteArray& prefix)
{
    std::vector<OrderEntry> entries;
    const QString pattern = QFile::decodeName(prefix) + QLatin1Char('*');
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& fileName : names) {
        const QString digits = fileName.mid(prefix.size());
        bool ok = false;
        const quint64 number = digits.toULongLong(&ok, 16);
        if (!ok || digits.size() != 16)
            continue;  // the counter, the lock, or not ours
        const QString path = folder + QLatin1Char('/') + fileName;
        FileHandle file(openFile(path, O_RDONLY));
        if (!file.valid())
            continue;
        if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) {
            QFile::remove(path);
            entries.push_back({number, false, 0});
        } else if (errno == EWOULDBLOCK) {
            entries.push_back({number, true, readAll(file.get()).trimmed().toLongLong()});
        }
    }
    return entries;
}

QString orderEntryPath(const QString& folder, const QByteArray& prefix, quint64 number)
{
    return pathIn(folder, prefix + QByteArray::number(number, 16).rightJustified(16, '0'));
}

}  // namespace

// --- runtime folder ---

NamedObjects::RuntimeFolder NamedObjects::checkRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray folder = runtime + "/LumoPlayer";
        if (::mkdir(runtime.constData(), 0700) != 0 && errno != EEXIST)
            return {QFile::decodeName(folder), systemError("its parent folder cannot be created")};
        return {QFile::decodeName(folder), makePrivateFolder(folder)};
    }
    // Without the session's runtime folder: a folder below the user's cache folder, where
    // no other user can make a folder or a link of the same name first (as anyone could with
    // a fixed name in /tmp).
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/'))
        cache = QFile::encodeName(QDir::homePath()) + "/.cache";
    const QByteArray folder = cache + "/LumoPlayer/runtime";
    if (const QString problem = makeFolders(cache + "/LumoPlayer"); !problem.isEmpty())
        return {QFile::decodeName(folder), problem};
    return {QFile::decodeName(folder), makePrivateFolder(folder)};
}

QString NamedObjects::runtimeFolder()
{
    const RuntimeFolder folder = checkRuntimeFolder();
    return folder.usable() ? folder.path : QString();
}

// --- semaphore ---

NamedSemaphore::NamedSemaphore(const QString& name, int units)
    : folder_(NamedObjects::runtimeFolder()), name_(name), units_(units > 0 ? units : 1)
{
}

NamedSemaphore::~NamedSemaphore()
{
    while (!held_.empty())
        release();
}

QString NamedSemaphore::slotPath(int slot) const
{
    return pathIn(folder_, "sem." + encodeName(name_) + '.' + QByteArray::number(slot));
}

NamedSemaphore::Attempt NamedSemaphore::attempt()
{
    if (!isValid())
        return Attempt::Unusable;
    bool busy = false;
    for (int slot = 0; slot < units_; ++slot) {
        // A fresh descriptor per attempt: a slot that this object already holds refuses it
        // like any other holder would.
        FileHandle file(openFile(slotPath(slot), O_RDWR | O_CREAT));
        if (!file.valid())
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            held_.push_back(file.release());
            return Attempt::Taken;
        }
        busy = true;
    }
    return busy ? Attempt::Busy : Attempt::Unusable;
}

bool NamedSemaphore::tryAcquire()
{
    return attempt() == Attempt::Taken;
}

void NamedSemaphore::acquire()
{
    acquireWithin(std::chrono::milliseconds::max());
}

bool NamedSemaphore::acquireWithin(std::chrono::milliseconds timeout)
{
    // flock cannot wait for "any of several files", so a waiter polls the slots. 25 ms keeps
    // the hand-over prompt without measurable load. Only a unit that someone holds is worth
    // waiting for: slots that cannot be used at all make a semaphore that is not there.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (attempt() != Attempt::Busy)
            return true;
        if (!QFile::exists(folder_))
            return true;  // the folder is gone: nothing left to wait for
        if (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) >= timeout)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

void NamedSemaphore::release()
{
    if (held_.empty())
        return;
    ::close(held_.back());  // closing the descriptor drops the slot's lock
    held_.pop_back();
}

// --- mutex ---

NamedMutex::NamedMutex(const QString& name)
{
    const QString folder = NamedObjects::runtimeFolder();
    if (!folder.isEmpty())
        path_ = pathIn(folder, "mutex." + encodeName(name));
}

NamedMutex::~NamedMutex()
{
    unlock();
}

NamedMutex::TryResult NamedMutex::tryLock()
{
    if (isHeld())
        return TryResult::Acquired;
    if (!isValid())
        return TryResult::Failed;
    FileHandle file(openFile(path_, O_RDWR | O_CREAT));
    if (!file.valid())
        return TryResult::Failed;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? TryResult::Busy : TryResult::Failed;
    // A holder writes its pid and clears it on unlock; a pid still there means the holder
    // ended while holding the mutex.
    const bool abandoned = !readAll(file.get()).isEmpty();
    replaceContents(file.get(), QByteArray::number(::getpid()) + '\n');
    fd_ = file.release();
    return abandoned ? TryResult::Abandoned : TryResult::Acquired;
}

void NamedMutex::unlock()
{
    if (fd_ < 0)
        return;
    replaceContents(fd_, QByteArray());
    ::close(fd_);
    fd_ = -1;
}

// --- atoms ---

AtomValue AtomTable::find(const QString& name)
{
    const QString folder = NamedObjects::runtimeFolder();
    if (folder.isEmpty())
        return 0;
    GuardLock lock(folder, "atoms.lock", false);
    if (!lock.locked())
        return 0;
    const QString path = atomPath(folder, name);
    const AtomValue value = readAtomFile(path);
    if (value == 0 && QFile::exists(path))
        QFile::remove(path);  // damaged: a writer died half-way; not an atom
    return value;
}

AtomValue AtomTable::add(const QString& name)
{
    if (!qEnvironmentVariableIsEmpty("LUMO_TEST_ATOM_ADD_FAILS"))
        return 0;
    const QString folder = NamedObjects::runtimeFolder();
    if (folder.isEmpty() || name.isEmpty())
        return 0;
    GuardLock lock(folder, "atoms.lock", true);
    if (!lock.locked())
        return 0;

    const QString path = atomPath(folder, name);
    std::set<AtomValue> used;
    for (const auto& [atomFile, value] : scanAtoms(folder)) {
        if (atomFile == path)
            return value;
        used.insert(value);
    }

    // Values go round the whole range before one comes back, so that an instance that still
    // holds the value of a deleted atom does not delete a newer atom of the same name.
    const QString nextPath = pathIn(folder, "atoms.next");
    uint next = FirstAtom;
    {
        FileHandle file(openFile(nextPath, O_RDONLY));
        if (file.valid()) {
            bool ok = false;
            const uint stored = readAll(file.get()).trimmed().toUInt(&ok, 16);
            if (ok && stored >= FirstAtom && stored <= LastAtom)
                next = stored;
        }
    }
    constexpr uint rangeSize = uint(LastAtom) - FirstAtom + 1;
    for (uint tried = 0; tried < rangeSize; ++tried) {
        const AtomValue candidate = AtomValue(FirstAtom + (next - FirstAtom + tried) % rangeSize);
        if (used.count(candidate))
            continue;
        const AtomValue following = AtomValue(FirstAtom + (candidate - FirstAtom + 1) % rangeSize);
        if (!writeFile(path, QByteArray::number(candidate, 16).toUpper() + '\n'))
            return 0;
        writeFile(nextPath, QByteArray::number(following, 16).toUpper() + '\n');
        return candidate;
    }
    return 0;  // table full
}

bool AtomTable::remove(AtomValue atom)
{
    if (atom < FirstAtom)
        return false;
    const QString folder = NamedObjects::runtimeFolder();
    if (folder.isEmpty())
        return false;
    GuardLock lock(folder, "atoms.lock", true);
    if (!lock.locked())
        return false;
    for (const auto& [path, value] : scanAtoms(folder)) {
        if (value == atom)
            return QFile::remove(path);
    }
    return false;
}

// --- window directory ---

QList<WindowDirectory::WindowInfo> WindowDirectory::windows()
{
    QList<WindowInfo> result;
    const QString folder = NamedObjects::runtimeFolder();
    if (folder.isEmpty())
        return result;
    GuardLock lock(folder, "windows.lock", false);
    if (!lock.locked())
        return result;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("window.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& fileName : names) {
        if (auto info = readLiveEntry(folder + QLatin1Char('/') + fileName))
            result.append(*info);
    }
    return result;
}

WindowHandle WindowDirectory::findWindow(const QString& title)
{
    for (const WindowInfo& info : windows()) {
        if (info.title == title)
            return info.handle;
    }
    return 0;
}

std::optional<WindowDirectory::WindowInfo> WindowDirectory::windowInfo(WindowHandle window)
{
    if (window == 0)
        return std::nullopt;
    const QString folder = NamedObjects::runtimeFolder();
    if (folder.isEmpty())
        return std::nullopt;
    GuardLock lock(folder, "windows.lock", false);
    if (!lock.locked())
        return std::nullopt;
    auto info = readLiveEntry(windowPath(folder, window));
    if (info && info->handle != window)
        return std::nullopt;
    return info;
}

bool WindowDirectory::isWindow(WindowHandle window)
{
    return windowInfo(window).has_value();
}

WindowHandle WindowDirectory::userData(WindowHandle window)
{
    const auto info = windowInfo(window);
    return info ? info->userData : 0;
}

std::optional<QRect> WindowDirectory::windowRect(WindowHandle window)
{
    const auto info = windowInfo(window);
    if (!info)
        return std::nullopt;
    return info->rect;
}

WindowEntry::WindowEntry(const QString& title) : folder_(NamedObjects::runtimeFolder())
{
    info_.pid = ::getpid();
    info_.title = title;
    info_.changedAt = monotonicMs();
    if (folder_.isEmpty())
        return;
    GuardLock lock(folder_, "windows.lock", true);
    if (!lock.locked())
        return;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        const WindowHandle candidate = QRandomGenerator::system()->generate64();
        if (candidate == 0)
            continue;
        FileHandle file(openFile(windowPath(folder_, candidate), O_RDWR | O_CREAT | O_EXCL));
        if (!file.valid()) {
            if (errno == EEXIST)
                continue;
            return;
        }
        if (!lockFile(file.get(), LOCK_EX | LOCK_NB)) {
            QFile::remove(windowPath(folder_, candidate));
            return;
        }
        info_.handle = candidate;
        if (!replaceContents(file.get(), toJson(info_))) {
            QFile::remove(windowPath(folder_, candidate));
            info_.handle = 0;
            return;
        }
        handle_ = candidate;
        fd_ = file.release();
    }
}

WindowEntry::~WindowEntry()
{
    if (fd_ < 0)
        return;
    {
        GuardLock lock(folder_, "windows.lock", true);
        QFile::remove(windowPath(folder_, handle_));
    }
    ::close(fd_);
}

void WindowEntry::write()
{
    info_.changedAt = monotonicMs();
    if (fd_ < 0)
        return;
    GuardLock lock(folder_, "windows.lock", true);
    if (lock.locked())
        replaceContents(fd_, toJson(info_));
}

void WindowEntry::setTitle(const QString& title)
{
    if (info_.title == title)
        return;
    info_.title = title;
    write();
}

void WindowEntry::setUserData(WindowHandle data)
{
    if (info_.userData == data)
        return;
    info_.userData = data;
    write();
}

void WindowEntry::setRect(const QRect& rect)
{
    if (info_.rect == rect)
        return;
    info_.rect = rect;
    write();
}

void WindowEntry::setVisible(bool visible)
{
    if (info_.visible == visible)
        return;
    info_.visible = visible;
    write();
}

// --- start order ---

StartOrder::StartOrder(const QString& name) : folder_(NamedObjects::runtimeFolder()), prefix_(orderPrefix(name)) {}

StartOrder::~StartOrder()
{
    if (fd_ < 0)
        return;
    {
        GuardLock lock(folder_, (prefix_ + "lock").constData(), true);
        QFile::remove(orderEntryPath(folder_, prefix_, number_));
    }
    ::close(fd_);
}

quint64 StartOrder::draw(quint64 stamp)
{
    if (number_ != 0 || folder_.isEmpty() || stamp == 0)
        return number_;
    GuardLock lock(folder_, (prefix_ + "lock").constData(), true);
    if (!lock.locked())
        return 0;
    // Two processes with the same stamp would have to start within the same microsecond:
    // the second takes the next free number, which keeps the order of everyone else.
    for (quint64 number = stamp; number < stamp + 64; ++number) {
        const QString path = orderEntryPath(folder_, prefix_, number);
        FileHandle file(openFile(path, O_RDWR | O_CREAT | O_EXCL));
        if (!file.valid()) {
            if (errno == EEXIST)
                continue;
            return 0;
        }
        if (!lockFile(file.get(), LOCK_EX | LOCK_NB)
            || !replaceContents(file.get(), QByteArray::number(::getpid()) + '\n')) {
            QFile::remove(path);
            return 0;
        }
        fd_ = file.release();
        number_ = number;
        return number_;
    }
    return 0;
}

bool StartOrder::newerAlive() const
{
    if (number_ == 0)
        return false;
    GuardLock lock(folder_, (prefix_ + "lock").constData(), false);
    if (!lock.locked())
        return false;
    for (const OrderEntry& entry : scanOrder(folder_, prefix_)) {
        if (entry.alive && entry.number > number_)
            return true;
    }
    return false;
}

QList<StartOrder::Entry> StartOrder::running(const QString& name)
{
    QList<Entry> numbers;
    const QString folder = NamedObjects::runtimeFolder();
    if (folder.isEmpty())
        return numbers;
    const QByteArray prefix = orderPrefix(name);
    GuardLock lock(folder, (prefix + "lock").constData(), false);
    if (!lock.locked())
        return numbers;
    for (const OrderEntry& entry : scanOrder(folder, prefix)) {
        if (entry.alive)
            numbers.append({entry.number, entry.pid});
    }
    std::sort(numbers.begin(), numbers.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    return numbers;
}
