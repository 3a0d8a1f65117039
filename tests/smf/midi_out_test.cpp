#include "smf/midi_out.h"

#include "common/TestEnv.h"
#include "platform/MidiDevice.h"
#include "platform/MidiMapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Stands in for the main window: forwards the device's done notice to the port.
class DoneForwarder : public QObject {
public:
    explicit DoneForwarder(TMidiOut* out) : out_(out) {}
    bool event(QEvent* e) override
    {
        if (e->type() != MidiDevice::DoneEvent::eventType())
            return QObject::event(e);
        ++notices;
        if (out_)
            out_->LongMessageDone();
        return true;
    }
    std::atomic<int> notices{0};

private:
    TMidiOut* out_;
};

void useDevice(const QString& spec)
{
    MidiMapper::SetSettings(
        std::make_shared<MidiMapper::MemorySettings>(MidiMapper::MemorySettings{{QStringLiteral("Device"), spec}}));
}

// The bytes of every line of a capture file, without the time stamps.
QStringList captured(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        lines << QString::fromLatin1(line.mid(line.indexOf(' ') + 1));
    }
    return lines;
}

class MidiOutTest : public testing::Test {
protected:
    void SetUp() override
    {
        capturePath = TestEnv::tempDir() + QStringLiteral("/capture.txt");
        useDevice(QStringLiteral("capture:") + capturePath);
    }
    void TearDown() override { MidiMapper::SetSettings(nullptr); }

    QStringList sent() const { return captured(capturePath); }

    QString capturePath;
    TMidiOut out;
};

}  // namespace

TEST_F(MidiOutTest, SendDataPacksTheBytesAndMirrorsTheNote)
{
    ASSERT_TRUE(out.OpenDefault(-1));
    EXPECT_TRUE(out.Opened);
    EXPECT_TRUE(out.SendData(0x90, 60, 100));
    EXPECT_EQ(out.NoteMirror(0, 0, 60), 100);
    EXPECT_TRUE(out.SendData(0x80, 60, 0));
    EXPECT_EQ(out.NoteMirror(0, 0, 60), 0);
    EXPECT_EQ(sent(), QStringList({"90 3C 64", "80 3C 00"}));
}

TEST_F(MidiOutTest, MirrorsFollowTheStatusOfEachMessage)
{
    struct Row {
        const char* name;
        std::vector<uint32_t> messages;
        std::function<int(const TMidiOut&)> read;
        int expected;
    };
    const Row rows[] = {
        {"note on", {0x644593}, [](const TMidiOut& o) { return o.NoteMirror(0, 3, 0x45); }, 100},
        {"note on with velocity 0",
         {0x644593, 0x004593},
         [](const TMidiOut& o) { return o.NoteMirror(0, 3, 0x45); },
         0},
        {"note off", {0x644593, 0x404583}, [](const TMidiOut& o) { return o.NoteMirror(0, 3, 0x45); }, 0},
        {"controller", {0x5A07B2}, [](const TMidiOut& o) { return o.ControllerMirror(0, 2, 7); }, 90},
        {"pitch bend centre", {0x4000E3}, [](const TMidiOut& o) { return o.BendMirror(0, 3); }, 8192},
        {"pitch bend extremes", {0x7F7FE3}, [](const TMidiOut& o) { return o.BendMirror(0, 3); }, 16383},
        {"program", {0x0013C5}, [](const TMidiOut& o) { return o.ProgramMirror(0, 5); }, 0x13},
        {"key pressure leaves the notes alone",
         {0x644593, 0x1045A3},
         [](const TMidiOut& o) { return o.NoteMirror(0, 3, 0x45); },
         100},
    };
    ASSERT_TRUE(out.Open(-1, 0));
    for (const Row& row : rows) {
        out.ResetMirror();
        for (uint32_t message : row.messages)
            EXPECT_TRUE(out.ShortMessage(message, 0)) << row.name;
        EXPECT_EQ(row.read(out), row.expected) << row.name;
    }
}

