#pragma once

#include <vector>

// The synthesizer's master stage: a look-ahead peak limiter that keeps every sample of a
// stereo signal at or below a ceiling below full scale, and leaves a signal that stays
// below the ceiling untouched (only delayed).
//
// For each frame the gain that would bring its louder channel down to the ceiling is
// known a few milliseconds before the frame is output. The gain applied is the lowest of
// those gains over the look-ahead and a short hold after the peak, smoothed over the
// look-ahead (so it reaches its value before the peak leaves, without a click) and
// returning to 1 with a slow release (so that it does not pump with the beat or the bass).
//
// Process runs on the audio thread: it allocates nothing and takes no lock.
class PeakLimiter {
public:
    // -1 dBFS: leaves room for the sample-rate conversion of a sound server, which may
    // rise a little above the samples it is given.
    static constexpr float DefaultCeiling = 0.891f;

    explicit PeakLimiter(double sampleRate, float ceiling = DefaultCeiling);

    // Limits frames frames of the two channels in place. The output is the input of
    // LookaheadFrames() frames before, times the gain.
    void Process(float* left, float* right, int frames);

    int LookaheadFrames() const { return lookahead_ - 1; }
    float Ceiling() const { return ceiling_; }
    // The gain applied to the last frame output (1 when nothing is being limited).
    double Gain() const { return lastGain_; }

private:
    struct MinEntry {
        long long index;
        double gain;
    };
    double windowMinimum(long long index, double gain);

    float ceiling_;
    int lookahead_;   // frames of the smoothing window; the delay is one less
    int window_;      // frames over which the lowest gain is held: look-ahead and hold
    double release_;  // per-frame factor by which the distance of the gain to 1 shrinks

    // Delay line of the input.
    std::vector<float> delayLeft_, delayRight_;
    int delayAt_ = 0;
    // Monotonic queue of the gains wanted over the window (a ring of window_ entries).
    std::vector<MinEntry> queue_;
    int queueHead_ = 0, queueSize_ = 0;
    // The held and released gains of the last lookahead_ frames and their sum.
    std::vector<double> held_;
    int heldAt_ = 0;
    double heldSum_;
    double released_ = 1.0;
    double lastGain_ = 1.0;
    long long frame_ = 0;
};
