#pragma once

#include "platform/MidiMapper.h"

#include <optional>

// The MIDI mapper's settings read from the settings store: the string values of
// HKEY_CURRENT_USER\System\MIDI Mapper ("Device", "SoundFont", "AudioDriver",
// "AudioFile"). Each value is read when the mapper asks for it, so a change made with
// lumo-reg applies to the next device that opens. A missing key, a missing value or a
// value that is not a string reads as unset.
//
// Values given for one run in the environment variable LUMO_MIDI_MAPPER win over the stored
// ones: "Name=Value" entries separated by ';', e.g.
//   LUMO_MIDI_MAPPER="AudioDriver=file;AudioFile=/tmp/demo.wav"
// so that a demo or a test can choose a device without changing the user's settings.
class MidiMapperStoreSettings : public MidiMapper::Settings {
public:
    QString Value(const QString& name) const override;
};

// The value that LUMO_MIDI_MAPPER gives for name (letter case ignored), if it gives one.
std::optional<QString> MidiMapperRunValue(const QString& name);

// Makes the mapper read its settings from the store; programs call it at start-up.
void UseSettingsStoreForMidiMapper();
