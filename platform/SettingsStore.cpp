#include "SettingsStore.h"

#include "platform/FileDescriptor.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace SettingsStore {
namespace {

// "Lumo" in ASCII: marks a SQLite file as one of our hives.
constexpr int ApplicationId = 0x4C756D6F;
constexpr int BusyTimeoutMs = 10000;
constexpr qint64 RootKeyId = 1;
constexpr int MaxKeyNameLength = 255;
constexpr int MaxValueNameLength = 16383;

const char* const SchemaSql =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES (1, NULL, '', '');";

QString fold(const QString& name)
{
    return name.toCaseFolded();
}

// One prepared statement; finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        prepared_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK && stmt_;
        rc_ = prepared_ ? SQLITE_OK : sqlite3_errcode(db);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return prepared_; }
    int lastCode() const { return rc_; }

    Statement& bind(int i, qint64 v)
    {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, const QString& s)
    {
        const QByteArray utf8 = s.toUtf8();
        sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const QByteArray& b)
    {
        // An empty blob, not NULL: a value of size 0 is a value.
        sqlite3_bind_blob(stmt_, i, b.constData() ? b.constData() : "", int(b.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        if (!prepared_)
            return rc_ == SQLITE_OK ? SQLITE_ERROR : rc_;
        rc_ = sqlite3_step(stmt_);
        return rc_;
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col)),
                                 sqlite3_column_bytes(stmt_, col));
    }
    QByteArray blob(int col) const
    {
        const void* p = sqlite3_column_blob(stmt_, col);
        return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, col));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool prepared_ = false;
    int rc_ = SQLITE_ERROR;
};

// What an open hive allows. A hive opened read-only on purpose (a machine-wide hive that
// the user may not change, or one opened read-only by request) refuses changes. The user's
// own hive whose file cannot be written just now (a read-only settings folder or file, a
// full disk) is still read, and each change fails.
enum class HiveWrites { Allowed, Refused, Failing };

HiveAccess defaultAccess(Hive hive)
{
    return hive == Hive::User ? HiveAccess::Writable : HiveAccess::ReadOnlyUnlessNew;
}

struct HiveState {
    explicit HiveState(Hive hive) : access(defaultAccess(hive)) {}
    std::optional<QString> pathOverride;
    HiveAccess access;
    sqlite3* db = nullptr;
    HiveWrites writes = HiveWrites::Refused;
};

struct Handle {
    Hive hive;
    qint64 keyId;
    std::uint32_t access;
};

struct Store {
    std::recursive_mutex mutex;
    HiveState hives[2] = {HiveState(Hive::User), HiveState(Hive::Machine)};
    std::map<Key, Handle> handles;
    Key nextHandle = 0x1000;

    HiveState& state(Hive h) { return hives[h == Hive::User ? 0 : 1]; }
};

void closeConnection(HiveState& h)
{
    if (h.db) {
        sqlite3_close_v2(h.db);
        h.db = nullptr;
    }
}

void closeConnections();

// Never destroyed, so that it serves destructors that run at exit. The connections are
// closed at exit instead: the last connection to a hive to close copies the write-ahead log
// into the hive file and removes it, so that the hive file alone holds every setting.
Store& store()
{
    static Store* s = [] {
        auto* created = new Store;
        std::atexit(closeConnections);
        return created;
    }();
    return *s;
}

void closeConnections()
{
    std::lock_guard lock(store().mutex);
    for (HiveState& h : store().hives)
        closeConnection(h);
}

