#pragma once

// Readying the sounds of a song in a FluidSynth synthesizer that loads its SoundFont's
// samples on demand (synth.dynamic-sample-loading): a preset's samples are read from disk
// when a channel first selects it. During playback that read would hold up the playback
// thread and every note behind it, so the song's selections are run through the
// synthesizer before it plays, and every preset they reach is pinned (kept loaded) until
// the synthesizer is released. Private to the platform layer.

#include "platform/MidiDevice.h"

#include <fluidsynth.h>

#include <set>
#include <tuple>

namespace SynthSounds {

class PinnedPresets {
public:
    // Runs the selections through the synthesizer's channels (silently: no note is
    // played) and pins every preset a channel holds at any point, the channels' initial
    // presets included. Incomplete selections pin every preset of every SoundFont. The
    // synthesizer is reset to its power-on state (GS bank selection) before and after.
    void Prepare(fluid_synth_t* synth, const MidiDevice::SoundSelections& selections);
    // Unpins everything pinned so far: the samples are unloaded once no channel uses them.
    void ReleaseAll(fluid_synth_t* synth);

    size_t Count() const { return pinned_.size(); }

private:
    void pinChannel(fluid_synth_t* synth, int channel);
    void pinAll(fluid_synth_t* synth);
    void pin(fluid_synth_t* synth, fluid_preset_t* preset);

    std::set<std::tuple<int, int, int>> pinned_;  // SoundFont id, bank, program
};

// Puts the synthesizer back to its power-on state: GS bank selection (which a song's GM
// or XG message changes and FluidSynth's system reset keeps) and every channel reset.
void ResetToPowerOn(fluid_synth_t* synth);

}  // namespace SynthSounds
