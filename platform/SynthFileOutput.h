#pragma once

#include <QString>

#include <functional>
#include <memory>

// The real-time priority of the synthesizer's audio threads (FluidSynth's drivers and the
// file output): above the playback thread's (10), within what RealtimeKit grants a desktop
// user (20 by default; FluidSynth's own 60 would be refused, and FluidSynth asks RealtimeKit
// where it may not set the priority itself).
inline constexpr int AudioThreadPriority = 15;

// The synthesizer's "file" audio output: writes the sound to a 16-bit stereo WAV file in
// real time, one period at a time, as a sound card would take it. FluidSynth's own file
// driver renders straight from the synthesizer and takes no render callback, so it would
// leave out the master stage that every other output goes through; this one pulls from the
// same callback as the sound-card drivers.
class SynthFileOutput {
public:
    // Fills frames frames of both channels; the buffers are zeroed before the call.
    using Render = std::function<void(float* left, float* right, int frames)>;

    // Creates the file and starts writing: sample 0 is the moment of the call. Null when
    // the file cannot be created.
    static std::unique_ptr<SynthFileOutput> Start(const QString& path, int sampleRate, int periodFrames, Render render);
    // Stops writing and completes the file's header.
    ~SynthFileOutput();

    SynthFileOutput(const SynthFileOutput&) = delete;
    SynthFileOutput& operator=(const SynthFileOutput&) = delete;

private:
    struct Private;
    explicit SynthFileOutput(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