QString defaultHivePath(Hive hive)
{
    if (hive == Hive::User) {
        QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.config");
        return base + QStringLiteral("/LumoPlayer/user.hive");
    }
    const QString env = qEnvironmentVariable("LUMO_MACHINE_HIVE");
    return env.isEmpty() ? QStringLiteral("/etc/LumoPlayer/machine.hive") : env;
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens one of a hive's own files (mode 0600 when it is created). A link is not followed
// and anything but a regular file is refused (-1): what lies in the settings folder under
// one of our names is not trusted to lead where we want to write. O_NONBLOCK keeps the open
// of a FIFO from waiting.
int openHiveFile(const QString& path, int flags)
{
    return FileDescriptor::OpenRegularFile(path, flags);
}

// Whether path names something that is not a regular file: a link, a folder, a FIFO.
bool isForeignEntry(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Holds an exclusive flock on "<hive>.lock" while a hive file is checked and, if need be,
// moved aside and recreated, so that two processes never both "repair" one file (the
// second would otherwise move away the fresh hive the first has just made).
class RepairLock {
public:
    explicit RepairLock(const QString& hivePath)
    {
        fd_ = openHiveFile(hivePath + QStringLiteral(".lock"), O_RDWR | O_CREAT);
        if (fd_ >= 0) {
            FileDescriptor::RetryOnInterrupt([this] { return ::flock(fd_, LOCK_EX); });
        }
    }
    ~RepairLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    RepairLock(const RepairLock&) = delete;
    RepairLock& operator=(const RepairLock&) = delete;

private:
    int fd_ = -1;
};

// The per-user hive may hold proxy settings: it and its side files are for the user's eyes
// only. SQLite gives the side files the mode of the hive file, so creating the hive file
// 0600 before SQLite opens it is enough; files made by an older version are tightened.
void keepPrivate(const QString& path)
{
    const int fd = openHiveFile(path, O_RDWR | O_CREAT);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const int side = openHiveFile(path + QLatin1String(suffix), O_RDONLY);  // only where it exists
        if (side >= 0) {
            ::fchmod(side, 0600);
            ::close(side);
        }
    }
}

enum class OpenOutcome { Ready, Damaged, Unavailable };

// Opens one hive file and makes sure it is a healthy hive of ours. reason tells what is
// wrong with a damaged file. immutable (read-only opens only) reads the file as it stands,
// without locks and without its write-ahead log.
OpenOutcome tryOpen(const QString& path, bool writable, sqlite3** out, QString* reason, bool immutable = false)
{
    *out = nullptr;
    sqlite3* db = nullptr;
    int flags = writable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    QByteArray name = QFile::encodeName(path);
    if (immutable && !writable) {
        name = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    // NOFOLLOW refuses a link anywhere in the path: the caller gives the folder resolved.
    int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return OpenOutcome::Unavailable;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);

    auto damaged = [&](const QString& why) {
        *reason = why;
        sqlite3_close_v2(db);
        return OpenOutcome::Damaged;
    };
    auto failedWith = [&](int code) {
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
            return damaged(QString::fromUtf8(sqlite3_errstr(code)));
        sqlite3_close_v2(db);
        return OpenOutcome::Unavailable;
    };

    if (writable) {
        // Switching to WAL needs a short write lock; another process may be in the middle
        // of its own start. Retry within a bounded time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
        for (;;) {
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (rc != SQLITE_OK)
            return failedWith(rc);
    }

    {
        Statement check(db, "PRAGMA quick_check(1)");
        rc = check.step();
        if (rc != SQLITE_ROW)
            return failedWith(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
        const QString verdict = check.text(0);
        if (verdict != QStringLiteral("ok"))
            return damaged(verdict);
    }

    qint64 appId = 0;
    qint64 objects = 0;
    {
        Statement id(db, "PRAGMA application_id");
        if (id.step() != SQLITE_ROW)
            return failedWith(id.lastCode());
        appId = id.integer(0);
        Statement count(db, "SELECT count(*) FROM sqlite_master");
        if (count.step() != SQLITE_ROW)
            return failedWith(count.lastCode());
        objects = count.integer(0);
    }
    if (appId != ApplicationId && objects > 0)
        return damaged(QStringLiteral("not a settings file"));
    if (appId != ApplicationId && !writable) {
        // An empty read-only file: nothing to read.
        sqlite3_close_v2(db);
        return OpenOutcome::Unavailable;
    }

    if (writable) {
        // Schema creation is idempotent and runs as one transaction, so a process that
        // starts at the same moment sees either nothing or all of it.
        if (!exec(db, "BEGIN IMMEDIATE"))
            return failedWith(sqlite3_errcode(db));
        const QByteArray setId = "PRAGMA application_id=" + QByteArray::number(ApplicationId);
        if (!exec(db, setId.constData()) || !exec(db, SchemaSql)) {
            const int code = sqlite3_errcode(db);
            exec(db, "ROLLBACK");
            return failedWith(code);
        }
        if (!exec(db, "COMMIT")) {
            const int code = sqlite3_errcode(db);
            exec(db, "ROLLBACK");
            return failedWith(code);
        }
    }
    *out = db;
    return OpenOutcome::Ready;
}

void moveAside(const QString& path, const QString& reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    // The journal files belong to the damaged database: they go along with it.
    const bool moved = QFile::rename(path, target);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side) && !QFile::rename(side, target + QLatin1String(suffix)))
            QFile::remove(side);
    }
    if (moved) {
        qCWarning(lcSettings,
                  "the settings file %s is damaged (%s); it has been moved to %s and a new, empty one "
                  "created.",
                  qPrintable(path), qPrintable(reason), qPrintable(target));
    } else {
        qCWarning(lcSettings,
                  "the settings file %s is damaged (%s) and could not be moved aside; settings are "
                  "not available.",
                  qPrintable(path), qPrintable(reason));
    }
}

