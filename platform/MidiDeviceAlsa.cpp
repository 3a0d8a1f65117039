#include "platform/MidiDeviceBackends.h"

namespace MidiDevice::Backend {

uint32_t openAlsa(std::unique_ptr<Port>&, const QString&, QObject*)
{
    return NoSequencer;
}

QList<AlsaPortInfo> alsaOutputPorts()
{
    return {};
}

}  // namespace MidiDevice::Backend
