#include "smf/smf_sounds.h"
#include "smf/smf_play.h"
#include "smf/smf_unit.h"
#include "smf_fixture.h"

#include "common/TestEnv.h"
#include "platform/MidiMapper.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <thread>

#include <gtest/gtest.h>

namespace {

using smftest::bytes;

// The merged track of a one-track song made of the given events (delta times included).
struct Song {
    explicit Song(const QByteArray& events)
    {
        QBuffer buffer;
        buffer.setData(smftest::file(96, {smftest::track(events + smftest::endOfTrack())}));
        buffer.open(QIODevice::ReadOnly);
        player.Song->LoadFromStream(buffer);
        player.Song->MergeTracks();
    }
    const TSmfTrack& track() const { return *player.Song->Tracks(0); }
    TSmfCustomPlayer player;
};

QStringList hex(const MidiDevice::SoundSelections& selections)
{
    QStringList out;
    for (const QByteArray& m : selections.messages)
        out << QString::fromLatin1(m.toHex(' ').toUpper());
    return out;
}

const QByteArray GmOn = bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});

}  // namespace

// What a synthesizer must run through before playing: the bank selects and program
// changes in song order, each selection once per state of the device, and the messages
// that reset it or turn channels to drums; notes, other controllers and other
// system-exclusive messages are not selections.
TEST(SmfSounds, SelectionsInSongOrderEachOncePerDeviceState)
{
    struct Row {
        const char* name;
        QByteArray events;
        bool controls, sysEx;
        QStringList expected;
    };
    const QByteArray banks = bytes({0x00, 0xB0, 0x00, 0x08, 0x00, 0xB0, 0x20, 0x01, 0x00, 0xC0, 0x05,  //
                                    0x00, 0x90, 0x3C, 0x64, 0x00, 0xB0, 0x07, 0x64,                    //
                                    0x10, 0xB0, 0x00, 0x08, 0x00, 0xC0, 0x05,                          // the same again
                                    0x10, 0xC9, 0x19, 0x10, 0xC0, 0x06});
    const Row rows[] = {
        {"bank selects and programs", banks, true, true, {"B0 00 08", "B0 20 01", "C0 05", "C9 19", "C0 06"}},
        {"without controllers, no bank selects", banks, false, true, {"C0 05", "C9 19", "C0 06"}},
        {"a GM reset makes the same program count again",
         bytes({0x00, 0xC0, 0x05}) + GmOn + bytes({0x00, 0xC0, 0x05, 0x00, 0xC0, 0x05}),
         true,
         true,
         {"C0 05", "F0 7E 7F 09 01 F7", "C0 05"}},
        {"GS and XG messages count, others do not",
         bytes({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x19, 0xF7,  // GS rhythm part
                0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7,              // XG reset
                0x00, 0xF0, 0x04, 0x43, 0x10, 0x00, 0xF7,                                      // not a sound selection
                0x00, 0xC1, 0x00}),
         true,
         true,
         {"F0 41 10 42 12 40 10 15 02 19 F7", "F0 43 10 4C 00 00 7E 00 F7", "C1 00"}},
        {"without system-exclusive messages",
         bytes({0x00, 0xC0, 0x05}) + GmOn + bytes({0x00, 0xC0, 0x05}),
         true,
         false,
         {"C0 05"}},
        {"events for another port",
         bytes({0x00, 0xC0, 0x05, 0x01, 0xFF, 0x21, 0x01, 0x01, 0x00, 0xC1, 0x07}),
         true,
         true,
         {"C0 05"}},
    };
    for (const Row& row : rows) {
        const Song song(row.events);
        const MidiDevice::SoundSelections s = SongSoundSelections(song.track(), 0, row.controls, row.sysEx);
        EXPECT_EQ(hex(s), row.expected) << row.name;
        EXPECT_TRUE(s.complete) << row.name;
    }
}

// A song with more selections than a device should run through before playing: the list
// stops and says so (the device then readies all its sounds).
TEST(SmfSounds, TooManySelectionsMarkTheListIncomplete)
{
    QByteArray events;
    for (int i = 0; i <= MaxSoundSelections; ++i)
        events += bytes({0x00, 0xB0, 0x00, i % 2}) + bytes({0x00, 0xC0, 0x01});
    const Song song(events);
    const MidiDevice::SoundSelections s = SongSoundSelections(song.track(), 0, true, true);
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(int(s.messages.size()), MaxSoundSelections);
}

namespace {

// The largest sample magnitude in a 16-bit WAV file's data.
int wavPeak(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wav = file.readAll();
    const qsizetype data = wav.indexOf("data");
    int peak = 0;
    for (qsizetype i = data + 8; data >= 0 && i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + i))));
    return peak;
}

}  // namespace

// The synthesizer loads a preset's samples from the SoundFont file when a channel selects
// it. The player has it load every preset the song selects before the song starts: with the
// file gone once playback has begun, the instruments that the song selects later still
// sound (a load in the middle of the song would have found no file, and held up the notes
// behind it while reading one).
TEST(SmfSounds, PlayerHasTheSongsSoundsLoadedBeforeItPlays)
{
    QString soundFont;
    for (const char* name : {"default-GM.sf2", "TimGM6mb.sf2", "FluidR3_GM.sf2"}) {
        const QString path = QStringLiteral("/usr/share/sounds/sf2/") + QLatin1String(name);
        if (soundFont.isEmpty() && QFileInfo(path).isReadable())
            soundFont = path;
    }
    ASSERT_FALSE(soundFont.isEmpty());
    const QString copy = TestEnv::tempDir() + QStringLiteral("/gm.sf2");
    ASSERT_TRUE(QFile::copy(soundFont, copy));
    const QString wav = TestEnv::tempDir() + QStringLiteral("/song.wav");
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(
        MidiMapper::MemorySettings{{QStringLiteral("SoundFont"), copy},
                                   {QStringLiteral("AudioDriver"), QStringLiteral("file")},
                                   {QStringLiteral("AudioFile"), wav}}));
    {
        // A rest, then a violin and (after a bank select) a flute.
        QBuffer buffer;
        buffer.setData(
            smftest::file(96, {smftest::track(bytes({0x60, 0xC0, 40, 0x00, 0xB1, 0x00, 0x00, 0x00, 0xC1, 73,  //
                                                     0x00, 0x90, 67, 110,  0x00, 0x91, 72,   110,             //
                                                     0x60, 0x80, 67, 0,    0x00, 0x81, 72,   0})
                                              + smftest::endOfTrack())}));
        buffer.open(QIODevice::ReadOnly);
        TSmfPlayer player;
        player.LoadFromStream(buffer);
        player.OpenPort();
        player.Play();
        ASSERT_TRUE(TestEnv::removeFile(copy));
        QElapsedTimer waited;
        waited.start();
        while (player.ThreadRunning() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(player.ThreadRunning());
    }
    MidiMapper::SetSettings(nullptr);
    EXPECT_GT(wavPeak(wav), 1000) << "the instruments the song selected were not heard";
}
