#pragma once

#include <QRect>
#include <QString>

#include <QList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Objects shared by name between all instances of the program run by one user: a counting
// semaphore, a mutex, a table of atoms, a directory of windows and the order in which the
// instances started.
//
// They all live as files in the per-user runtime folder $XDG_RUNTIME_DIR/LumoPlayer/, or
// without XDG_RUNTIME_DIR in ${XDG_CACHE_HOME:-~/.cache}/LumoPlayer/runtime/ (mode 0700,
// a folder that only the user can make). Every "held" state is an flock() on an open file,
// so the kernel gives it back when the holder ends, also after kill -9. Files left behind
// by a dead process are checked before use and removed when they are stale or damaged;
// nothing found in the folder is trusted as it stands. Only regular
// files are used: links are not followed, and nothing else under one of our names (a FIFO,
// a device, a folder) is opened in a way that could wait.
//
// Every file is opened close-on-exec: a child process never inherits a lock.
//
// Test hook: when the environment variable LUMO_TEST_ATOM_ADD_FAILS is set to a non-empty
// value, AtomTable::add fails (returns 0) as if the system's atom table were full. Only tests
// set it; it lets them reach the start-up failure path of the program.

namespace NamedObjects {

// The runtime folder: where it is, and why it cannot be used (in English, for diagnostics;
// empty when it can). It is made on first use; it cannot be used when it cannot be made or
// made private to this user (it is not a folder of ours: a symbolic link, another user's
// folder, a file), and then every object below reports failure.
struct RuntimeFolder {
    QString path;
    QString problem;
    bool usable() const { return problem.isEmpty(); }
};
RuntimeFolder checkRuntimeFolder();

// The folder, made on first use; empty when it cannot be used (checkRuntimeFolder tells why).
QString runtimeFolder();

}  // namespace NamedObjects

// A counting semaphore with a fixed number of units, shared by name. Each unit is one slot
// lock file; a unit is held while this object keeps its slot locked.
class NamedSemaphore {
public:
    // Creates or opens the semaphore. units: the number of slots (all users of one name must
    // agree on it).
    NamedSemaphore(const QString& name, int units);
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // False when the runtime folder cannot be used.
    bool isValid() const { return !folder_.isEmpty(); }

    // Takes one unit, waiting without a time limit until one is free. Returns at once, holding
    // nothing, when the semaphore is not valid or none of its slots can be used.
    void acquire();
    // The same, but waits at most timeout for a unit: false when every unit was still held
    // by others then.
    bool acquireWithin(std::chrono::milliseconds timeout);
    // Takes one unit when one is free now.
    bool tryAcquire();
    // Gives back one unit held by this object; does nothing when it holds none.
    void release();
    int heldUnits() const { return int(held_.size()); }

private:
    enum class Attempt { Taken, Busy, Unusable };
    Attempt attempt();
    QString slotPath(int slot) const;

    QString folder_;
    QString name_;
    int units_;
    std::vector<int> held_;  // descriptors of the locked slot files
};

// A mutex shared by name, created not owned. Held by the object that locked it until unlock()
// or until the holding process ends.
class NamedMutex {
public:
    enum class TryResult {
        Acquired,   // this object holds it now (also when it held it already)
        Abandoned,  // held now; the previous holder ended without unlocking it
        Busy,       // another holder has it
        Failed,     // the mutex cannot be used
    };

    explicit NamedMutex(const QString& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool isValid() const { return !path_.isEmpty(); }

    // A test without waiting.
    TryResult tryLock();
    // Gives the mutex back; has no effect when this object does not hold it.
    void unlock();
    bool isHeld() const { return fd_ >= 0; }

private:
    QString path_;
    int fd_ = -1;
};

// Global atoms: a name with a 16-bit value (0xC000 to 0xFFFF) that every instance sees. Names
// are compared without regard to letter case. An atom has no reference count: it exists from
// add until the first remove, for everybody at once.
using AtomValue = std::uint16_t;

namespace AtomTable {

// The atom's value, 0 when no atom of that name exists. Adds no reference.
AtomValue find(const QString& name);
// Adds the atom, or returns the value of the existing one. 0 on failure.
AtomValue add(const QString& name);
// Deletes the atom with this value. False when no atom has it (already deleted; a value of a
// deleted atom is not handed out again soon, so a stale value deletes nothing).
bool remove(AtomValue atom);

}  // namespace AtomTable

// Windows published by the running instances, so that one instance can find another's window
// by title, read the user data stored with it and its screen rectangle. A window is "still a
// window" while the process that published it keeps its entry.
using WindowHandle = std::uint64_t;  // 0 = none

namespace WindowDirectory {

struct WindowInfo {
    WindowHandle handle = 0;
    qint64 pid = 0;
    QString title;
    WindowHandle userData = 0;
    QRect rect;
    bool visible = false;
    qint64 changedAt = 0;  // CLOCK_MONOTONIC in ms at the last change (comparable between processes)
};

// A live window with exactly this title, 0 when there is none. The entries of this process
// are included, as for any other; publish a title only once it may be found.
WindowHandle findWindow(const QString& title);
bool isWindow(WindowHandle window);
std::optional<WindowInfo> windowInfo(WindowHandle window);
// The window's user data; 0 when none is set or it is not a window.
WindowHandle userData(WindowHandle window);
// The window's screen rectangle; none when it is not a window.
std::optional<QRect> windowRect(WindowHandle window);
// Every live window, in no particular order. Dead entries met on the way are removed.
QList<WindowInfo> windows();

}  // namespace WindowDirectory

// One published window: it is in the directory from construction until destruction.
class WindowEntry {
public:
    explicit WindowEntry(const QString& title);
    ~WindowEntry();
    WindowEntry(const WindowEntry&) = delete;
    WindowEntry& operator=(const WindowEntry&) = delete;

    // 0 when the entry could not be published (the runtime folder is not usable).
    WindowHandle handle() const { return handle_; }

    void setTitle(const QString& title);
    void setUserData(WindowHandle data);
    void setRect(const QRect& rect);
    void setVisible(bool visible);
    const WindowDirectory::WindowInfo& info() const { return info_; }

private:
    void write();

    QString folder_;
    WindowHandle handle_ = 0;
    int fd_ = -1;
    WindowDirectory::WindowInfo info_;
};

// The order in which the instances were started, so that the newest running instance can be
// told from older ones however their start-up and preparations interleave. Each instance
// publishes the stamp of its own start (ProcessStart::stamp) as its number and holds it (an
// flock on its own entry) for as long as it runs; a number whose holder has ended no longer
// counts.
class StartOrder {
public:
    explicit StartOrder(const QString& name);
    ~StartOrder();
    StartOrder(const StartOrder&) = delete;
    StartOrder& operator=(const StartOrder&) = delete;

    // Publishes this instance with the number stamp (the next free one should another instance
    // hold that very number); a second call keeps the first number. Returns the number, 0 when
    // the runtime folder cannot be used (the instance then never counts as older or newer).
    quint64 draw(quint64 stamp);
    quint64 number() const { return number_; }
    // Whether an instance that drew a higher number is still running.
    bool newerAlive() const;
    // The running instances' numbers with their process ids, lowest number first (for tests
    // and diagnostics).
    struct Entry {
        quint64 number = 0;
        qint64 pid = 0;
    };
    static QList<Entry> running(const QString& name);

private:
    QString folder_;
    QByteArray prefix_;  // file-name prefix of this order's entries
    quint64 number_ = 0;
    int fd_ = -1;
};
