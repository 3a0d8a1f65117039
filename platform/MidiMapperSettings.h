#pragma once

#include "platform/MidiMapper.h"

// The MIDI mapper's settings read from the settings store: the string values of
// HKEY_CURRENT_USER\System\MIDI Mapper ("Device", "SoundFont", "AudioDriver",
// "AudioFile"). Each value is read when the mapper asks for it, so a change made with
// lumo-reg applies to the next device that opens. A missing key, a missing value or a
// value that is not a string reads as unset.
class MidiMapperStoreSettings : public MidiMapper::Settings {
public:
    QString Value(const QString& name) const override;
};

// Makes the mapper read its settings from the store; programs call it at start-up.
void UseSettingsStoreForMidiMapper();
