// The embedded synthesizer: FluidSynth with a General MIDI SoundFont.
//
// The synthesizer and its SoundFont are loaded once per process (WarmUpSynth can start
// that at program start) and shared by every open synth port; the audio output exists
// while at least one port is open. The SoundFont's samples are loaded on demand: what a
// song selects is loaded before it plays (SynthSounds.h), so a large SoundFont costs what
// the song uses.
//
// Every audio output pulls its sound through one render callback that this file owns
// (FluidSynth's driver table with new_fluid_audio_driver2, or our own file writer), where
// a peak limiter keeps every sample below full scale. The output pulls audio from the
// synthesizer on its own thread, so it is created last and deleted first.

#include "platform/Logging.h"
#include "platform/MidiDeviceBackends.h"
#include "platform/MidiMapper.h"
#include "platform/PeakLimiter.h"
#include "platform/SynthFileOutput.h"
#include "platform/SynthSounds.h"

#include <QFile>
#include <QFileInfo>

#include <fluidsynth.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

namespace MidiDevice::Backend {

namespace {

struct SettingsDeleter {
    void operator()(fluid_settings_t* p) const { delete_fluid_settings(p); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* p) const { delete_fluid_synth(p); }
};
struct DriverDeleter {
    void operator()(fluid_audio_driver_t* p) const { delete_fluid_audio_driver(p); }
};

// FluidSynth's own messages go to lcSynth. Its errors while the desktop's audio outputs are
// tried one after the other are expected (a machine without PipeWire or PulseAudio), so they
// are quiet then.
thread_local bool probingAudio = false;

void logFluidMessage(int level, const char* message, void*)
{
    // Without the right to lock memory (an ordinary user's small RLIMIT_MEMLOCK) every
    // sample loaded beyond the limit says so; the samples simply stay swappable.
    const bool memoryLock = std::strstr(message, "pin the sample data to RAM") != nullptr;
    if (level <= FLUID_WARN && !probingAudio && !memoryLock)
        qCWarning(lcSynth, "%s", message);
    else
        qCDebug(lcSynth, "%s", message);
}

void routeFluidLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, logFluidMessage, nullptr);
    });
}

// The audio outputs a Linux desktop has, in the order they are tried when "AudioDriver" is
// not set; a FluidSynth built without one (Debian 12's has no PipeWire driver) skips it.
// PulseAudio also reaches a PipeWire desktop through its PulseAudio service.
const char* const DesktopAudioDrivers[] = {"pipewire", "pulseaudio", "alsa"};

// What the desktop's sound settings show for the player's stream. FluidSynth's PulseAudio
// driver names its client "FluidSynth" and has settings for the role only, so the name and
// icon go through the client library's property environment, whose OVERRIDE form wins over
// the name the driver gives. A value the user has set in the environment stays.
void nameTheSoundServerClient()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("PULSE_PROP_OVERRIDE_application.name", "LumoPlayer", 0);
        setenv("PULSE_PROP_OVERRIDE_application.id", "io.github.lumoplayer.LumoPlayer", 0);
        setenv("PULSE_PROP_OVERRIDE_application.icon_name", "io.github.lumoplayer.LumoPlayer", 0);
    });
}

void collectOption(void* data, const char*, const char* option)
{
    static_cast<QStringList*>(data)->append(QString::fromUtf8(option));
}

// The audio drivers this FluidSynth was built with.
QStringList builtAudioDrivers(fluid_settings_t* settings)
{
    QStringList drivers;
    fluid_settings_foreach_option(settings, "audio.driver", &drivers, collectOption);
    return drivers;
}

// The system's General MIDI SoundFonts, in order of preference.
const char* const SoundFontFolders[] = {"/usr/share/sounds/sf2", "/usr/share/soundfonts"};
const char* const SoundFontNames[] = {"default-GM.sf2", "TimGM6mb.sf2", "FluidR3_GM.sf2"};

constexpr int PeriodFrames = 64;  // FluidSynth's default and smallest period

