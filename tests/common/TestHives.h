#pragma once

#include "common/TestEnv.h"
#include "common/limited_process.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

// Settings-store helpers shared by the test suites.
namespace TestHives {

// Points both hives at fresh files in a new folder of the test's own (also when several
// tests run in one process) and returns that folder. Pair with SettingsStore::resetHives()
// in TearDown.
inline QString useFresh(const QString& name)
{
    static int round = 0;
    const QString dir = TestEnv::makeDir(name + QString::number(++round));
    SettingsStore::resetHives();
    SettingsStore::setHiveLocation(SettingsStore::Hive::User, dir + QStringLiteral("/user.hive"));
    SettingsStore::setHiveLocation(SettingsStore::Hive::Machine, dir + QStringLiteral("/machine.hive"));
    return dir;
}

// Stores a raw value below HKEY_CURRENT_USER, as another program could have.
inline void putUserValue(const QString& key, const QString& name, SettingsStore::ValueType type, const QByteArray& data)
{
    using namespace SettingsStore;
    Key k = 0;
    ASSERT_EQ(createKey(CurrentUser, key, Access::AllAccess, &k), Status::Success);
    ASSERT_EQ(setValue(k, name, type, data), Status::Success);
    closeKey(k);
}

// The ways a hive file can be there to read but not to write, each for a process under its
// limit: a settings folder the user may not change (a locked-down home), a hive file the
// user may not change (no side files beside it), a full disk.
struct Unwritable {
    const char* label;
    LimitedProcess::Limit limit;
    bool folderReadOnly;
    bool fileReadOnly;
};
inline constexpr Unwritable UnwritableHives[] = {
    {"read-only folder", LimitedProcess::Limit::Permissions, true, false},
    {"read-only file", LimitedProcess::Limit::Permissions, false, true},
    {"full disk", LimitedProcess::Limit::FullDisk, false, false},
};

// Takes the write permissions of a hive file or its folder away, as an Unwritable row says,
// for its lifetime. The hive's connections must be closed, so that no side file is left.
class UnwritableHive {
public:
    UnwritableHive(const QString& hivePath, const Unwritable& row)
        : folder_(QFileInfo(hivePath).absolutePath()), file_(hivePath), row_(row)
    {
        EXPECT_FALSE(QFileInfo::exists(hivePath + QStringLiteral("-wal")));
        if (row_.folderReadOnly)
            ::chmod(QFile::encodeName(folder_).constData(), 0555);
        if (row_.fileReadOnly)
            ::chmod(QFile::encodeName(file_).constData(), 0400);
    }
    ~UnwritableHive()
    {
        ::chmod(QFile::encodeName(folder_).constData(), 0755);
        ::chmod(QFile::encodeName(file_).constData(), 0600);
    }
    UnwritableHive(const UnwritableHive&) = delete;
    UnwritableHive& operator=(const UnwritableHive&) = delete;

private:
    QString folder_;
    QString file_;
    Unwritable row_;
};

}  // namespace TestHives
