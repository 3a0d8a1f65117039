#pragma once

// The latency that the synthesizer's `file` audio driver adds: notes sent to the synth
// device at known times, found again in the audio file it writes in real time.

#include "platform/MidiDevice.h"
#include "platform/MidiMapper.h"
#include "platform/Timing.h"

#include <QFile>
#include <QString>

#include <fluidsynth.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace benchfile {

// The 16-bit samples of the first channel of a WAV file, and its sample rate.
inline std::vector<int16_t> readWav(const QString& path, double& rate)
{
    std::vector<int16_t> samples;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray wav = file.readAll();
    int channels = 0, bits = 0;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        uint32_t size = 0;
        std::memcpy(&size, wav.constData() + at + 4, 4);
        const char* body = wav.constData() + at + 8;
        if (id == "fmt " && size >= 16) {
            uint16_t c = 0, b = 0;
            uint32_t r = 0;
            std::memcpy(&c, body + 2, 2);
            std::memcpy(&r, body + 4, 4);
            std::memcpy(&b, body + 14, 2);
            channels = c;
            rate = r;
            bits = b;
        } else if (id == "data" && channels > 0 && bits == 16) {
            const qsizetype frames = std::min<qsizetype>(size, wav.size() - at - 8) / (2 * channels);
            for (qsizetype i = 0; i < frames; ++i) {
                int16_t v = 0;
                std::memcpy(&v, body + i * 2 * channels, 2);
                samples.push_back(v);
            }
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The first sample at or after from whose magnitude passes the threshold, or -1.
inline long onset(const std::vector<int16_t>& samples, long from, int threshold)
{
    for (long i = std::max(0L, from); i < long(samples.size()); ++i)
        if (std::abs(int(samples[size_t(i)])) > threshold)
            return i;
    return -1;
}

constexpr int PercussionChannel = 9;  // percussion
constexpr int BlockKey = 76;          // hi wood block: a sharp attack
constexpr int Threshold = 300;

// How many ms after its note-on the instrument itself passes the threshold, rendered
// without any driver: what the measurement through the driver must not count.
inline double instrumentOnsetMs(const QString& soundFont)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    double ms = NAN;
    if (synth && fluid_synth_sfload(synth, QFile::encodeName(soundFont).constData(), 1) != FLUID_FAILED) {
        double rate = 44100;
        fluid_settings_getnum(settings, "synth.sample-rate", &rate);
        fluid_synth_noteon(synth, PercussionChannel, BlockKey, 127);
        std::vector<int16_t> left(size_t(rate / 10)), right(left.size());
        fluid_synth_write_s16(synth, int(left.size()), left.data(), 0, 1, right.data(), 0, 1);
        const long at = onset(left, 0, Threshold);
        if (at >= 0)
            ms = at * 1000.0 / rate;
    }
    if (synth)
        delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return ms;
}

struct Latency {
    std::vector<double> ms;  // per note: its place in the file after its sending time
    double openUncertaintyMs = NAN;
};

// Sends notes every 200 ms to the synth device on the file driver and finds them in the
// file. Sample 0 of the file is taken as the moment the device was opened (the middle of
// the open call; openUncertaintyMs is half its duration).
inline Latency measure(const QString& soundFont, const QString& wavPath, int notes)
{
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("Device"), QStringLiteral("synth")},
                                   {QStringLiteral("SoundFont"), soundFont},
                                   {QStringLiteral("AudioDriver"), QStringLiteral("file")},
                                   {QStringLiteral("AudioFile"), wavPath}}));
    Latency result;
    std::vector<double> sentMs;
    {
        std::unique_ptr<MidiDevice::Port> port;
        MidiDevice::Open(port, MidiDevice::Mapper, nullptr);  // loads the SoundFont
        port.reset();
        const int64_t before = Timing::NowUs();
        if (MidiDevice::Open(port, MidiDevice::Mapper, nullptr) != MidiDevice::NoError)
            return result;
        const int64_t after = Timing::NowUs();
        const int64_t zero = (before + after) / 2;
        result.openUncertaintyMs = (after - before) / 2000.0;
        for (int i = 0; i < notes; ++i) {
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::microseconds(zero + 100000 + int64_t(i) * 200000)));
            sentMs.push_back((Timing::NowUs() - zero) / 1000.0);
            port->ShortMessage(uint32_t(0x90 | PercussionChannel) | BlockKey << 8 | 127 << 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            port->ShortMessage(uint32_t(0x80 | PercussionChannel) | BlockKey << 8);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    MidiMapper::SetSettings(nullptr);
    double rate = 44100;
    const std::vector<int16_t> samples = readWav(wavPath, rate);
    for (double sent : sentMs) {
        const long at = onset(samples, long((sent - 5) * rate / 1000), Threshold);
        if (at >= 0)
            result.ms.push_back(at * 1000.0 / rate - sent);
    }
    return result;
}

}  // namespace benchfile
