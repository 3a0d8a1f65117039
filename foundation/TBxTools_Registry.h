#pragma once

#include "platform/Exception.h"
#include "platform/SettingsStore.h"

#include <QString>
#include <QStringList>

#include <cstdint>

using HKEY = SettingsStore::Key;
inline constexpr HKEY HKEY_CURRENT_USER = SettingsStore::CurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = SettingsStore::LocalMachine;
inline constexpr std::uint32_t KEY_ALL_ACCESS = SettingsStore::Access::AllAccess;
inline constexpr std::uint32_t KEY_READ = SettingsStore::Access::Read;
inline constexpr std::uint32_t KEY_QUERY_VALUE = SettingsStore::Access::QueryValue;

// A settings read or write that failed; the message names the value.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// The registry access object: a root key (a hive or any open key handle), a current key
// with its path, and the access rights used for opening. Reads and writes work on the
// current key and raise ERegistryException; DeleteValue and GetValueNames never raise.
class TRegistry {
public:
    TRegistry();
    explicit TRegistry(std::uint32_t access);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return rootKey_; }
    // A different root closes the current key; later opens are relative to the new root.
    void SetRootKey(HKEY key);
    HKEY CurrentKey() const { return currentKey_; }
    QString CurrentPath() const { return currentPath_; }
    std::uint32_t Access() const { return access_; }
    void SetAccess(std::uint32_t access) { access_ = access; }
    // Closing a key does not force it to disk: every write is committed on its own.
    bool LazyWrite() const { return lazyWrite_; }
    void SetLazyWrite(bool lazy) { lazyWrite_ = lazy; }

    // A path that begins with "\" is taken from the root key; any other path is relative
    // to the current key when one is open, else to the root key. On failure the result is
    // false and nothing changes.
    bool OpenKey(const QString& key, bool canCreate);
    // Tries KEY_READ, then STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
    // then KEY_QUERY_VALUE; the rights that worked become the object's access rights.
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();

    int ReadInteger(const QString& name);
    bool ReadBool(const QString& name);
    QString ReadString(const QString& name);
    void WriteInteger(const QString& name, int value);
    void WriteBool(const QString& name, bool value);
    void WriteString(const QString& name, const QString& value);
    bool DeleteValue(const QString& name);
    QStringList GetValueNames();

private:
    HKEY baseKey(bool relative) const;
    void changeKey(HKEY key, const QString& path);
    static QString fullPath(const QString& current, const QString& key, bool relative);

    HKEY rootKey_ = HKEY_CURRENT_USER;
    HKEY currentKey_ = 0;
    QString currentPath_;
    std::uint32_t access_ = KEY_ALL_ACCESS;
    bool lazyWrite_ = true;
};

// TRegistry with reads that never fail: a missing value, a value of another type or any
// other failure gives the caller's default.
class TBxRegistry : public TRegistry {
public:
    using TRegistry::TRegistry;

    // Whether the current key has a value of that name, ignoring letter case; the names
    // are listed afresh on every call (the program's keys hold a handful of values).
    bool HasValueName(const QString& name);
    bool ReadBoolOrDefault(const QString& name, bool defaultValue);
    QString ReadStringOrDefault(const QString& name, const QString& defaultValue);
};
