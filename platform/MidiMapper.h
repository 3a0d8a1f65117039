#pragma once

#include <QString>

#include <map>
#include <memory>

// The MIDI mapper's settings: the values "Device", "SoundFont", "AudioDriver" and
// "AudioFile" of the key HKEY_CURRENT_USER\System\MIDI Mapper. They are read through
// this small interface so that a test, a tool or the settings store can supply them.
namespace MidiMapper {

class Settings {
public:
    virtual ~Settings() = default;
    // The value's text, or an empty string when the value is not set.
    virtual QString Value(const QString& name) const = 0;
};

// Values held in memory: what a test or a command-line tool sets.
class MemorySettings : public Settings {
public:
    MemorySettings() = default;
    MemorySettings(std::initializer_list<std::pair<const QString, QString>> values) : values_(values) {}
    void SetValue(const QString& name, const QString& value) { values_[name] = value; }
    QString Value(const QString& name) const override;

private:
    std::map<QString, QString> values_;
};

// Replaces the settings the mapper reads; null restores the empty default (every value
// unset, so the mapper opens the synthesizer).
void SetSettings(std::shared_ptr<const Settings> settings);
std::shared_ptr<const Settings> CurrentSettings();

// One value of the current settings ("" when unset).
QString Value(const QString& name);

// The device the mapper opens: the "Device" value, "synth" when it is not set.
QString DeviceSpec();

}  // namespace MidiMapper
