/*
 * Tests the MidiDevice ports and the mapper that picks a device from its settings. Capture ports
 * write one line per message, a time stamp followed by the hex bytes. The fixture reads these
 * lines back to compare them. Settings are swapped in per test through MidiMapper::SetSettings and
 * reset in TearDown. The synthesizer tests render through a file audio driver and measure the
 * resulting WAV file's peak.
 */
#include "platform/MidiDevice.h"
#include "platform/MidiMapper.h"

#include "common/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace MidiDevice;

// Receives the done notices a port posts for long messages, counting them and recording whether
// the latest one arrived on the application's main thread.
class DoneCounter : public QObject {
public:
    bool event(QEvent* e) override
    {
        // Any other event goes to QObject's own handling, so the object still behaves as a normal
        // QObject.
        if (e->type() != DoneEvent::eventType())
            return QObject::event(e);
        ++notices;
        onMainThread = QThread::currentThread() == qApp->thread();
        return true;
    }
    int notices = 0;
    bool onMainThread = false;
};

// Replaces the mapper's settings with an in-memory set built from the given key and value pairs.
void useSettings(std::initializer_list<std::pair<const QString, QString>> values)
{
    MidiMapper::SetSettings(std::make_shared<MidiMapper::MemorySettings>(values));
}

class MidiDeviceTest : public testing::Test {
protected:
    // Resetting to nullptr keeps one test's settings from reaching the next; the default device
    // check at the start of MapperOpensTheDeviceNamedInItsSettings depends on it.
    void TearDown() override { MidiMapper::SetSettings(nullptr); }

    QString capturePath = TestEnv::tempDir() + QStringLiteral("/capture.txt");

    // Lines of the capture file split into time stamp and bytes.
    QList<std::pair<qint64, QString>> captured() const
    {
        QFile file(capturePath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<std::pair<qint64, QString>> lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            // The first space splits the time stamp from the bytes, so "1234 90 3C 7F" becomes
            // {1234, "90 3C 7F"}.
            const int space = line.indexOf(' ');
            lines.append({line.left(space).toLongLong(), QString::fromLatin1(line.mid(space + 1))});
        }
        return lines;
    }
    QStringList capturedBytes() const
    {
        QStringList bytes;
        for (const auto& line : captured())
            bytes << line.second;
        return bytes;
    }
};

}  // namespace

TEST_F(MidiDeviceTest, EveryCodeHasItsTextAndOthersHaveNone)
{
    // Every named code must give a non-empty text that no other code shares.
    const Result codes[] = {NoError,    Error,         BadDeviceId,      Allocated,   InvalidHandle,
                            NoMemory,   NotSupported,  InvalidParameter, Unprepared,  StillPlaying,
                            NotReady,   NoSoundFont,   SynthFailed,      AudioFailed, NoSequencer,
                            NoSuchPort, CaptureFailed, UnknownDevice};
    QStringList texts;
    for (Result code : codes) {
        QString text;
        EXPECT_TRUE(ErrorText(code, text)) << code;
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_FALSE(texts.contains(text)) << code;
        texts << text;
    }
    // Numbers outside the named codes, up to the largest uint32, give false and leave the text as
    // it was.
    for (uint32_t code : {3u, 9u, 66u, 511u, 600u, 0xFFFFFFFFu}) {
        QString text = QStringLiteral("untouched");
        EXPECT_FALSE(ErrorText(code, text)) << code;
        EXPECT_EQ(text, QStringLiteral("untouched"));
    }
}

TEST_F(MidiDeviceTest, CaptureWritesEachMessageWithItsOwnLength)
{
    struct Row {
        uint32_t packed;
        uint32_t result;
        const char* bytes;  // nullptr: nothing written
    };
    // The packed value's low byte is sent first. A data byte (below 0x80) with no status yet is
    // refused. Note on takes two data bytes, so the top byte of 0x12644590 is dropped. A lone 40
    // 3C reuses status 90, and the capture writes the status out in full. C5 and D1 take one data
    // byte each. Real-time F8 leaves running status E0 in place, while system common F3 clears it,
    // so the next data byte is refused. F0 must go as a long message.
    const Row rows[] = {
        {0x00003C40, InvalidParameter, nullptr},  // running status before any status
        {0x12644590, NoError, "90 45 64"},        // the top byte is not part of the message
        {0x00003C40, NoError, "90 40 3C"},        // running status continues note on
        {0x00000113C5, NoError, "C5 13"},
        {0x00000044D1, NoError, "D1 44"},
        {0x007F7FE0, NoError, "E0 7F 7F"},
        {0x000000F8, NoError, "F8"},  // real-time keeps the running status (E0)
        {0x00000140, NoError, "E0 40 01"},
        {0x000005F3, NoError, "F3 05"},  // system common ends it
        {0x00000140, InvalidParameter, nullptr},
        {0x000000F0, InvalidParameter, nullptr},  // system exclusive needs a long message
        {0x000000FF, NoError, "FF"},
    };
    std::unique_ptr<Port> port;
    ASSERT_EQ(OpenSpec(port, QStringLiteral("capture:") + capturePath, nullptr), NoError);
    QStringList expected;
    for (const Row& row : rows) {
        // std::hex makes a failure print the packed value as hex.
        EXPECT_EQ(port->ShortMessage(row.packed), row.result) << std::hex << row.packed;
        if (row.bytes)
            expected << QString::fromLatin1(row.bytes);
    }
    EXPECT_EQ(capturedBytes(), expected);

    // Time stamps must never go backwards from one line to the next.
    qint64 previous = 0;
    for (const auto& line : captured()) {
        EXPECT_GE(line.first, previous);
        previous = line.first;
    }
}

