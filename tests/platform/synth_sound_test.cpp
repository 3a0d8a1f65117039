// The synthesizer as a listener hears it: through a desktop sound server of the test's own,
// and in the file that `smfplay --audio-file` writes, which takes the same path.

#include "common/TestEnv.h"
#include "common/sound_server.h"
#include "smf/smf_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <fluidsynth.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using smftest::bytes;

constexpr int Division = 480;  // ticks per quarter note; at 120 BPM 960 ticks a second

// A song of chords: each (channel, program) plays the keys at the velocity for seconds,
// all starting together after a short rest. Volume and expression are at their top.
QByteArray chordSong(const std::vector<std::pair<int, int>>& channelPrograms, const std::vector<int>& keys,
                     int velocity, double seconds)
{
    QByteArray events;
    for (const auto& [channel, program] : channelPrograms)
        events += bytes({0x00, 0xC0 | channel, program, 0x00, 0xB0 | channel, 7, 127, 0x00, 0xB0 | channel, 11, 127});
    bool first = true;
    for (const auto& [channel, program] : channelPrograms) {
        for (int key : keys) {
            events += (first ? smftest::varLen(96) : bytes({0x00})) + bytes({0x90 | channel, key, velocity});
            first = false;
        }
    }
    first = true;
    for (const auto& [channel, program] : channelPrograms) {
        for (int key : keys) {
            events +=
                (first ? smftest::varLen(uint32_t(seconds * 960)) : bytes({0x00})) + bytes({0x80 | channel, key, 0});
            first = false;
        }
    }
    return smftest::file(Division, {smftest::track(events + smftest::endOfTrack())});
}

QString writeSong(const QString& name, const QByteArray& smf)
{
    const QString path = TestEnv::tempDir() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(smf) == smf.size());
    return path;
}

// The system's General MIDI SoundFont as the synthesizer finds it by default.
QString systemSoundFont()
{
    for (const char* name : {"default-GM.sf2", "TimGM6mb.sf2", "FluidR3_GM.sf2"}) {
        for (const char* folder : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
            const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo(path).isReadable())
                return path;
        }
    }
    return QString();
}

