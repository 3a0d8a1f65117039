#include "platform/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace {

// Long enough for the gain to come down without a click, short enough to add little to
// the latency of the sound.
constexpr double LookaheadSeconds = 0.0015;
// The gain stays down this long after a peak: consecutive peaks of one loud passage (the
// waves of a bass note) then share one gain instead of making it flutter.
constexpr double HoldSeconds = 0.010;
// Time constant of the return to full gain: slow enough not to be heard as pumping.
constexpr double ReleaseSeconds = 0.150;

}  // namespace

PeakLimiter::PeakLimiter(double sampleRate, float ceiling) : ceiling_(ceiling)
{
    const double rate = sampleRate > 0 ? sampleRate : 44100.0;
    lookahead_ = std::max(2, int(std::lround(LookaheadSeconds * rate)));
    window_ = lookahead_ + std::max(1, int(std::lround(HoldSeconds * rate)));
    release_ = std::exp(-1.0 / (ReleaseSeconds * rate));
    delayLeft_.assign(size_t(lookahead_ - 1), 0.0f);
    delayRight_.assign(size_t(lookahead_ - 1), 0.0f);
    queue_.resize(size_t(window_));
    held_.assign(size_t(lookahead_), 1.0);
    heldSum_ = lookahead_;
}

double PeakLimiter::windowMinimum(long long index, double gain)
{
    // The queue holds, oldest first, the gains of the window that no later, lower gain
    // hides; its front is the window's lowest. What has left the window goes first, so that
    // the ring of window_ entries always has room for the new one (with gains rising frame
    // after frame, nothing hides the older ones).
    while (queueSize_ > 0 && queue_[size_t(queueHead_)].index <= index - window_) {
        queueHead_ = (queueHead_ + 1) % window_;
        --queueSize_;
    }
    while (queueSize_ > 0 && queue_[size_t((queueHead_ + queueSize_ - 1) % window_)].gain >= gain)
        --queueSize_;
    queue_[size_t((queueHead_ + queueSize_) % window_)] = {index, gain};
    ++queueSize_;
    return queue_[size_t(queueHead_)].gain;
}

void PeakLimiter::Process(float* left, float* right, int frames)
{
    const int delay = lookahead_ - 1;
    for (int i = 0; i < frames; ++i) {
        const float inLeft = left[i];
        const float inRight = right[i];
        const float peak = std::max(std::fabs(inLeft), std::fabs(inRight));
        const double wanted = peak > ceiling_ ? double(ceiling_) / peak : 1.0;

        // Every gain averaged for the frame that leaves the delay line now was taken over a
        // window that includes that frame, so the average is at most the frame's own wanted
        // gain: the frame leaves at or below the ceiling.
        released_ = std::min(windowMinimum(frame_, wanted), 1.0 - (1.0 - released_) * release_);
        heldSum_ += released_ - held_[size_t(heldAt_)];
        held_[size_t(heldAt_)] = released_;
        if (++heldAt_ == lookahead_) {
            heldAt_ = 0;
            // Sum afresh once per window, so that rounding never accumulates.
            heldSum_ = 0;
            for (double g : held_)
                heldSum_ += g;
        }
        lastGain_ = std::min(1.0, heldSum_ / lookahead_);

        const float outLeft = delayLeft_[size_t(delayAt_)];
        const float outRight = delayRight_[size_t(delayAt_)];
        delayLeft_[size_t(delayAt_)] = inLeft;
        delayRight_[size_t(delayAt_)] = inRight;
        if (++delayAt_ == delay)
            delayAt_ = 0;
        // The clamp only catches the last bit of rounding.
        left[i] = std::clamp(float(outLeft * lastGain_), -ceiling_, ceiling_);
        right[i] = std::clamp(float(outRight * lastGain_), -ceiling_, ceiling_);
        ++frame_;
    }
}