// Opens a hive that this process cannot or may not write. Without changes in a write-ahead
// log (no "-wal" file, or an empty one, as the last writer leaves it), every committed
// change is in the hive file itself, so it is read as it stands: this needs neither locks
// nor the side files, which a read-only folder or a full disk does not let SQLite make, and
// which a reader should not leave behind in a folder that is not its own. Changes still in
// the log are read through it, which needs the "-shm" file of a writer that still runs.
// (Changes that a writer makes later are not followed reliably; such a hive is changed
// rarely, by an administrator, or not at all until the disk has room again.)
OpenOutcome openReadOnly(const QString& path, sqlite3** db, QString* reason)
{
    const bool logHoldsChanges = QFileInfo(path + QStringLiteral("-wal")).size() > 0;
    return tryOpen(path, false, db, reason, /*immutable=*/!logHoldsChanges);
}

// Opens the hive's connection on first use. Returns null when the hive is not available.
sqlite3* connection(Hive hive, HiveWrites* writes = nullptr)
{
    Store& s = store();
    HiveState& h = s.state(hive);
    if (!h.db) {
        const QFileInfo configured(hivePath(hive));
        const QString folder = configured.absolutePath();
        if (!QFileInfo(folder).isDir() && (h.access == HiveAccess::ReadOnly || !QDir().mkpath(folder)))
            return nullptr;  // a hive that does not exist and cannot be made: not at all
        // The folder with its links resolved, the hive's own name not: SQLite and our own
        // opens refuse a link there.
        const QString resolvedFolder = QFileInfo(folder).canonicalFilePath();
        if (resolvedFolder.isEmpty())
            return nullptr;  // gone again meanwhile
        const QString path = resolvedFolder + QLatin1Char('/') + configured.fileName();
        if (isForeignEntry(path)) {
            qCWarning(lcSettings,
                      "the settings file %s is not a regular file (a link, or something else in its "
                      "place); settings are not available.",
                      qPrintable(path));
            return nullptr;
        }
        bool canWrite;
        if (QFileInfo::exists(path)) {
            canWrite = h.access == HiveAccess::Writable && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
        } else {
            canWrite = h.access != HiveAccess::ReadOnly && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
            if (!canWrite)
                return nullptr;  // a hive that does not exist and cannot be made: not at all
        }

        sqlite3* db = nullptr;
        QString reason;
        if (canWrite) {
            RepairLock lock(path);
            // The machine-wide hive stays readable by every user.
            const auto prepare = [&] {
                if (hive == Hive::User)
                    keepPrivate(path);
            };
            prepare();
            OpenOutcome outcome = tryOpen(path, true, &db, &reason);
            if (outcome == OpenOutcome::Damaged) {
                moveAside(path, reason);
                prepare();
                outcome = tryOpen(path, true, &db, &reason);
            }
            if (outcome == OpenOutcome::Ready) {
                h.db = db;
                h.writes = HiveWrites::Allowed;
            }
            // Otherwise the file may still be read: the folder may be read-only, or the disk
            // full, so that SQLite cannot make the side files that writing needs.
        }
        if (!h.db) {
            const OpenOutcome outcome = openReadOnly(path, &db, &reason);
            if (outcome == OpenOutcome::Damaged) {
                qCWarning(lcSettings, "the settings file %s is damaged (%s) and is not repaired here; it is ignored.",
                          qPrintable(path), qPrintable(reason));
            }
            if (outcome != OpenOutcome::Ready)
                return nullptr;
            h.db = db;
            const bool usersOwn = hive == Hive::User && h.access == HiveAccess::Writable;
            h.writes = usersOwn ? HiveWrites::Failing : HiveWrites::Refused;
        }
    }
    if (writes)
        *writes = h.writes;
    return h.db;
}

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy
// timeout), so the checks made inside it still hold when the change is committed.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { began_ = exec(db_, "BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        if (began_ && !done_)
            exec(db_, "ROLLBACK");
    }
    bool began() const { return began_; }
    bool commit()
    {
        done_ = exec(db_, "COMMIT");
        return done_;
    }