TEST_F(MidiDeviceTest, LongMessageNeedsAPreparedBufferAndPostsItsDoneNotice)
{
    DoneCounter callback;
    std::unique_ptr<Port> port;
    ASSERT_EQ(OpenSpec(port, QStringLiteral("capture:") + capturePath, &callback), NoError);

    LongBuffer buffer;
    buffer.data = QByteArray::fromHex("F07E7F0901F7");
    // An unprepared buffer is refused with Unprepared and writes nothing to the capture.
    EXPECT_EQ(port->LongMessage(buffer), Unprepared);
    EXPECT_TRUE(capturedBytes().isEmpty());

    EXPECT_EQ(port->PrepareLong(buffer), NoError);
    // Sent from another thread, as the playback thread does: the notice still arrives on
    // the main thread.
    std::thread sender([&] { EXPECT_EQ(port->LongMessage(buffer), NoError); });
    sender.join();
    // After join, done is already set by LongMessage itself; only the notice to the callback
    // object is deferred.
    EXPECT_TRUE(buffer.done);
    EXPECT_EQ(callback.notices, 0);  // posted, not yet delivered
    // The posted notice reaches DoneCounter only when the event loop runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(callback.notices, 1);
    EXPECT_TRUE(callback.onMainThread);
    // The buffer is unprepared here and prepared again for the quiet port below.
    EXPECT_EQ(port->UnprepareLong(buffer), NoError);
    EXPECT_EQ(capturedBytes(), QStringList{"F0 7E 7F 09 01 F7"});

    // A device opened without a callback object sends without notices.
    std::unique_ptr<Port> quiet;
    ASSERT_EQ(OpenSpec(quiet, QStringLiteral("capture:") + capturePath, nullptr), NoError);
    EXPECT_EQ(quiet->PrepareLong(buffer), NoError);
    EXPECT_EQ(quiet->LongMessage(buffer), NoError);
    QCoreApplication::processEvents();
    // The count stays 1: the quiet port, opened with nullptr, posted nothing.
    EXPECT_EQ(callback.notices, 1);
}

TEST_F(MidiDeviceTest, MapperOpensTheDeviceNamedInItsSettings)
{
    // With no settings object, as TearDown leaves it, the mapper's device spec is "synth".
    EXPECT_EQ(MidiMapper::DeviceSpec(), QStringLiteral("synth"));

    useSettings({{QStringLiteral("Device"), QStringLiteral("capture:") + capturePath}});
    std::unique_ptr<Port> port;
    ASSERT_EQ(Open(port, Mapper, nullptr), NoError);
    // 0x7F3C90 is written low byte first: "90 3C 7F".
    EXPECT_EQ(port->ShortMessage(0x7F3C90), NoError);
    EXPECT_EQ(capturedBytes(), QStringList{"90 3C 7F"});

    struct Row {
        QString device;
        uint32_t result;
    };
    // An unknown scheme or a synth spec with extra text gives UnknownDevice. An empty capture path
    // or a folder cannot be opened for capture and gives CaptureFailed.
    const Row rows[] = {
        {QStringLiteral("speaker"), UnknownDevice},
        {QStringLiteral("synth:extra"), UnknownDevice},
        {QStringLiteral("capture:"), CaptureFailed},
        {QStringLiteral("capture:") + TestEnv::tempDir(), CaptureFailed},  // a folder
    };
    for (const Row& row : rows) {
        useSettings({{QStringLiteral("Device"), row.device}});
        std::unique_ptr<Port> failed;
        EXPECT_EQ(Open(failed, Mapper, nullptr), row.result) << qPrintable(row.device);
        // A failed open must leave the port pointer empty.
        EXPECT_FALSE(failed);
    }

    std::unique_ptr<Port> numbered;
    // DeviceCount() is one past the last valid number, and -2 is also out of range.
    EXPECT_EQ(Open(numbered, DeviceCount(), nullptr), BadDeviceId);
    EXPECT_EQ(Open(numbered, -2, nullptr), BadDeviceId);
    EXPECT_EQ(DeviceName(0), QStringLiteral("synth"));
}

