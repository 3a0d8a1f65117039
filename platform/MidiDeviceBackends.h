#pragma once

// The backends behind MidiDevice.h, one file each. Private to the platform layer.

#include "platform/MidiDevice.h"

#include <QString>
#include <QStringList>

namespace MidiDevice::Backend {

// Each opener takes what follows the device kind in the device name ("" for synth, "CLIENT:PORT"
// for alsa, the path for capture).
uint32_t openSynth(std::unique_ptr<Port>& port, const QString& argument, QObject* callback);
uint32_t openAlsa(std::unique_ptr<Port>& port, const QString& argument, QObject* callback);
uint32_t openCapture(std::unique_ptr<Port>& port, const QString& argument, QObject* callback);

// The ALSA sequencer's writable ports as "alsa:CLIENT:PORT" specs (none without a
// sequencer), and their names.
struct AlsaPortInfo {
    QString spec;
    QString name;
};
QList<AlsaPortInfo> alsaOutputPorts();

// Starts loading the synthesizer in the background (once per process).
void warmUpSynth();

}  // namespace MidiDevice::Backend