private:
    sqlite3* db_;
    bool began_ = false;
    bool done_ = false;
};

bool keyExists(sqlite3* db, qint64 id)
{
    Statement st(db, "SELECT 1 FROM keys WHERE id=?");
    st.bind(1, id);
    return st.step() == SQLITE_ROW;
}

// Finds a direct sub-key by name: its id, 0 when missing, -1 on a store failure.
qint64 findChild(sqlite3* db, qint64 parent, const QString& name)
{
    Statement st(db, "SELECT id FROM keys WHERE parent=? AND fold=?");
    st.bind(1, parent).bind(2, fold(name));
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return st.integer(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

bool splitPath(const QString& path, QStringList* parts)
{
    *parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& p : *parts) {
        if (p.size() > MaxKeyNameLength)
            return false;
    }
    return true;
}

// Looks up a handle; also tells what its hive allows and whether its key still exists.
Status resolve(Key key, Handle* handle, sqlite3** db, HiveWrites* writes = nullptr)
{
    Store& s = store();
    if (key == CurrentUser || key == LocalMachine) {
        *handle = Handle{key == CurrentUser ? Hive::User : Hive::Machine, RootKeyId, Access::AllAccess};
    } else {
        const auto it = s.handles.find(key);
        if (it == s.handles.end())
            return Status::InvalidHandle;
        *handle = it->second;
    }
    HiveWrites w = HiveWrites::Refused;
    *db = connection(handle->hive, &w);
    if (!*db)
        return QFileInfo::exists(hivePath(handle->hive)) ? Status::StoreFailure : Status::NotFound;
    if (writes)
        *writes = w;
    if (handle->keyId != RootKeyId && !keyExists(*db, handle->keyId))
        return Status::KeyDeleted;
    return Status::Success;
}

// The answer to a change of a hive that allows none.
Status refusal(HiveWrites writes)
{
    return writes == HiveWrites::Refused ? Status::AccessDenied : Status::StoreFailure;
}

Key newHandle(Hive hive, qint64 keyId, std::uint32_t access)
{
    Store& s = store();
    Key k;
    do {
        k = s.nextHandle++;
        if (s.nextHandle >= 0x7FFFFFF0u)
            s.nextHandle = 0x1000;
    } while (s.handles.count(k));
    s.handles.emplace(k, Handle{hive, keyId, access});
    return k;
}

Status openOrCreate(Key parent, const QString& subKey, std::uint32_t access, Key* result, bool create, bool* created)
{
    if (!result)
        return Status::InvalidParameter;
    *result = 0;
    if (created)
        *created = false;
    std::lock_guard lock(store().mutex);
    QStringList parts;
    if (!splitPath(subKey, &parts))
        return Status::InvalidParameter;

    Handle base{};
    sqlite3* db = nullptr;
    HiveWrites writes = HiveWrites::Refused;
    Status st = resolve(parent, &base, &db, &writes);
    if (st == Status::NotFound && create && (parent == CurrentUser || parent == LocalMachine))
        return Status::AccessDenied;  // a hive that cannot be made refuses creation
    if (st != Status::Success)
        return st;
    if (writes == HiveWrites::Refused && (access & Access::Modifying))
        return Status::AccessDenied;

    qint64 id = base.keyId;
    int i = 0;
    for (; i < parts.size(); ++i) {
        const qint64 child = findChild(db, id, parts[i]);
        if (child < 0)
            return Status::StoreFailure;
        if (child == 0)
            break;
        id = child;
    }
    if (i < parts.size()) {
        if (!create)
            return Status::NotFound;
        if (!(base.access & Access::CreateSubKey))
            return Status::AccessDenied;
        if (writes != HiveWrites::Allowed)
            return refusal(writes);
        WriteTransaction tx(db);
        if (!tx.began())
            return Status::StoreFailure;
        // Another process may have created part of the path meanwhile: look again inside
        // the transaction and create only what is still missing.
        id = base.keyId;
        if (id != RootKeyId && !keyExists(db, id))
            return Status::KeyDeleted;
        for (int j = 0; j < parts.size(); ++j) {
            qint64 child = findChild(db, id, parts[j]);
            if (child < 0)
                return Status::StoreFailure;
            if (child == 0) {
                Statement ins(db, "INSERT INTO keys(parent, name, fold) VALUES (?, ?, ?)");
                ins.bind(1, id).bind(2, parts[j]).bind(3, fold(parts[j]));
                if (ins.step() != SQLITE_DONE)
                    return Status::StoreFailure;
                child = sqlite3_last_insert_rowid(db);
                if (created && j == parts.size() - 1)
                    *created = true;
            }
            id = child;
        }
        if (!tx.commit())
            return Status::StoreFailure;
    }
    *result = newHandle(base.hive, id, access);
    return Status::Success;
}

Status checkValueName(const QString& name)
{
    return name.size() > MaxValueNameLength ? Status::InvalidParameter : Status::Success;
}

}  // namespace