// Asks the driver for about 10 ms of audio buffering (FluidSynth's default is about 23 ms):
// the timing of the events would otherwise be lost in the buffer. A driver that cannot do
// it takes the nearest it can.
void requestLowLatency(fluid_settings_t* audio, double sampleRate)
{
    constexpr double LatencySeconds = 0.010;
    const int periods = std::max(2, int(LatencySeconds * sampleRate / PeriodFrames + 0.5));
    fluid_settings_setint(audio, "audio.period-size", PeriodFrames);
    fluid_settings_setint(audio, "audio.periods", periods);
    fluid_settings_setint(audio, "audio.realtime-prio", AudioThreadPriority);
}

// FluidSynth's PulseAudio driver asks the server for one period of buffering (its target
// length) whatever the number of periods: the period is what sets its latency there.
void requestPulseLatency(fluid_settings_t* audio, double sampleRate)
{
    constexpr double PulseTargetSeconds = 0.005;
    fluid_settings_setint(audio, "audio.period-size", std::max(PeriodFrames, int(PulseTargetSeconds * sampleRate)));
    fluid_settings_setstr(audio, "audio.pulseaudio.media-role", "music");
}

QString findSoundFont()
{
    const QString configured = MidiMapper::Value(QStringLiteral("SoundFont"));
    if (!configured.isEmpty())
        return configured;
    for (const char* name : SoundFontNames) {
        for (const char* folder : SoundFontFolders) {
            const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(name);
            if (QFileInfo(path).isReadable())
                return path;
        }
    }
    return QString();
}

class Engine {
public:
    // Loads the synthesizer and the SoundFont; null and a result code on failure.
    static std::pair<std::shared_ptr<Engine>, uint32_t> load(const QString& soundFont)
    {
        routeFluidLog();
        if (soundFont.isEmpty() || !QFileInfo(soundFont).isReadable())
            return {nullptr, NoSoundFont};
        auto engine = std::shared_ptr<Engine>(new Engine);
        engine->settings_.reset(new_fluid_settings());
        if (!engine->settings_)
            return {nullptr, SynthFailed};
        // FluidSynth's own gain (0.2) leaves a General MIDI song about 18 dB below full
        // scale: too quiet next to other programs. At 0.5 a quiet song is loud enough; a
        // loud one would pass full scale, which the limiter of the render callback takes.
        fluid_settings_setnum(engine->settings_.get(), "synth.gain", 0.5);
        // Only the presets that channels select (or that are pinned) have their samples in
        // memory: FluidR3_GM costs some 50 MB for a song instead of its 148 MB.
        fluid_settings_setint(engine->settings_.get(), "synth.dynamic-sample-loading", 1);
        engine->synth_.reset(new_fluid_synth(engine->settings_.get()));
        if (!engine->synth_)
            return {nullptr, SynthFailed};
        if (fluid_synth_sfload(engine->synth_.get(), QFile::encodeName(soundFont).constData(), 1) == FLUID_FAILED)
            return {nullptr, NoSoundFont};
        return {engine, NoError};
    }

    fluid_synth_t* synth() const { return synth_.get(); }

    // The first open port starts the audio output, with the mapper's "AudioDriver" (else
    // the desktop's) and, for the file output, "AudioFile".
    uint32_t acquireAudio()
    {
        std::lock_guard lock(mutex_);
        if (users_ == 0) {
            // Fresh settings for every driver, so that nothing of an earlier open's choice
            // (another driver, another file) carries over; only the synthesizer's sample
            // rate must match.
            std::unique_ptr<fluid_settings_t, SettingsDeleter> audio(new_fluid_settings());
            if (!audio)
                return AudioFailed;
            double rate = 44100.0;
            fluid_settings_getnum(settings_.get(), "synth.sample-rate", &rate);
            fluid_settings_setnum(audio.get(), "synth.sample-rate", rate);
            requestLowLatency(audio.get(), rate);
            // A new limiter for every output: nothing of the last song's gain carries over.
            limiter_ = std::make_unique<PeakLimiter>(rate);
            const QString driver = MidiMapper::Value(QStringLiteral("AudioDriver"));
            if (driver.isEmpty()) {
                driver_ = openDesktopAudio(audio.get(), rate);
            } else if (driver == QLatin1String("file")) {
                QString file = MidiMapper::Value(QStringLiteral("AudioFile"));
                if (file.isEmpty())
                    file = QStringLiteral("LumoPlayer.wav");
                fileOutput_ = SynthFileOutput::Start(
                    file, int(rate), PeriodFrames,
                    [this](float* left, float* right, int frames) { render(left, right, frames); });
                if (!fileOutput_)
                    return AudioFailed;
            } else {
                if (fluid_settings_setstr(audio.get(), "audio.driver", driver.toUtf8().constData()) != FLUID_OK)
                    return AudioFailed;
                if (driver == QLatin1String("pulseaudio"))
                    requestPulseLatency(audio.get(), rate);
                driver_ = openDriver(audio.get());
            }
            if (!driver_ && !fileOutput_)
                return AudioFailed;
            audioSettings_ = std::move(audio);
        }
        ++users_;
        return NoError;
    }

