#pragma once

#include "platform/MidiDevice.h"

class TSmfTrack;

// The sound selections of a song, as a device needs them to load its sounds before the song
// plays (MidiDevice::SoundSelections): the bank selects, program changes and
// sound-changing system-exclusive messages (GM system on/off, Roland GS and Yamaha XG) of
// the events for one port, in song order. A program change that repeats a selection
// already listed since the last such system-exclusive message is left out, together with
// its bank selects; past MaxSoundSelections messages the list is marked incomplete.
// Without controls, bank selects are left out; without sysEx, system-exclusive messages;
// as the player's filters drop them. passes > 1 lists a looping song's repeats too, which
// start from the state the song ended in.
constexpr int MaxSoundSelections = 4096;
MidiDevice::SoundSelections SongSoundSelections(const TSmfTrack& track, int port, bool controls, bool sysEx,
                                                int passes = 1);
