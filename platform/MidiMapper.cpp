/*
 * Keeps one process-wide settings object behind a mutex: SetSettings swaps it and reads take a
 * shared copy, so a reader keeps the object it got even when another thread replaces it.
 */
#include "platform/MidiMapper.h"

#include <atomic>
#include <mutex>

namespace MidiMapper {

namespace {

std::mutex settingsMutex;

std::shared_ptr<const Settings>& settingsSlot()
{
    // Empty until SetSettings, so every value reads as unset.
    static std::shared_ptr<const Settings> settings = std::make_shared<MemorySettings>();
    return settings;
}

}  // namespace

QString MemorySettings::Value(const QString& name) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? QString() : it->second;
}

void SetSettings(std::shared_ptr<const Settings> settings)
{
    if (!settings)
        settings = std::make_shared<MemorySettings>();
    std::lock_guard lock(settingsMutex);
    settingsSlot() = std::move(settings);
}

std::shared_ptr<const Settings> CurrentSettings()
{
    std::lock_guard lock(settingsMutex);
    return settingsSlot();
}

QString Value(const QString& name)
{
    return CurrentSettings()->Value(name);
}

QString DeviceSpec()
{
    // A value of only spaces also falls back to synth.
    const QString device = Value(QStringLiteral("Device")).trimmed();
    return device.isEmpty() ? QStringLiteral("synth") : device;
}

}  // namespace MidiMapper
