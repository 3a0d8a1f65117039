#include "platform/MidiDeviceBackends.h"

namespace MidiDevice::Backend {

uint32_t openSynth(std::unique_ptr<Port>&, const QString&, QObject*)
{
    return SynthFailed;
}

void warmUpSynth() {}

}  // namespace MidiDevice::Backend