Status openKey(Key parent, const QString& subKey, std::uint32_t access, Key* result)
{
    return openOrCreate(parent, subKey, access, result, false, nullptr);
}

Status createKey(Key parent, const QString& subKey, std::uint32_t access, Key* result, bool* created)
{
    return openOrCreate(parent, subKey, access, result, true, created);
}

Status closeKey(Key key)
{
    std::lock_guard lock(store().mutex);
    if (key == CurrentUser || key == LocalMachine)
        return Status::Success;
    return store().handles.erase(key) ? Status::Success : Status::InvalidHandle;
}

namespace {

// Reads at most one row about key under the store's lock, once the handle resolves and
// carries the right the query needs. The query's first parameter is the key's id; bind
// sets the others and take reads the row. No row gives none.
template <typename Bind, typename Take>
Status queryRow(Key key, std::uint32_t right, const char* sql, Status none, Bind bind, Take take)
{
    std::lock_guard lock(store().mutex);
    Handle h{};
    sqlite3* db = nullptr;
    if (Status st = resolve(key, &h, &db); st != Status::Success)
        return st;
    if (!(h.access & right))
        return Status::AccessDenied;
    Statement q(db, sql);
    q.bind(1, h.keyId);
    bind(q);
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        return none;
    if (rc != SQLITE_ROW)
        return Status::StoreFailure;
    take(q);
    return Status::Success;
}

}  // namespace

Status queryValue(Key key, const QString& name, ValueType* type, QByteArray* data)
{
    if (Status c = checkValueName(name); c != Status::Success)
        return c;
    return queryRow(
        key, Access::QueryValue, "SELECT type, data FROM vals WHERE key=? AND fold=?", Status::NotFound,
        [&](Statement& q) { q.bind(2, fold(name)); },
        [&](const Statement& q) {
            if (type)
                *type = ValueType(std::uint32_t(q.integer(0)));
            if (data)
                *data = q.blob(1);
        });
}

Status queryValueInfo(Key key, const QString& name, ValueType* type, std::uint32_t* size)
{
    if (Status c = checkValueName(name); c != Status::Success)
        return c;
    return queryRow(
        key, Access::QueryValue, "SELECT type, length(data) FROM vals WHERE key=? AND fold=?", Status::NotFound,
        [&](Statement& q) { q.bind(2, fold(name)); },
        [&](const Statement& q) {
            if (type)
                *type = ValueType(std::uint32_t(q.integer(0)));
            if (size)
                *size = std::uint32_t(q.integer(1));
        });
}