TEST_F(MidiOutTest, MirrorsStartAtZeroAndResetMirrorSetsTheRestValues)
{
    EXPECT_EQ(out.ControllerMirror(2, 0, 7), 0);
    EXPECT_EQ(out.BendMirror(2, 0), 0);

    out.ResetMirror();
    for (int port : {0, 5}) {
        for (int channel : {0, 15}) {
            for (int controller = 0; controller < 128; ++controller) {
                const int expected = controller == 7 ? 100 : controller == 10 ? 64 : controller == 11 ? 127 : 0;
                ASSERT_EQ(out.ControllerMirror(port, channel, controller), expected) << controller;
            }
            EXPECT_EQ(out.BendMirror(port, channel), 8192);
            EXPECT_EQ(out.ProgramMirror(port, channel), 0);
            EXPECT_EQ(out.NoteMirror(port, channel, 60), 0);
        }
    }
    EXPECT_TRUE(sent().isEmpty());
}

// Sustain off comes before the notes off: notes that the pedal holds would outlast them.
TEST_F(MidiOutTest, SilencingReachesEveryChannelOfTheOpenPortsAndResetsEveryMirror)
{
    struct Case {
        const char* name;
        void (TMidiOut::*silence)();
        QStringList controllers;  // sent on each channel in turn, each with value 0
    } cases[] = {
        {"all notes off", &TMidiOut::AllNotesOff, {"7B"}},
        {"release all notes", &TMidiOut::ReleaseAllNotes, {"40", "7B"}},
        {"all sound off", &TMidiOut::AllSoundOff, {"40", "78", "7B"}},
    };
    ASSERT_TRUE(out.Open(-1, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = sent().size();
        out.SendData(0x90, 60, 100);
        out.SendDataTo(0xE2, 0, 0, 0);
        (out.*c.silence)();

        QStringList expected{"90 3C 64", "E2 00 00"};
        for (int channel = 0; channel < 16; ++channel) {
            for (const QString& controller : c.controllers)
                expected << QStringLiteral("B%1 %2 00").arg(channel, 0, 16).toUpper().arg(controller);
        }
        EXPECT_EQ(sent().mid(before), expected);
        EXPECT_EQ(out.NoteMirror(0, 0, 60), 0);
        EXPECT_EQ(out.BendMirror(0, 2), 8192);
        EXPECT_EQ(out.ControllerMirror(0, 3, 64), 0);
        EXPECT_EQ(out.ControllerMirror(5, 9, 7), 100);  // a port that was never open
    }
}

TEST_F(MidiOutTest, TraceLinesArePutInFrontOfTheOlderOnes)
{
    ASSERT_TRUE(out.Open(-1, 0));
    out.SendDataTo(0x90, 60, 1, 0);  // before the trace is on: not recorded
    out.Trace = true;
    out.SendDataTo(0xB1, 7, 100, 0);
    out.SendDataTo(0x9F, 127, 0, 0);
    EXPECT_EQ(out.TraceText(), QStringLiteral("(Port0)$9F,127,  0\r\n(Port0)$B1,  7,100\r\n"));
}

TEST_F(MidiOutTest, MutedChannelIsMirroredAndReportedSentButNotSent)
{
    ASSERT_TRUE(out.Open(-1, 0));
    out.SetMute(0, 1, true);
    EXPECT_TRUE(out.SendData(0x91, 60, 100));
    EXPECT_EQ(out.NoteMirror(0, 1, 60), 100);
    EXPECT_TRUE(out.SendData(0x90, 60, 100));
    EXPECT_EQ(sent(), QStringList{"90 3C 64"});
}

TEST_F(MidiOutTest, ClosedPortsAndIndexesOutsideTheRangeSendNothing)
{
    ASSERT_TRUE(out.Open(-1, 0));
    DoneForwarder forwarder(&out);
    out.CallBackWindowHandle = &forwarder;
    const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    for (int port : {1, 5, -1, 6, 100}) {
        EXPECT_FALSE(out.SendDataTo(0x90, 60, 100, port)) << port;
        EXPECT_FALSE(out.ShortMessage(0x644590, port)) << port;
        EXPECT_FALSE(out.AllNotesOffChannel(0, port)) << port;
        EXPECT_FALSE(out.LongMessage(sysex, sizeof sysex, port)) << port;
        EXPECT_EQ(out.NoteMirror(port, 0, 60), 0) << port;
    }
    out.DefaultPort = 3;
    EXPECT_FALSE(out.SendData(0x90, 60, 100));
    EXPECT_FALSE(out.ControlChange(0, 7, 100));
    EXPECT_TRUE(sent().isEmpty());

    EXPECT_TRUE(out.Close(0));
    EXPECT_FALSE(out.Opened);
    EXPECT_FALSE(out.SendDataTo(0x90, 60, 100, 0));
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(out.Close(0));  // closing twice is harmless
}

TEST_F(MidiOutTest, OpeningAnOpenPortLeavesTheDeviceAndOpenedAlone)
{
    ASSERT_TRUE(out.Open(-1, 0));
    // From now on the mapper's device cannot be opened: a failing open on port 1 clears
    // Opened, and reopening port 0 must neither call the device nor set Opened again.
    useDevice(QStringLiteral("capture:/nonexistent-folder/capture.txt"));
    EXPECT_FALSE(out.Open(-1, 1));
    EXPECT_FALSE(out.Opened);
    EXPECT_TRUE(out.Open(-1, 0));
    EXPECT_FALSE(out.Opened);
    EXPECT_TRUE(out.SendData(0x90, 1, 2));
    EXPECT_EQ(sent(), QStringList{"90 01 02"});
}

TEST_F(MidiOutTest, FailedOpenReportsTheDeviceText)
{
    struct Row {
        QString device;
        QString textContains;
    };
    const Row rows[] = {
        {QStringLiteral("capture:/nonexistent-folder/capture.txt"), QStringLiteral("capture file")},
        {QStringLiteral("no-such-device"), QStringLiteral("synth, alsa:CLIENT:PORT, capture:PATH")},
        {QStringLiteral("alsa:no-such-client:0"), QStringLiteral("ALSA sequencer")},
    };
    for (const Row& row : rows) {
        useDevice(row.device);
        EXPECT_FALSE(out.Open(-1, 1)) << qPrintable(row.device);
        EXPECT_FALSE(out.Opened);
        EXPECT_TRUE(out.LastError().contains(row.textContains)) << qPrintable(out.LastError());
        EXPECT_FALSE(out.SendDataTo(0x90, 60, 100, 1));
    }
    EXPECT_FALSE(out.Open(7, 0));
    EXPECT_EQ(out.LastError(), TMidiOut::ErrorText(MidiDevice::BadDeviceId));
}

TEST_F(MidiOutTest, ErrorTextOfACodeWithoutTextSaysSo)
{
    EXPECT_EQ(TMidiOut::ErrorText(12345), QStringLiteral("Specified error number is out of range"));
    EXPECT_NE(TMidiOut::ErrorText(MidiDevice::NoSequencer), QStringLiteral("Specified error number is out of range"));
}

TEST_F(MidiOutTest, LongMessageWithoutCallbackRaisesAndSendsNothing)
{
    ASSERT_TRUE(out.Open(-1, 0));
    const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    try {
        out.LongMessage(sysex, sizeof sysex, 0);
        FAIL() << "no exception";
    } catch (const EMidiOut& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("エクスクルーシブを送信するときは、\r\nCallBackWindowHandleを設定して"
                                                 "コールバック関数を定義する必要があります。"));
    }
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(MidiOutTest, LongMessageCompletesThroughTheDoneNotice)
{
    DoneForwarder forwarder(&out);
    out.CallBackWindowHandle = &forwarder;
    // The notice is an event of this thread, the sender: it keeps its events flowing.
    out.WaitPump = [] { QCoreApplication::processEvents(); };
    ASSERT_TRUE(out.Open(-1, 0));
    const uint8_t sysex[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    EXPECT_TRUE(out.LongMessage(sysex, sizeof sysex, 0));
    EXPECT_TRUE(out.LongDone);
    EXPECT_EQ(forwarder.notices.load(), 1);
    EXPECT_EQ(sent(), QStringList{"F0 41 10 42 12 40 00 7F 00 41 F7"});
}

TEST_F(MidiOutTest, LongMessageFromAnotherThreadCompletesWhenTheMainThreadHandlesTheNotice)
{
    DoneForwarder forwarder(&out);
    out.CallBackWindowHandle = &forwarder;
    ASSERT_TRUE(out.Open(-1, 0));
    std::atomic<bool> finished{false};
    std::atomic<bool> result{false};
    std::thread sender([&] {
        const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        result = out.LongMessage(sysex, sizeof sysex, 0);
        finished = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!finished && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    sender.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(forwarder.notices.load(), 1);
    EXPECT_EQ(sent(), QStringList{"F0 7E 7F 09 01 F7"});
}

// The main thread waits for the playback thread (a stop) while that thread sends a system-
// exclusive message whose done notice only the main thread could deliver: the bounded
// wait must let the sender go on instead of hanging both threads.
TEST_F(MidiOutTest, LostDoneNoticeDoesNotHangTheSender)
{
    DoneForwarder forwarder(&out);
    out.CallBackWindowHandle = &forwarder;
    ASSERT_TRUE(out.Open(-1, 0));
    std::atomic<bool> result{false};
    std::thread sender([&] {
        const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        result = out.LongMessage(sysex, sizeof sysex, 0);
    });
    sender.join();  // no events are processed meanwhile
    EXPECT_TRUE(result.load());
    EXPECT_FALSE(out.LongDone);
    EXPECT_EQ(sent(), QStringList{"F0 7E 7F 09 01 F7"});
}

// A stop on the main thread closes the port while the playback thread is sending: every
// message that was accepted is in the capture and none arrives after the close.
TEST_F(MidiOutTest, CloseWhileAnotherThreadSendsLosesNothingAccepted)
{
    ASSERT_TRUE(out.Open(-1, 0));
    std::atomic<int> accepted{0};
    std::atomic<bool> acceptedAfterReject{false};
    std::thread sender([&] {
        // Sends until a hundred messages have been refused after the close.
        int rejected = 0;
        for (int i = 0; rejected < 100; ++i) {
            if (out.SendData(0x90, i % 128, 1)) {
                ++accepted;
                if (rejected > 0)
                    acceptedAfterReject = true;
            } else {
                ++rejected;
            }
        }
    });
    while (accepted < 100)
        std::this_thread::yield();
    out.Close(0);
    sender.join();
    EXPECT_FALSE(acceptedAfterReject.load());
    EXPECT_EQ(sent().size(), accepted.load());
}

// A device that cannot take a message reports it; a closed port is no device error.
TEST_F(MidiOutTest, SendErrorKeepsTheFirstErrorOfADevice)
{
    useDevice(QStringLiteral("capture:/dev/full"));
    ASSERT_TRUE(out.Open(-1, 0));
    EXPECT_FALSE(out.SendDataTo(0x90, 60, 100, 1));  // closed port
    EXPECT_EQ(out.SendError(), QString());
    EXPECT_FALSE(out.SendDataTo(0x90, 60, 100, 0));
    EXPECT_EQ(out.SendError(), QStringLiteral("The MIDI capture file could not be written."));
}

// smfplay's main thread asks for the send error while the playback thread sends. The answer
// must not wait for a send in progress: at a real-time priority the sender would otherwise
// wait for the asker whenever the asker, at the normal priority on a busy machine, is
// preempted while it holds the port's lock (20-60 ms late notes in the busy benchmark).
TEST_F(MidiOutTest, SendErrorDoesNotWaitForASendInProgress)
{
    // A pipe that nobody reads: once it is full, the device's write blocks in the middle of
    // a send.
    const QByteArray fifo = QFile::encodeName(TestEnv::tempDir() + QStringLiteral("/pipe"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    useDevice(QStringLiteral("capture:") + QFile::decodeName(fifo));
    ASSERT_TRUE(out.Open(-1, 0));
    std::atomic<bool> stop{false}, done{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        while (!stop.load()) {
            out.SendData(0x90, 60, 100);
            ++sent;
        }
        done.store(true);
    });
    // The pipe holds some thousands of lines; the count stops growing once the sender waits.
    int before = -1;
    while (before != sent.load()) {
        before = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto answer = std::async(std::launch::async, [&] { return out.SendError(); });
    // Bounded only so that a lock taken by mistake ends the test instead of hanging it.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    stop.store(true);
    char buffer[4096];
    while (!done.load()) {
        if (::read(reader, buffer, sizeof buffer) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.join();
    EXPECT_EQ(answer.get(), QString());
    ::close(reader);
}