    // The last port to close stops the audio (for the file output this completes the file),
    // lets go of the song's sounds and puts the synthesizer back to its initial state for
    // the next open.
    void releaseAudio()
    {
        std::lock_guard lock(mutex_);
        if (users_ == 0 || --users_ > 0)
            return;
        driver_.reset();
        fileOutput_.reset();
        audioSettings_.reset();
        limiter_.reset();
        sounds_.ReleaseAll(synth_.get());
        fluid_synth_system_reset(synth_.get());
    }

    void prepareSounds(const SoundSelections& selections)
    {
        std::lock_guard lock(mutex_);
        sounds_.Prepare(synth_.get(), selections);
    }

private:
    Engine() = default;

    // FluidSynth's drivers call this on their audio thread for every period, with zeroed
    // buffers. Reverb and chorus are mixed into the two outputs, as FluidSynth's own
    // rendering does, and the sum goes through the limiter.
    static int renderCallback(void* data, int frames, int, float*[], int outputs, float* out[])
    {
        if (outputs < 2)
            return FLUID_FAILED;
        static_cast<Engine*>(data)->render(out[0], out[1], frames);
        return FLUID_OK;
    }

    void render(float* left, float* right, int frames)
    {
        float* out[2] = {left, right};
        fluid_synth_process(synth_.get(), frames, 2, out, 2, out);
        limiter_->Process(left, right, frames);
    }

    std::unique_ptr<fluid_audio_driver_t, DriverDeleter> openDriver(fluid_settings_t* audio)
    {
        nameTheSoundServerClient();
        return std::unique_ptr<fluid_audio_driver_t, DriverDeleter>(
            new_fluid_audio_driver2(audio, &Engine::renderCallback, this));
    }

    // The first of the desktop's audio outputs that opens, or none.
    std::unique_ptr<fluid_audio_driver_t, DriverDeleter> openDesktopAudio(fluid_settings_t* audio, double rate)
    {
        const QStringList built = builtAudioDrivers(audio);
        QStringList tried;
        for (const char* name : DesktopAudioDrivers) {
            if (!built.contains(QLatin1String(name)) || fluid_settings_setstr(audio, "audio.driver", name) != FLUID_OK)
                continue;
            tried << QLatin1String(name);
            requestLowLatency(audio, rate);
            if (std::strcmp(name, "pulseaudio") == 0)
                requestPulseLatency(audio, rate);
            probingAudio = true;
            std::unique_ptr<fluid_audio_driver_t, DriverDeleter> driver = openDriver(audio);
            probingAudio = false;
            if (driver) {
                qCDebug(lcSynth, "audio output: %s", name);
                return driver;
            }
        }
        qCWarning(lcSynth, "no audio output opened: tried %s (this FluidSynth has %s)",
                  qPrintable(tried.join(QStringLiteral(", "))), qPrintable(built.join(QStringLiteral(", "))));
        return nullptr;
    }

    // Declared in creation order, so the outputs are destroyed first.
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings_;
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth_;
    std::mutex mutex_;
    int users_ = 0;
    SynthSounds::PinnedPresets sounds_;
    // Used by the output's thread only, between the output's start and its end.
    std::unique_ptr<PeakLimiter> limiter_;
    std::unique_ptr<fluid_settings_t, SettingsDeleter> audioSettings_;
    std::unique_ptr<SynthFileOutput> fileOutput_;
    std::unique_ptr<fluid_audio_driver_t, DriverDeleter> driver_;
};

using EngineLoad = std::shared_future<std::pair<std::shared_ptr<Engine>, uint32_t>>;

// The load of the synthesizer with the SoundFont it was started for.
struct EngineSlot {
    QString soundFont;
    EngineLoad load;
};