Status setValue(Key key, const QString& name, ValueType type, const QByteArray& data)
{
    std::lock_guard lock(store().mutex);
    if (Status c = checkValueName(name); c != Status::Success)
        return c;
    if (std::uint32_t(type) > std::uint32_t(ValueType::DWord))
        return Status::InvalidParameter;
    Handle h{};
    sqlite3* db = nullptr;
    HiveWrites writes = HiveWrites::Refused;
    if (Status st = resolve(key, &h, &db, &writes); st != Status::Success)
        return st;
    if (!(h.access & Access::SetValue))
        return Status::AccessDenied;
    if (writes != HiveWrites::Allowed)
        return refusal(writes);
    WriteTransaction tx(db);
    if (!tx.began())
        return Status::StoreFailure;
    if (h.keyId != RootKeyId && !keyExists(db, h.keyId))
        return Status::KeyDeleted;
    // An existing value keeps its place and the spelling of its name.
    Statement up(db,
                 "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?) "
                 "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    up.bind(1, h.keyId).bind(2, name).bind(3, fold(name)).bind(4, qint64(type)).bindBlob(5, data);
    if (up.step() != SQLITE_DONE || !tx.commit())
        return Status::StoreFailure;
    return Status::Success;
}

Status deleteValue(Key key, const QString& name)
{
    std::lock_guard lock(store().mutex);
    Handle h{};
    sqlite3* db = nullptr;
    HiveWrites writes = HiveWrites::Refused;
    if (Status st = resolve(key, &h, &db, &writes); st != Status::Success)
        return st;
    if (!(h.access & Access::SetValue))
        return Status::AccessDenied;
    if (writes != HiveWrites::Allowed)
        return refusal(writes);
    WriteTransaction tx(db);
    if (!tx.began())
        return Status::StoreFailure;
    Statement del(db, "DELETE FROM vals WHERE key=? AND fold=?");
    del.bind(1, h.keyId).bind(2, fold(name));
    if (del.step() != SQLITE_DONE)
        return Status::StoreFailure;
    const bool found = sqlite3_changes(db) > 0;
    if (!tx.commit())
        return Status::StoreFailure;
    return found ? Status::Success : Status::NotFound;
}

Status enumValue(Key key, std::uint32_t index, QString* name, ValueType* type, QByteArray* data)
{
    return queryRow(
        key, Access::QueryValue, "SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?",
        Status::NoMoreItems, [&](Statement& q) { q.bind(2, qint64(index)); },
        [&](const Statement& q) {
            if (name)
                *name = q.text(0);
            if (type)
                *type = ValueType(std::uint32_t(q.integer(1)));
            if (data)
                *data = q.blob(2);
        });
}

Status enumKey(Key key, std::uint32_t index, QString* name)
{
    return queryRow(
        key, Access::EnumerateSubKeys, "SELECT name FROM keys WHERE parent=? ORDER BY id LIMIT 1 OFFSET ?",
        Status::NoMoreItems, [&](Statement& q) { q.bind(2, qint64(index)); },
        [&](const Statement& q) {
            if (name)
                *name = q.text(0);
        });
}

Status queryInfoKey(Key key, KeyInfo* info)
{
    std::lock_guard lock(store().mutex);
    Handle h{};
    sqlite3* db = nullptr;
    if (Status st = resolve(key, &h, &db); st != Status::Success)
        return st;
    if (!(h.access & Access::QueryValue))
        return Status::AccessDenied;
    KeyInfo result;
    // One read transaction, so that the counts and lengths describe one state of the key.
    Statement q(db,
                "SELECT (SELECT count(*) FROM keys WHERE parent=?1),"
                "       (SELECT coalesce(max(length(name)), 0) FROM keys WHERE parent=?1),"
                "       (SELECT count(*) FROM vals WHERE key=?1),"
                "       (SELECT coalesce(max(length(name)), 0) FROM vals WHERE key=?1),"
                "       (SELECT coalesce(max(length(data)), 0) FROM vals WHERE key=?1)");
    q.bind(1, h.keyId);
    if (q.step() != SQLITE_ROW)
        return Status::StoreFailure;
    result.subKeys = std::uint32_t(q.integer(0));
    result.values = std::uint32_t(q.integer(2));
    result.maxValueDataSize = std::uint32_t(q.integer(4));
    // SQLite's length() counts characters; names are measured in UTF-16 units here.
    {
        Statement names(db, "SELECT name FROM keys WHERE parent=?");
        names.bind(1, h.keyId);
        while (names.step() == SQLITE_ROW)
            result.maxSubKeyNameLength = std::max<std::uint32_t>(result.maxSubKeyNameLength, names.text(0).size());
        Statement vnames(db, "SELECT name FROM vals WHERE key=?");
        vnames.bind(1, h.keyId);
        while (vnames.step() == SQLITE_ROW)
            result.maxValueNameLength = std::max<std::uint32_t>(result.maxValueNameLength, vnames.text(0).size());
    }
    if (info)
        *info = result;
    return Status::Success;
}

namespace {

Status deleteKeyImpl(Key parent, const QString& subKey, bool tree)
{
    std::lock_guard lock(store().mutex);
    QStringList parts;
    if (!splitPath(subKey, &parts))
        return Status::InvalidParameter;
    if (parts.isEmpty())
        return Status::InvalidParameter;  // a key never deletes itself through an empty path
    Handle h{};
    sqlite3* db = nullptr;
    HiveWrites writes = HiveWrites::Refused;
    if (Status st = resolve(parent, &h, &db, &writes); st != Status::Success)
        return st;
    if (writes != HiveWrites::Allowed)
        return refusal(writes);
    WriteTransaction tx(db);
    if (!tx.began())
        return Status::StoreFailure;
    qint64 id = h.keyId;
    for (const QString& p : parts) {
        id = findChild(db, id, p);
        if (id < 0)
            return Status::StoreFailure;
        if (id == 0)
            return Status::NotFound;
    }
    if (!tree) {
        Statement kids(db, "SELECT 1 FROM keys WHERE parent=?");
        kids.bind(1, id);
        if (kids.step() == SQLITE_ROW)
            return Status::KeyHasChildren;
    }
    Statement delVals(
        db,
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
        "DELETE FROM vals WHERE key IN (SELECT id FROM sub)");
    delVals.bind(1, id);
    Statement delKeys(
        db,
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
    delKeys.bind(1, id);
    if (delVals.step() != SQLITE_DONE || delKeys.step() != SQLITE_DONE || !tx.commit())
        return Status::StoreFailure;
    return Status::Success;
}

}  // namespace

Status deleteKey(Key parent, const QString& subKey)
{
    return deleteKeyImpl(parent, subKey, false);
}

Status deleteTree(Key parent, const QString& subKey)
{
    return deleteKeyImpl(parent, subKey, true);
}

QString statusText(Status status)
{
    switch (status) {
    case Status::Success: return QStringLiteral("The operation completed successfully.");
    case Status::NotFound: return QStringLiteral("The system was unable to find the specified registry key or value.");
    case Status::AccessDenied: return QStringLiteral("Access is denied.");
    case Status::InvalidHandle: return QStringLiteral("The handle is invalid.");
    case Status::InvalidParameter: return QStringLiteral("The parameter is incorrect.");
    case Status::MoreData: return QStringLiteral("More data is available.");
    case Status::NoMoreItems: return QStringLiteral("No more data is available.");
    case Status::StoreFailure: return QStringLiteral("The settings file could not be read or written.");
    case Status::KeyDeleted: return QStringLiteral("The key has been deleted.");
    case Status::KeyHasChildren: return QStringLiteral("The key has sub-keys.");
    }
    return QStringLiteral("Unknown error %1.").arg(long(status));
}

QString hivePath(Hive hive)
{
    std::lock_guard lock(store().mutex);
    const HiveState& h = store().state(hive);
    return h.pathOverride ? *h.pathOverride : defaultHivePath(hive);
}

void setHiveLocation(Hive hive, const QString& path, bool writable)
{
    std::lock_guard lock(store().mutex);
    Store& s = store();
    HiveState& h = s.state(hive);
    closeConnection(h);
    h.pathOverride = path;
    h.access = writable ? HiveAccess::Writable : HiveAccess::ReadOnly;
    std::erase_if(s.handles, [hive](const auto& entry) { return entry.second.hive == hive; });
}

void setHiveAccess(Hive hive, HiveAccess access)
{
    std::lock_guard lock(store().mutex);
    Store& s = store();
    HiveState& h = s.state(hive);
    closeConnection(h);
    h.access = access;
    std::erase_if(s.handles, [hive](const auto& entry) { return entry.second.hive == hive; });
}

void resetHives()
{
    std::lock_guard lock(store().mutex);
    Store& s = store();
    for (const Hive hive : {Hive::User, Hive::Machine}) {
        HiveState& h = s.state(hive);
        closeConnection(h);
        h.pathOverride.reset();
        h.access = defaultAccess(hive);
    }
    s.handles.clear();
}

QByteArray encodeString(const QString& text)
{
    QByteArray out;
    out.reserve((text.size() + 1) * 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append('\0');
    out.append('\0');
    return out;
}

QString decodeString(const QByteArray& data)
{
    QString out;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const char16_t unit = char16_t(p[i] | (p[i + 1] << 8));
        if (unit == 0)
            break;
        out.append(QChar(unit));
    }
    return out;
}

QByteArray encodeDWord(std::uint32_t value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

std::uint32_t decodeDWord(const QByteArray& data)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && i < data.size(); ++i)
        v |= std::uint32_t(static_cast<unsigned char>(data[i])) << (8 * i);
    return v;
}

}  // namespace SettingsStore
