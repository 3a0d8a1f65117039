#include "platform/SynthSounds.h"

namespace SynthSounds {

namespace {

constexpr int Channels = 16;

// The GS "mode set" message, FluidSynth's only way back to GS bank selection; it resets
// the synthesizer as well. Device id 0x7F reaches every device id. Without F0 and F7.
const char GsModeSet[] = {0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};

// FluidSynth takes a system-exclusive message without its F0 and F7 framing bytes.
void sendSysEx(fluid_synth_t* synth, const QByteArray& message)
{
    const char* bytes = message.constData();
    qsizetype length = message.size();
    if (length > 0 && uint8_t(bytes[0]) == 0xF0) {
        ++bytes;
        --length;
    }
    if (length > 0 && uint8_t(bytes[length - 1]) == 0xF7)
        --length;
    if (length > 0)
        fluid_synth_sysex(synth, bytes, int(length), nullptr, nullptr, nullptr, 0);
}

}  // namespace

void ResetToPowerOn(fluid_synth_t* synth)
{
    fluid_synth_sysex(synth, GsModeSet, int(sizeof GsModeSet), nullptr, nullptr, nullptr, 0);
}

void PinnedPresets::Prepare(fluid_synth_t* synth, const MidiDevice::SoundSelections& selections)
{
    ResetToPowerOn(synth);
    if (!selections.complete) {
        pinAll(synth);
        return;
    }
    for (int channel = 0; channel < Channels; ++channel)
        pinChannel(synth, channel);
    for (const QByteArray& message : selections.messages) {
        if (message.isEmpty())
            continue;
        const uint8_t status = uint8_t(message[0]);
        const int channel = status & 0x0F;
        if (status == 0xF0 || status == 0xF7) {
            // A reset or a channel turned to drums may give any channel another preset.
            sendSysEx(synth, message);
            for (int c = 0; c < Channels; ++c)
                pinChannel(synth, c);
        } else if ((status & 0xF0) == 0xB0 && message.size() >= 3) {
            fluid_synth_cc(synth, channel, uint8_t(message[1]), uint8_t(message[2]));
        } else if ((status & 0xF0) == 0xC0 && message.size() >= 2) {
            fluid_synth_program_change(synth, channel, uint8_t(message[1]));
            pinChannel(synth, channel);
        }
    }
    ResetToPowerOn(synth);
}

void PinnedPresets::ReleaseAll(fluid_synth_t* synth)
{
    for (const auto& [soundFont, bank, program] : pinned_)
        fluid_synth_unpin_preset(synth, soundFont, bank, program);
    pinned_.clear();
}

void PinnedPresets::pinChannel(fluid_synth_t* synth, int channel)
{
    // The preset the channel really holds: FluidSynth substitutes another one for a bank
    // or program that the SoundFont does not have.
    if (fluid_preset_t* preset = fluid_synth_get_channel_preset(synth, channel))
        pin(synth, preset);
}

void PinnedPresets::pinAll(fluid_synth_t* synth)
{
    const int count = fluid_synth_sfcount(synth);
    for (int i = 0; i < count; ++i) {
        fluid_sfont_t* soundFont = fluid_synth_get_sfont(synth, i);
        fluid_sfont_iteration_start(soundFont);
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(soundFont))
            pin(synth, preset);
    }
}

void PinnedPresets::pin(fluid_synth_t* synth, fluid_preset_t* preset)
{
    const auto key = std::make_tuple(fluid_sfont_get_id(fluid_preset_get_sfont(preset)),
                                     fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
    if (pinned_.insert(key).second)
        fluid_synth_pin_preset(synth, std::get<0>(key), std::get<1>(key), std::get<2>(key));
}

}  // namespace SynthSounds
