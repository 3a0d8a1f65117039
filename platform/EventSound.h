#pragma once

#include <QString>

// Sounds of the desktop's sound theme (freedesktop's naming, "dialog-error" and the like),
// played through libcanberra on the desktop's sound server (PulseAudio, or PipeWire's) or
// ALSA, as the desktop's own dialogs play them.
namespace EventSound {

// Starts playing the sound of eventId and returns at once; false when it cannot be played:
// no sound theme holds it, no sound server or device takes it. Safe from any thread.
bool Play(const char* eventId, const QString& description);

}  // namespace EventSound
