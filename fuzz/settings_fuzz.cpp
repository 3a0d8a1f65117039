// Fuzz target: settings values of any type and bytes, as another program could have stored
// them, read the way the player reads them - the typed reads that never fail, the plain reads
// that raise, and the proxy resolution from the program's own and the system's settings.
//
// Input: records of [value][type][length][bytes...]; value picks one of the values the player
// reads, type one of the five stored types, length up to 255.

#include "fuzz/FuzzEnvironment.h"

#include "foundation/TBxTools_Registry.h"
#include "net/ProxySetup.h"
#include "platform/SettingsStore.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace SettingsStore;

const QString OwnSettings = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");
const QString InternetSettings = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

struct Slot {
    const QString* key;
    const char* name;
};
const Slot Slots[] = {
    {&OwnSettings, "ProxyEnable"},      {&OwnSettings, "ProxyServer"},      {&OwnSettings, "ProxyPort"},
    {&InternetSettings, "ProxyEnable"}, {&InternetSettings, "ProxyServer"},
};

void store(const QString& key, const QString& name, std::uint32_t type, const QByteArray& data)
{
    Key k = 0;
    if (createKey(CurrentUser, key, Access::AllAccess, &k) != Status::Success)
        return;
    setValue(k, name, ValueType(type), data);
    closeKey(k);
}

void readEveryWay(TBxRegistry& registry)
{
    for (const Slot& slot : Slots) {
        const QString name = QString::fromLatin1(slot.name);
        registry.ReadBoolOrDefault(name, true);
        registry.ReadStringOrDefault(name, QStringLiteral("default"));
        try {
            registry.ReadInteger(name);
        } catch (const Exception&) {
        }
        try {
            registry.ReadString(name);
        } catch (const Exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzEnvironment::start(argc, argv);
    // A hive of the fuzzer's own, on a memory file system where there is one: every input
    // is a few transactions.
    const QString dir = FuzzEnvironment::scratchFolder(QStringLiteral("settings"));
    setHiveLocation(Hive::User, dir + QStringLiteral("/user.hive"));
    setHiveLocation(Hive::Machine, dir + QStringLiteral("/machine.hive"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    deleteTree(CurrentUser, QStringLiteral("Software"));
    for (size_t i = 0; i + 3 <= size;) {
        const Slot& slot = Slots[data[i] % std::size(Slots)];
        const std::uint32_t type = data[i + 1] % 5;
        const size_t length = std::min<size_t>(data[i + 2], size - i - 3);
        store(*slot.key, QString::fromLatin1(slot.name), type,
              QByteArray(reinterpret_cast<const char*>(data + i + 3), static_cast<qsizetype>(length)));
        i += 3 + length;
    }
    TBxRegistry system;
    if (system.OpenKeyReadOnly(QLatin1Char('\\') + InternetSettings))
        readEveryWay(system);
    TBxRegistry own;
    if (own.OpenKey(QLatin1Char('\\') + OwnSettings, false)) {
        readEveryWay(own);
        (void)ResolveProxy(own);  // the system's settings too, when the own ones are off
    }
    return 0;
}