std::mutex engineMutex;

EngineSlot& engineSlot()
{
    static EngineSlot slot;
    return slot;
}

// The process's load of the synthesizer, started on first use, and again when the mapper's
// SoundFont has changed since (ports still open keep the engine they have). A failed load
// is forgotten once it has been reported, so that a later open tries again.
EngineLoad startEngineLoad()
{
    const QString soundFont = findSoundFont();
    std::lock_guard lock(engineMutex);
    EngineSlot& slot = engineSlot();
    if (!slot.load.valid() || slot.soundFont != soundFont)
        slot = {soundFont, std::async(std::launch::async, &Engine::load, soundFont).share()};
    return slot.load;
}

std::pair<std::shared_ptr<Engine>, uint32_t> engine()
{
    EngineLoad load = startEngineLoad();
    auto result = load.get();
    if (!result.first) {
        std::lock_guard lock(engineMutex);
        EngineLoad& current = engineSlot().load;
        if (current.valid() && current.wait_for(std::chrono::seconds(0)) == std::future_status::ready
            && current.get().first == nullptr)
            current = EngineLoad();
    }
    return result;
}

class SynthPort : public Port {
public:
    SynthPort(std::shared_ptr<Engine> engine, QObject* callback) : Port(callback), engine_(std::move(engine)) {}
    ~SynthPort() override { engine_->releaseAudio(); }

protected:
    // FluidSynth answers FLUID_FAILED for harmless cases too (a note-off for a note that
    // no longer sounds), so its results are not passed on.
    uint32_t sendShort(const uint8_t* bytes, int length) override
    {
        fluid_synth_t* synth = engine_->synth();
        const int channel = bytes[0] & 0x0F;
        const int data1 = length > 1 ? bytes[1] : 0;
        const int data2 = length > 2 ? bytes[2] : 0;
        switch (bytes[0] & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth, channel, data1); break;
        case 0x90: fluid_synth_noteon(synth, channel, data1, data2); break;
        case 0xA0: fluid_synth_key_pressure(synth, channel, data1, data2); break;
        case 0xB0: fluid_synth_cc(synth, channel, data1, data2); break;
        case 0xC0: fluid_synth_program_change(synth, channel, data1); break;
        case 0xD0: fluid_synth_channel_pressure(synth, channel, data1); break;
        case 0xE0: fluid_synth_pitch_bend(synth, channel, data2 << 7 | data1); break;
        default:
            if (bytes[0] == 0xFF)
                fluid_synth_system_reset(synth);
            break;  // clock, start, stop and the like mean nothing to a synthesizer
        }
        return NoError;
    }

    // FluidSynth takes the message without its F0 and F7 framing bytes.
    uint32_t sendLong(const uint8_t* bytes, int length) override
    {
        if (length > 0 && bytes[0] == 0xF0) {
            ++bytes;
            --length;
        }
        if (length > 0 && bytes[length - 1] == 0xF7)
            --length;
        if (length > 0)
            fluid_synth_sysex(engine_->synth(), reinterpret_cast<const char*>(bytes), length, nullptr, nullptr, nullptr,
                              0);
        return NoError;
    }

    // Voices in their release count until they have died out.
    bool Sounding() override { return fluid_synth_get_active_voice_count(engine_->synth()) > 0; }

    uint32_t prepareSounds(const SoundSelections& selections) override
    {
        engine_->prepareSounds(selections);
        return NoError;
    }

    uint32_t resetDevice() override
    {
        fluid_synth_t* synth = engine_->synth();
        for (int channel = 0; channel < 16; ++channel)
            fluid_synth_cc(synth, channel, 64, 0);  // sustain off, or held notes would ring on
        fluid_synth_all_notes_off(synth, -1);
        return NoError;
    }

private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace

void warmUpSynth()
{
    startEngineLoad();
}

uint32_t openSynth(std::unique_ptr<Port>& port, const QString& argument, QObject* callback)
{
    if (!argument.isEmpty())
        return UnknownDevice;
    auto [loaded, result] = engine();
    if (!loaded)
        return result;
    result = loaded->acquireAudio();
    if (result != NoError)
        return result;
    port = std::make_unique<SynthPort>(std::move(loaded), callback);
    return NoError;
}

}  // namespace MidiDevice::Backend
