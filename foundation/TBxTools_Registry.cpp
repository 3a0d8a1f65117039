/*
 * Wraps the settings store in a registry-style object that holds a root key, one open current key
 * with its path, and the access rights used for opening. OpenKey and OpenKeyReadOnly resolve a
 * path against the current or root key and, on success, swap in the new key through changeKey.
 * Typed reads and writes then act on that current key and raise ERegistryException on failure.
 * TBxRegistry first checks that a value name exists and turns any error into the caller's default.
 */
#include "TBxTools_Registry.h"

#include <QCoreApplication>

using namespace SettingsStore;

namespace {

// STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS
constexpr std::uint32_t ReadWithoutNotify = 0x00020009;

[[noreturn]] void raiseReadFailed(const QString& name)
{
    throw ERegistryException(QCoreApplication::translate("TBxRegistry", "'%1' の取得に失敗しました").arg(name));
}

[[noreturn]] void raiseBadType(const QString& name)
{
    throw ERegistryException(QCoreApplication::translate("TBxRegistry", "'%1' のデータ型が不正です").arg(name));
}

[[noreturn]] void raiseWriteFailed(const QString& name)
{
    throw ERegistryException(QCoreApplication::translate("TBxRegistry", "'%1' の設定に失敗しました").arg(name));
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(std::uint32_t access) : access_(access) {}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::SetRootKey(HKEY key)
{
    // Setting the same root again keeps the open key; only a change closes it, so later relative
    // opens start from the new root.
    if (key != rootKey_) {
        rootKey_ = key;
        CloseKey();
    }
}

void TRegistry::CloseKey()
{
    if (currentKey_ != 0) {
        closeKey(currentKey_);
        currentKey_ = 0;
        currentPath_.clear();
    }
}

HKEY TRegistry::baseKey(bool relative) const
{
    // With no key open, a relative path falls back to the root: OpenKey("A") on a fresh object
    // opens root\A.
    return relative && currentKey_ != 0 ? currentKey_ : rootKey_;
}

QString TRegistry::fullPath(const QString& current, const QString& key, bool relative)
{
    // Example: current path "Software\App" and key "Settings" give "Software\App\Settings".
    if (relative)
        return current + QLatin1Char('\\') + key;
    return key;
}

void TRegistry::changeKey(HKEY key, const QString& path)
{
    CloseKey();
    currentKey_ = key;
    currentPath_ = path;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    // A path such as "\Software\App" loses its backslash and is opened from the root key, even
    // while another key is open.
    const bool relative = !key.startsWith(QLatin1Char('\\'));
    const QString sub = relative ? key : key.mid(1);
    const HKEY base = baseKey(relative);
    HKEY opened = 0;
    const Status st =
        canCreate && !sub.isEmpty() ? createKey(base, sub, access_, &opened) : openKey(base, sub, access_, &opened);
    if (st != Status::Success)
        return false;
    // The path is built before changeKey, whose CloseKey clears currentPath_; it is appended only
    // when the open was relative to an already open key.
    changeKey(opened, fullPath(currentPath_, sub, relative && currentKey_ != 0));
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    const bool relative = !key.startsWith(QLatin1Char('\\'));
    const QString sub = relative ? key : key.mid(1);
    const HKEY base = baseKey(relative);
    // The view bits of the current rights are kept on every attempt, so the same store view is
    // used.
    const std::uint32_t view = access_ & Access::ViewMask;
    for (const std::uint32_t rights : {KEY_READ, ReadWithoutNotify, KEY_QUERY_VALUE}) {
        HKEY opened = 0;
        if (openKey(base, sub, rights | view, &opened) == Status::Success) {
            changeKey(opened, fullPath(currentPath_, sub, relative && currentKey_ != 0));
            // Access changes only after a successful open; when all three attempts fail, the
            // rights stay as they were.
            access_ = rights | view;
            return true;
        }
    }
    return false;
}

int TRegistry::ReadInteger(const QString& name)
{
    ValueType type{};
    QByteArray data;
    // The value is read into a 4-byte buffer: more data than that is a failed read.
    if (queryValue(currentKey_, name, &type, &data) != Status::Success || data.size() > 4)
        raiseReadFailed(name);
    if (type != ValueType::DWord)
        raiseBadType(name);
    return int(decodeDWord(data));
}

bool TRegistry::ReadBool(const QString& name)
{
    return ReadInteger(name) != 0;
}

QString TRegistry::ReadString(const QString& name)
{
    ValueType type{};
    std::uint32_t size = 0;
    // A missing value, or one with no data, reads as an empty string without raising.
    if (queryValueInfo(currentKey_, name, &type, &size) != Status::Success || size == 0)
        return QString();
    QByteArray data;
    if (queryValue(currentKey_, name, &type, &data) != Status::Success)
        raiseReadFailed(name);
    // Plain and expandable strings are both accepted; any other type raises.
    if (type != ValueType::String && type != ValueType::ExpandString)
        raiseBadType(name);
    // An expandable string is returned as stored; the text ends at its first zero.
    return decodeString(data);
}

void TRegistry::WriteInteger(const QString& name, int value)
{
    // A negative int is stored by its bit pattern: -1 becomes the DWord 0xFFFFFFFF.
    if (setValue(currentKey_, name, ValueType::DWord, encodeDWord(std::uint32_t(value))) != Status::Success)
        raiseWriteFailed(name);
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    if (setValue(currentKey_, name, ValueType::String, encodeString(value)) != Status::Success)
        raiseWriteFailed(name);
}

bool TRegistry::DeleteValue(const QString& name)
{
    return deleteValue(currentKey_, name) == Status::Success;
}

QStringList TRegistry::GetValueNames()
{
    QStringList names;
    KeyInfo info;
    if (queryInfoKey(currentKey_, &info) != Status::Success)
        return names;
    // Enumeration stops at the first index that fails, so the list can be shorter than the count
    // queryInfoKey reported.
    for (std::uint32_t i = 0; i < info.values; ++i) {
        QString name;
        if (enumValue(currentKey_, i, &name) != Status::Success)
            break;
        names.append(name);
    }
    return names;
}

bool TBxRegistry::HasValueName(const QString& name)
{
    return GetValueNames().contains(name, Qt::CaseInsensitive);
}

bool TBxRegistry::ReadBoolOrDefault(const QString& name, bool defaultValue)
{
    // A name that is absent skips the read. Any error, including a value of the wrong type, is
    // swallowed and yields defaultValue.
    try {
        if (HasValueName(name))
            return ReadBool(name);
    } catch (...) {
    }
    return defaultValue;
}

QString TBxRegistry::ReadStringOrDefault(const QString& name, const QString& defaultValue)
{
    try {
        if (HasValueName(name))
            return ReadString(name);
    } catch (...) {
    }
    return defaultValue;
}