TEST_F(MidiDeviceTest, AlsaPortWithoutASequencerFailsWithAClearText)
{
    std::unique_ptr<Port> port;
    const uint32_t result = OpenSpec(port, QStringLiteral("alsa:no-such-client:0"), nullptr);
    // Either code is accepted, since the machine may lack a sequencer altogether or just the named
    // client.
    EXPECT_TRUE(result == NoSequencer || result == NoSuchPort) << result;
    EXPECT_FALSE(port);
}

namespace {

// The largest sample magnitude of a 16-bit WAV file; -1 when the file is not one.
int wavPeak(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wav = file.readAll();
    // A RIFF file opens with a 12-byte header: "RIFF", a size, then "WAVE"; shorter or different
    // data is not WAV.
    if (wav.size() < 12 || wav.left(4) != "RIFF" || wav.mid(8, 4) != "WAVE")
        return -1;
    qsizetype pos = 12;
    int bits = 0;
    QByteArray samples;
    // Each chunk has an 8-byte header, a 4-byte id followed by a little-endian size, then its
    // body.
    while (pos + 8 <= wav.size()) {
        const QByteArray id = wav.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + pos + 4);
        // Bits per sample lies at offset 14 of the fmt body, after format, channels, sample rate,
        // byte rate and block align.
        if (id == "fmt " && pos + 8 + 16 <= wav.size())
            bits = qFromLittleEndian<quint16>(wav.constData() + pos + 8 + 14);
        if (id == "data")
            samples = wav.mid(pos + 8, size);
        // Chunk bodies of odd size are followed by one pad byte, so the next chunk starts at an
        // even offset.
        pos += 8 + qsizetype(size) + (size & 1);
    }
    if (bits != 16 || samples.isEmpty())
        return -1;
    int peak = 0;
    // Samples are read as little-endian 16-bit pairs whatever the channel count; an odd trailing
    // byte is skipped.
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(samples.constData() + i))));
    return peak;
}

}  // namespace

// The synthesizer renders a short phrase through the file audio driver; the WAV file must
// hold sound, not silence. The second run reopens the synthesizer, as the next playback
// does, with its SoundFont already loaded and a new audio file.
TEST_F(MidiDeviceTest, SynthThroughTheMapperRendersNotesIntoAWavFile)
{
    WarmUpSynth();
    for (const char* name : {"first.wav", "second.wav"}) {
        const QString wavPath = TestEnv::tempDir() + QLatin1Char('/') + QLatin1String(name);
        // The file audio driver writes what the synthesizer renders to wavPath, a new file on each
        // pass.
        useSettings({{QStringLiteral("AudioDriver"), QStringLiteral("file")}, {QStringLiteral("AudioFile"), wavPath}});
        {
            // The port lives only in this block, so it is closed before the WAV file is measured.
            std::unique_ptr<Port> port;
            const uint32_t result = Open(port, Mapper, nullptr);
            QString text;
            ErrorText(result, text);
            ASSERT_EQ(result, NoError) << qPrintable(text);
            // Program change 0 on channel 0, sent before any note.
            port->ShortMessage(0x0000C0);  // piano
            for (uint32_t note : {60u, 64u, 67u}) {
                // Note on with velocity 0x70; for note 60 the packed value is 0x703C90, written as
                // "90 3C 70".
                port->ShortMessage(0x700090 | note << 8);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                // Note off with zero velocity, after each note has sounded for 150 ms.
                port->ShortMessage(0x000080 | note << 8);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(port->Reset(), NoError);
        }
        // A peak above 1000 tells rendered notes from silence or near-silence.
        EXPECT_GT(wavPeak(wavPath), 1000) << name;
    }
}

TEST_F(MidiDeviceTest, SynthWithoutItsSoundFontOrAudioFailsToOpen)
{
    struct Row {
        QString soundFont;
        QString audioDriver;
        uint32_t result;
    };
    const Row rows[] = {
        {TestEnv::tempDir() + QStringLiteral("/missing.sf2"), QStringLiteral("file"), NoSoundFont},
        {QString(), QStringLiteral("no-such-driver"), AudioFailed},
    };
    // The synthesizer loaded with another SoundFont for an earlier open does not stand in
    // for the one the settings name now.
    {
        // The first open uses no SoundFont setting and must succeed, so the rows below test a
        // synthesizer already loaded once.
        useSettings({{QStringLiteral("AudioDriver"), QStringLiteral("file")},
                     {QStringLiteral("AudioFile"), TestEnv::tempDir() + QStringLiteral("/earlier.wav")}});
        std::unique_ptr<Port> port;
        ASSERT_EQ(Open(port, 0, nullptr), NoError) << "the system's General MIDI SoundFont";
    }
    for (const Row& row : rows) {
        useSettings({{QStringLiteral("SoundFont"), row.soundFont},
                     {QStringLiteral("AudioDriver"), row.audioDriver},
                     {QStringLiteral("AudioFile"), TestEnv::tempDir() + QStringLiteral("/out.wav")}});
        std::unique_ptr<Port> port;
        EXPECT_EQ(Open(port, 0, nullptr), row.result) << qPrintable(row.audioDriver);
        // A failed open must leave no port behind.
        EXPECT_FALSE(port);
    }
}
