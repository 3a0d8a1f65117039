#include "smf/smf_sounds.h"

#include "smf/smf_unit.h"

#include <array>
#include <set>
#include <tuple>

namespace {

// F0, the manufacturer and the sub-id or model: GM system on/off (universal non-real-time,
// sub-id 09), Roland GS (model 42) and Yamaha XG (model 4C) messages, which may reset the
// device or turn channels to drums.
bool changesSounds(const QByteArray& m)
{
    if (m.size() < 4 || uint8_t(m[0]) != 0xF0)
        return false;
    const uint8_t maker = uint8_t(m[1]);
    const uint8_t kind = uint8_t(m[3]);
    return (maker == 0x7E && kind == 0x09) || (maker == 0x41 && kind == 0x42) || (maker == 0x43 && kind == 0x4C);
}

QByteArray bytes(std::initializer_list<uint8_t> values)
{
    QByteArray b;
    for (uint8_t v : values)
        b.append(char(v));
    return b;
}

}  // namespace

MidiDevice::SoundSelections SongSoundSelections(const TSmfTrack& track, int port, bool controls, bool sysEx, int passes)
{
    MidiDevice::SoundSelections result;
    // What the device has been told since the last system-exclusive message: per channel
    // the bank select values (-1: nothing yet, so the state the message left), and the
    // program changes made from them. The same program change from the same state selects
    // the same preset again.
    std::array<int, 16> msb, lsb;
    std::set<std::tuple<int, int, int, int>> listed;  // channel, MSB, LSB, program
    auto forget = [&] {
        msb.fill(-1);
        lsb.fill(-1);
        listed.clear();
    };
    forget();
    auto add = [&](QByteArray message) {
        if (int(result.messages.size()) >= MaxSoundSelections) {
            result.complete = false;
            return false;
        }
        result.messages.push_back(std::move(message));
        return true;
    };

    for (int pass = 0; pass < passes; ++pass) {
        for (int i = 0; i < track.Count(); ++i) {
            const TSmfEvent* event = track.Events(i);
            if (event->Port != port)
                continue;
            const int channel = event->Channel();
            bool listedAll = true;
            if (const auto* control = dynamic_cast<const TSmfControlChange*>(event)) {
                if (!controls || (control->Data1 != 0 && control->Data1 != 32))
                    continue;
                int& bank = control->Data1 == 0 ? msb[size_t(channel)] : lsb[size_t(channel)];
                if (bank == control->Data2)
                    continue;
                bank = control->Data2;
                listedAll = add(bytes({control->Status, control->Data1, control->Data2}));
            } else if (const auto* program = dynamic_cast<const TSmfProgramChange*>(event)) {
                if (!listed.insert({channel, msb[size_t(channel)], lsb[size_t(channel)], program->Data1}).second)
                    continue;
                listedAll = add(bytes({program->Status, program->Data1}));
            } else if (const auto* exclusive = dynamic_cast<const TSmfSysEx*>(event); exclusive && sysEx) {
                const QByteArray message = exclusive->Status == 0xF0 ? char(0xF0) + exclusive->Data : exclusive->Data;
                if (!changesSounds(message))
                    continue;
                forget();
                listedAll = add(message);
            }
            if (!listedAll)
                return result;
        }
    }
    return result;
}