// Interleaved 16-bit stereo samples: of a WAV file's data chunk, or of a raw recording.
std::vector<int16_t> samplesOf(const QByteArray& data)
{
    std::vector<int16_t> samples(size_t(data.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(data.constData() + 2 * i);
    return samples;
}

std::vector<int16_t> wavSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    const qsizetype data = wav.indexOf("data");
    return data < 0 ? std::vector<int16_t>{} : samplesOf(wav.mid(data + 8));
}

int peakOf(const std::vector<int16_t>& samples)
{
    int peak = 0;
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

// Loudness in dB of full scale: the RMS of the half second after the sound's onset (the
// first sample above 1% of full scale), so that silence before and after does not count.
template <class Sample>
double loudnessDb(const std::vector<Sample>& interleaved, double fullScale)
{
    size_t onset = 0;
    while (onset < interleaved.size() && std::abs(double(interleaved[onset])) < fullScale / 100)
        ++onset;
    const size_t end = std::min(interleaved.size(), onset + 44100);  // 0.5 s of two channels
    double sum = 0;
    for (size_t i = onset; i < end; ++i)
        sum += double(interleaved[i]) * interleaved[i];
    return end > onset ? 10 * std::log10(sum / double(end - onset) / (fullScale * fullScale)) : -200;
}

// The song's chords rendered by FluidSynth alone, at the player's gain, with no limit:
// what the synthesizer makes of them before the master stage.
std::vector<float> unlimitedRendering(const QString& soundFont, const std::vector<std::pair<int, int>>& channelPrograms,
                                      const std::vector<int>& keys, int velocity, double seconds)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_synth_t* synth = new_fluid_synth(settings);
    std::vector<float> out;
    if (fluid_synth_sfload(synth, QFile::encodeName(soundFont).constData(), 1) != FLUID_FAILED) {
        for (const auto& [channel, program] : channelPrograms) {
            fluid_synth_program_change(synth, channel, program);
            fluid_synth_cc(synth, channel, 7, 127);
            fluid_synth_cc(synth, channel, 11, 127);
        }
        auto render = [&](double s) {
            const size_t at = out.size();
            out.resize(at + 2 * size_t(s * 44100));
            fluid_synth_write_float(synth, int(s * 44100), out.data() + at, 0, 2, out.data() + at, 1, 2);
        };
        for (const auto& [channel, program] : channelPrograms)
            for (int key : keys)
                fluid_synth_noteon(synth, channel, key, velocity);
        render(seconds);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

int runSmfplay(const QStringList& arguments, const QProcessEnvironment& environment,
               const std::function<void()>& whilePlaying = {})
{
    QProcess smfplay;
    smfplay.setProcessEnvironment(environment);
    smfplay.start(TestEnv::programPath(QStringLiteral("smfplay")), arguments);
    if (!smfplay.waitForStarted(10000))
        return -1;
    while (!smfplay.waitForFinished(50)) {
        if (whilePlaying)
            whilePlaying();
        if (smfplay.state() == QProcess::NotRunning)
            break;
    }
    if (smfplay.exitCode() != 0)
        ADD_FAILURE() << smfplay.readAllStandardError().constData();
    return smfplay.exitStatus() == QProcess::NormalExit ? smfplay.exitCode() : -1;
}

}  // namespace

// The player, with no sound settings of its own, finds the desktop's sound server where
// a desktop keeps it, is heard on its sink, and its stream carries the player's name, role
// and icon in the server's list (what the desktop's sound settings show).
TEST(SynthSoundTest, PlayerFindsTheSoundServerAndIsHeardUnderItsOwnName)
{
    SoundServer server;
    if (!server.Start())
        GTEST_SKIP() << "no sound server can run here: " << qPrintable(server.Error());
    const QString song = writeSong(QStringLiteral("phrase.mid"), chordSong({{0, 0}}, {60, 64, 67}, 100, 1.0));
    const QString recording = TestEnv::tempDir() + QStringLiteral("/sink.raw");
    ASSERT_TRUE(server.StartRecording(recording));

    QMap<QString, QString> stream;
    EXPECT_EQ(runSmfplay({song}, server.Environment(),
                         [&] {
                             if (stream.isEmpty()) {
                                 for (const auto& s : server.Streams())
                                     if (s.contains(QStringLiteral("application.process.binary")))
                                         stream = s;
                             }
                         }),
              0);
    QThread::msleep(200);  // the last of the sound through the monitor
    server.StopRecording();

    QFile raw(recording);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_GT(peakOf(samplesOf(raw.readAll())), 1000) << "the sink's recording is silent";

    ASSERT_FALSE(stream.isEmpty()) << "no stream was seen on the server";
    EXPECT_EQ(stream.value(QStringLiteral("application.process.binary")), QStringLiteral("smfplay"));
    EXPECT_EQ(stream.value(QStringLiteral("application.name")), QStringLiteral("LumoPlayer"));
    EXPECT_EQ(stream.value(QStringLiteral("application.icon_name")), QStringLiteral("io.github.lumoplayer.LumoPlayer"));
    EXPECT_EQ(stream.value(QStringLiteral("media.role")), QStringLiteral("music"));
}

// A song loud enough to pass full scale at the synthesizer's gain comes out below it, still
// loud; a quiet one comes out exactly as loud as the synthesizer makes it.
TEST(SynthSoundTest, LoudSongStaysBelowFullScaleAndQuietSongKeepsItsLoudness)
{
    const QString soundFont = systemSoundFont();
    ASSERT_FALSE(soundFont.isEmpty());
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> channelPrograms;
        std::vector<int> keys;
        int velocity;
        bool loud;
    };
    const Row rows[] = {
        {"nine brass sections in chords",
         {{0, 61}, {1, 61}, {2, 61}, {3, 62}, {4, 62}, {5, 30}, {6, 30}, {7, 48}, {8, 48}},
         {48, 55, 60, 64, 67},
         127,
         true},
        {"one quiet piano chord", {{0, 0}}, {60, 64}, 70, false},
    };
    for (const Row& row : rows) {
        const std::vector<float> unlimited =
            unlimitedRendering(soundFont, row.channelPrograms, row.keys, row.velocity, 1.0);
        float unlimitedPeak = 0;
        for (float v : unlimited)
            unlimitedPeak = std::max(unlimitedPeak, std::fabs(v));
        ASSERT_EQ(unlimitedPeak > 1.0f, row.loud) << row.name << ": peak " << unlimitedPeak << " without a limit";

        const QString song =
            writeSong(QStringLiteral("song.mid"), chordSong(row.channelPrograms, row.keys, row.velocity, 1.0));
        const QString wav = TestEnv::tempDir() + QStringLiteral("/song.wav");
        ASSERT_EQ(runSmfplay({QStringLiteral("--soundfont"), soundFont, QStringLiteral("--audio-file"), wav, song},
                             QProcessEnvironment::systemEnvironment()),
                  0)
            << row.name;
        const std::vector<int16_t> heard = wavSamples(wav);
        ASSERT_FALSE(heard.empty()) << row.name;
        EXPECT_LT(peakOf(heard), 32767) << row.name;
        const double ours = loudnessDb(heard, 32767);
        const double theirs = loudnessDb(unlimited, 1.0);
        if (row.loud)
            EXPECT_GT(peakOf(heard), 0.8 * 32767) << row.name << ": limited further than needed";
        else
            EXPECT_NEAR(ours, theirs, 0.5) << row.name;
    }
}
