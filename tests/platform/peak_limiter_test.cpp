#include "platform/PeakLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double SampleRate = 44100;

struct Stereo {
    std::vector<float> left, right;
};

// seconds of a sine of the given amplitude (the right channel in opposite phase).
Stereo sine(double seconds, double amplitude, double hz = 220)
{
    Stereo s;
    const size_t frames = size_t(seconds * SampleRate);
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2 * M_PI * hz * double(i) / SampleRate));
        s.left.push_back(v);
        s.right.push_back(-v);
    }
    return s;
}

Stereo operator+(Stereo a, const Stereo& b)
{
    a.left.insert(a.left.end(), b.left.begin(), b.left.end());
    a.right.insert(a.right.end(), b.right.begin(), b.right.end());
    return a;
}

// The signal through a fresh limiter, in blocks of the given size.
Stereo limited(Stereo s, int block)
{
    PeakLimiter limiter(SampleRate);
    for (size_t at = 0; at < s.left.size(); at += size_t(block)) {
        const int frames = int(std::min<size_t>(size_t(block), s.left.size() - at));
        limiter.Process(s.left.data() + at, s.right.data() + at, frames);
    }
    return s;
}

float peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

}  // namespace

// Signals that reach above the ceiling, from a steady overload to a lone spike: nothing
// leaves above the ceiling, and a loud passage still comes out near it (the limiter does not
// squash it further than needed).
TEST(PeakLimiterTest, NoSampleLeavesAboveTheCeiling)
{
    struct Row {
        const char* name;
        Stereo signal;
        float loudestAtLeast;
    };
    Stereo spike = sine(0.2, 0.1);
    spike.left[4410] = 3.0f;
    spike.right[4411] = -5.0f;
    const Row rows[] = {
        {"steady sine at twice full scale", sine(1, 2.0), 0.85f},
        {"bass at four times full scale", sine(1, 4.0, 41), 0.85f},
        {"spikes in a quiet signal", spike, 0.85f},
        {"loud burst after silence", sine(0.3, 0) + sine(0.05, 1.5, 1000), 0.85f},
    };
    for (const Row& row : rows) {
        for (int block : {1, 64, 4096}) {
            const Stereo out = limited(row.signal, block);
            const float ceiling = PeakLimiter(SampleRate).Ceiling();
            EXPECT_LE(peak(out.left), ceiling) << row.name << ", blocks of " << block;
            EXPECT_LE(peak(out.right), ceiling) << row.name << ", blocks of " << block;
            EXPECT_GE(std::max(peak(out.left), peak(out.right)), row.loudestAtLeast) << row.name;
        }
    }
}

// A signal that stays below the ceiling passes unchanged, only delayed by the look-ahead;
// so does the quiet part after a loud one once the gain has come back (the release).
TEST(PeakLimiterTest, QuietSignalPassesUnchangedAndTheGainComesBack)
{
    const Stereo quiet = sine(0.5, 0.8);
    const int delay = PeakLimiter(SampleRate).LookaheadFrames();
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, int(0.002 * SampleRate));  // the look-ahead adds at most 2 ms of latency
    const Stereo out = limited(quiet, 256);
    for (size_t i = 0; i + size_t(delay) < quiet.left.size(); ++i) {
        ASSERT_EQ(out.left[i + size_t(delay)], quiet.left[i]) << i;
        ASSERT_EQ(out.right[i + size_t(delay)], quiet.right[i]) << i;
    }

    // One second of overload, then the quiet signal again: within a second it is back at
    // its own level, and it never goes above it.
    const Stereo mixed = limited(sine(1, 3.0) + sine(2, 0.5), 512);
    const size_t quietStart = size_t(SampleRate) + size_t(delay);
    EXPECT_LT(peak(mixed.left, quietStart, quietStart + 2205), 0.35f);  // still held down at first
    EXPECT_NEAR(peak(mixed.left, quietStart + size_t(SampleRate), quietStart + size_t(1.5 * SampleRate)), 0.5f, 0.01f);
    EXPECT_LE(peak(mixed.left, quietStart), 0.5f);
}

// Regression: with the wanted gain rising frame after frame for longer than the window (a
// loud peak that fades slowly), the window's queue overran its ring and returned wrong
// minima; the last clamp then cut thousands of samples flat at the ceiling.
// The gain follows such a signal: hardly a sample is left at the ceiling itself.
TEST(PeakLimiterTest, SlowlyFadingOverloadIsFollowedNotClipped)
{
    Stereo signal;
    const size_t frames = size_t(6 * SampleRate);
    for (size_t i = 0; i < frames; ++i) {
        // A level far above full scale that falls slowly to it, with a new attack every three
        // seconds: to the limiter, a long loud note far below the hearing range.
        const double t = double(i) / SampleRate;
        const float v = float(4.0 - 3.0 * std::fmod(t, 3.0) / 3.0);
        signal.left.push_back(v);
        signal.right.push_back(v);
    }
    const Stereo out = limited(signal, 256);
    const float ceiling = PeakLimiter(SampleRate).Ceiling();
    size_t atCeiling = 0;
    for (float v : out.left) {
        EXPECT_LE(std::fabs(v), ceiling);
        if (std::fabs(v) >= ceiling * 0.9999f)
            ++atCeiling;
    }
    EXPECT_LT(atCeiling, 100u) << "samples cut flat at the ceiling";
}
