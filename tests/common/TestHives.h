#pragma once

#include "common/TestEnv.h"
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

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

}  // namespace TestHives
