#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The settings store: a hierarchical key/value store with a per-user and a machine-wide
// hive, kept in SQLite files.
//
//   per-user hive      ${XDG_CONFIG_HOME:-~/.config}/LumoPlayer/user.hive
//   machine-wide hive  /etc/LumoPlayer/machine.hive (LUMO_MACHINE_HIVE overrides the path)
//
// Keys form a tree below each hive's root; key and value names compare ignoring letter
// case and keep the spelling they were created with. Values keep their type and their
// bytes exactly (a string value holds UTF-16LE text with its terminating zero when the
// writer put one there).
//
// Keys are used through handles, as with any operating-system key store: the two hive
// handles are predefined, every open or create yields a new handle that stays valid until
// it is closed, and each handle carries the access rights it was opened with. Operations
// answer with a Status and never throw.
//
// Several processes may use one hive at once: the files run in WAL mode with a busy
// timeout and every write is one transaction. When the last process that has a hive open
// ends, the hive file alone holds every setting (its side files are gone). The per-user
// hive and its side files are readable by the user only (mode 0600). A hive file that
// SQLite cannot read, or that is not one of ours, is moved aside (with a warning on standard
// error) and recreated, so that damage never silently destroys settings. A hive is a regular
// file: a link in its place, or in place of its lock file, is not followed (the hive is then
// not available, with a warning). A machine-wide hive is opened read-only unless it has to
// be created (see HiveAccess), or not at all when it does not exist and cannot be created;
// opening a key of a read-only one with rights to change it is refused (AccessDenied). The
// per-user hive is read whenever its file can be read: when it cannot be written just now
// (a read-only settings folder or file, a full disk), its keys open as usual and every
// change fails with StoreFailure.
//
// All functions are thread-safe.
namespace SettingsStore {

using Key = std::uintptr_t;

inline constexpr Key CurrentUser = 0x80000001u;
inline constexpr Key LocalMachine = 0x80000002u;

enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    DWord = 4,         // REG_DWORD, 4 bytes little-endian
};

// Access rights of a handle (the usual bit values of a key store).
namespace Access {
inline constexpr std::uint32_t QueryValue = 0x0001;
inline constexpr std::uint32_t SetValue = 0x0002;
inline constexpr std::uint32_t CreateSubKey = 0x0004;
inline constexpr std::uint32_t EnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t Notify = 0x0010;
inline constexpr std::uint32_t CreateLink = 0x0020;
inline constexpr std::uint32_t View64 = 0x0100;
inline constexpr std::uint32_t View32 = 0x0200;
inline constexpr std::uint32_t ViewMask = 0x0300;
inline constexpr std::uint32_t Delete = 0x00010000;
inline constexpr std::uint32_t ReadControl = 0x00020000;
inline constexpr std::uint32_t WriteDac = 0x00040000;
inline constexpr std::uint32_t WriteOwner = 0x00080000;
inline constexpr std::uint32_t Read = 0x00020019;
inline constexpr std::uint32_t Write = 0x00020006;
inline constexpr std::uint32_t AllAccess = 0x000F003F;
// Rights that change a hive: refused on a hive opened read-only.
inline constexpr std::uint32_t Modifying = SetValue | CreateSubKey | CreateLink | Delete | WriteDac | WriteOwner;
}  // namespace Access

// Results, with the numbers the usual key-store error codes have.
enum class Status : long {
    Success = 0,
    NotFound = 2,           // no such key or value
    AccessDenied = 5,       // the handle or the hive does not allow it
    InvalidHandle = 6,      // not an open key handle
    InvalidParameter = 87,  // an empty or over-long name, a bad type
    MoreData = 234,         // the value does not fit the caller's limit
    NoMoreItems = 259,      // enumeration index past the end
    StoreFailure = 1009,    // the hive file could not be read, or cannot be written
    KeyDeleted = 1018,      // the key was deleted while the handle was open
    KeyHasChildren = 1020,  // deleteKey on a key that still has sub-keys
};

struct KeyInfo {
    std::uint32_t subKeys = 0;
    std::uint32_t maxSubKeyNameLength = 0;  // in UTF-16 units
    std::uint32_t values = 0;
    std::uint32_t maxValueNameLength = 0;  // in UTF-16 units
    std::uint32_t maxValueDataSize = 0;    // in bytes
};

// Opens subKey below parent with the given rights. An empty subKey opens parent itself
// once more. Path components are separated by "\"; empty components are skipped.
Status openKey(Key parent, const QString& subKey, std::uint32_t access, Key* result);

// Like openKey, creating the key and every missing key on the way in one transaction.
// created (optional) tells whether the last key was new.
Status createKey(Key parent, const QString& subKey, std::uint32_t access, Key* result, bool* created = nullptr);

Status closeKey(Key key);

// Type and size of a value, without its data.
Status queryValueInfo(Key key, const QString& name, ValueType* type, std::uint32_t* size);
// Type and data of a value. An empty name is the key's default value.
Status queryValue(Key key, const QString& name, ValueType* type, QByteArray* data);
Status setValue(Key key, const QString& name, ValueType type, const QByteArray& data);
Status deleteValue(Key key, const QString& name);

// Enumeration by index from 0, in the order the values (sub-keys) were created.
Status enumValue(Key key, std::uint32_t index, QString* name, ValueType* type = nullptr, QByteArray* data = nullptr);
Status enumKey(Key key, std::uint32_t index, QString* name);
Status queryInfoKey(Key key, KeyInfo* info);

// Deletes a key that has no sub-keys (KeyHasChildren otherwise).
Status deleteKey(Key parent, const QString& subKey);
// Deletes a key with everything below it.
Status deleteTree(Key parent, const QString& subKey);

// A one-line English description of a status, for command-line tools and logs.
QString statusText(Status status);

// Hive files. hivePath gives the path in use. setHiveLocation points a hive at another
// file (tests, tools); writable = false opens it read-only as for a machine-wide hive that
// the user may not change, true for changes where the user may write it. Both close the
// hive's connection; open handles to it become invalid.
enum class Hive { User, Machine };
QString hivePath(Hive hive);
void setHiveLocation(Hive hive, const QString& path, bool writable = true);

// How a hive is opened. The per-user hive is opened for changes where the user may write
// it (Writable). The machine-wide hive is opened read-only when it exists, so that the
// player never changes what an administrator keeps, even run as root; only a hive that does
// not exist yet is created, where the user may (ReadOnlyUnlessNew). A tool that is meant
// to change the machine's settings asks for Writable. Closes the hive's connection; open
// handles to it become invalid.
enum class HiveAccess { Writable, ReadOnlyUnlessNew, ReadOnly };
void setHiveAccess(Hive hive, HiveAccess access);

// Forgets every override and closes every connection and handle.
void resetHives();

// Encoding helpers for the value types.
QByteArray encodeString(const QString& text);  // UTF-16LE with its terminating zero
QString decodeString(const QByteArray& data);  // UTF-16LE up to the first zero unit
QByteArray encodeDWord(std::uint32_t value);
std::uint32_t decodeDWord(const QByteArray& data);  // missing bytes count as zero

}  // namespace SettingsStore
