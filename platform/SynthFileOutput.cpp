/*
 * Writes synthesizer output to a 16-bit stereo WAV file in real time. Start writes a header whose
 * data size is zero, then starts a thread that renders one period each time its due time has
 * passed, converts it to interleaved samples and appends them. The destructor stops and joins that
 * thread, then rewrites the header with the size counted from the frames written. The frame
 * counter is changed only by that thread and read only after the join.
 */
#include "platform/SynthFileOutput.h"

#include "platform/Timing.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int HeaderBytes = 44;

// The canonical 44-byte header of 16-bit stereo PCM; dataBytes is patched in at the end.
QByteArray wavHeader(int sampleRate, uint32_t dataBytes)
{
    QByteArray h(HeaderBytes, '\0');
    char* p = h.data();
    auto put32 = [&](int at, uint32_t v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, uint16_t v) { qToLittleEndian<quint16>(v, p + at); };
    std::memcpy(p, "RIFF", 4);
    // The RIFF size covers the 36 header bytes after this field plus the sample data.
    put32(4, 36 + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 2);  // channels
    put32(24, uint32_t(sampleRate));
    // Byte rate is the sample rate times 4 bytes per frame, e.g. 44100 gives 176400.
    put32(28, uint32_t(sampleRate) * 4);
    put16(32, 4);   // bytes per frame
    put16(34, 16);  // bits per sample
    std::memcpy(p + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

int16_t toSample(float v)
{
    // Full scale maps symmetrically: 1.0 gives 32767 and -1.0 gives -32767, so -32768 never
    // appears.
    return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

struct SynthFileOutput::Private {
    std::FILE* file = nullptr;
    int sampleRate = 44100;
    int periodFrames = 64;
    Render render;
    std::thread thread;
    std::atomic<bool> stop{false};
    Timing::WakeSignal wake;
    uint64_t frames = 0;

    void run(int64_t startUs)
    {
        // Like the synthesizer's other audio threads: above the playback thread where
        // allowed.
        sched_param param{};
        param.sched_priority = AudioThreadPriority;
        // The result is ignored; where the priority is refused, the thread keeps its default
        // scheduling.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

        const size_t period = static_cast<size_t>(periodFrames);
        std::vector<float> left(period), right(period);
        std::vector<int16_t> interleaved(period * 2);
        while (!stop.load()) {
            // Period k is written once its start time has come, as a sound card would ask
            // for it: what is sent to the synthesizer before then is in it.
            const int64_t dueUs = startUs + int64_t(frames * 1000000 / uint64_t(sampleRate));
            // The time is checked again after every wait, because the destructor's Wake ends the
            // wait early and the loop must then see stop.
            if (Timing::NowUs() < dueUs) {
                wake.WaitUntil(dueUs);
                continue;
            }
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            render(left.data(), right.data(), periodFrames);
            for (int i = 0; i < periodFrames; ++i) {
                interleaved[size_t(2 * i)] = toSample(left[size_t(i)]);
                interleaved[size_t(2 * i + 1)] = toSample(right[size_t(i)]);
            }
            // On a short write, frames is not advanced, so the final header counts only whole
            // periods.
            if (std::fwrite(interleaved.data(), sizeof(int16_t), interleaved.size(), file) != interleaved.size())
                break;
            frames += uint64_t(periodFrames);
        }
    }
};

SynthFileOutput::SynthFileOutput(std::unique_ptr<Private> p) : d(std::move(p)) {}

std::unique_ptr<SynthFileOutput> SynthFileOutput::Start(const QString& path, int sampleRate, int periodFrames,
                                                        Render render)
{
    auto d = std::make_unique<Private>();
    d->file = std::fopen(QFile::encodeName(path).constData(), "wbe");  // close-on-exec, as all ours
    if (!d->file)
        return nullptr;
    d->sampleRate = sampleRate > 0 ? sampleRate : 44100;
    d->periodFrames = std::max(1, periodFrames);
    d->render = std::move(render);
    const QByteArray header = wavHeader(d->sampleRate, 0);
    if (std::fwrite(header.constData(), 1, size_t(header.size()), d->file) != size_t(header.size())) {
        std::fclose(d->file);
        return nullptr;
    }
    Private* raw = d.get();
    const int64_t startUs = Timing::NowUs();
    try {
        // The thread uses a raw pointer; this is sound because the destructor joins it before
        // Private is destroyed.
        d->thread = std::thread([raw, startUs] { raw->run(startUs); });
    } catch (const std::system_error&) {
        std::fclose(d->file);  // no thread to write with
        return nullptr;
    }
    return std::unique_ptr<SynthFileOutput>(new SynthFileOutput(std::move(d)));
}

SynthFileOutput::~SynthFileOutput()
{
    d->stop.store(true);
    d->wake.Wake();
    d->thread.join();
    // The cap keeps 36 + bytes within 32 bits for the RIFF size field.
    const uint64_t bytes = std::min<uint64_t>(d->frames * 4, 0xFFFFFFFFu - 36);
    const QByteArray header = wavHeader(d->sampleRate, uint32_t(bytes));
    // If seeking fails, the header keeps its zero sizes.
    if (std::fseek(d->file, 0, SEEK_SET) == 0)
        std::fwrite(header.constData(), 1, size_t(header.size()), d->file);
    std::fclose(d->file);
}
