// smfplay as a separate process, on the capture device.

#include "smf_fixture.h"

#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace smftest;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString errors;
};

ToolRun smfplay(const QStringList& args)
{
    QProcess p;
    p.start(TestEnv::programPath(QStringLiteral("smfplay")), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

QString writeFile(const QString& name, const QByteArray& data, const QString& dir = TestEnv::tempDir())
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
}

// The messages of a capture file, without their times, as hex text.
QStringList captured(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0)
            out << QString::fromLatin1(line.mid(space + 1));
    }
    return out;
}

// Two tracks at 250 BPM: notes on channel 0 in track 0 and channel 1 in track 1, partly at
// the same ticks.
QByteArray twoTrackSong()
{
    return file(
        96,
        {track(tempoEvent(0, 240000)
               + bytes({0x00, 0xC0, 0x10, 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x3E, 0x40, 0x30,
                        0x80, 0x3E, 0x00})
               + endOfTrack()),
         track(bytes({0x00, 0x91, 0x40, 0x40, 0x30, 0x81, 0x40, 0x00, 0x18, 0x91, 0x41, 0x40, 0x18, 0x81, 0x41, 0x00})
               + endOfTrack())});
}

// What the device receives from the song below: its messages, then at the natural end the
// notes released (sustain off, all notes off), MIDI Stop answering the Start and, once they
// have rung out, silence (sustain off, all sound off, all notes off).
QStringList expectedMessages()
{
    QStringList messages = {"FA",       "C0 10",    "90 3C 40", "91 40 40", "80 3C 00",
                            "90 3E 40", "81 40 00", "91 41 40", "80 3E 00", "81 41 00"};
    const auto onEveryChannel = [&messages](const QStringList& controllers) {
        for (int channel = 0; channel < 16; ++channel) {
            for (const QString& controller : controllers)
                messages << QStringLiteral("B%1 %2 00").arg(channel, 0, 16).toUpper().arg(controller);
        }
    };
    onEveryChannel({"40", "7B"});
    messages << "FC";
    onEveryChannel({"40", "78", "7B"});
    return messages;
}

const QStringList Expected = expectedMessages();

QStringList withoutClock(QStringList messages)
{
    messages.removeAll(QStringLiteral("F8"));
    return messages;
}

}  // namespace

TEST(SmfPlayTool, PlaysAMidiFileOrZipMemberInOrder)
{
    const QString mid = writeFile(QStringLiteral("song.mid"), twoTrackSong());
    // The archive holds another file first and the song inside a folder, with an
    // upper-case extension.
    const QString staging = TestEnv::makeDir(QStringLiteral("staging"));
    QDir(staging).mkpath(QStringLiteral("music"));
    QFile::copy(mid, staging + QStringLiteral("/music/Song.MID"));
    writeFile(QStringLiteral("readme.txt"), "read me", staging);
    const QString zip = TestEnv::tempDir() + QStringLiteral("/song.zip");
    QProcess zipper;
    zipper.setWorkingDirectory(staging);
    zipper.start(QStringLiteral("zip"),
                 {QStringLiteral("-q"), zip, QStringLiteral("readme.txt"), QStringLiteral("music/Song.MID")});
    ASSERT_TRUE(zipper.waitForFinished(30000));
    ASSERT_EQ(zipper.exitCode(), 0);

    for (const QString& input : {mid, zip}) {
        SCOPED_TRACE(input.toStdString());
        const QString capture = TestEnv::tempDir() + QStringLiteral("/capture-") + QFileInfo(input).suffix();
        const ToolRun run = smfplay({QStringLiteral("--device"), QStringLiteral("capture:") + capture, input});
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_EQ(withoutClock(captured(capture)), Expected);
    }
}

// Without --device, smfplay opens the MIDI mapper's device from the settings store, as the
// player does; lumo-reg is how a user sets it.
TEST(SmfPlayTool, UsesTheStoredMapperDeviceWithoutDeviceOption)
{
    const QString mid = writeFile(QStringLiteral("song.mid"), twoTrackSong());
    const QString capture = TestEnv::tempDir() + QStringLiteral("/capture-stored");
    QProcess reg;
    reg.start(TestEnv::programPath(QStringLiteral("lumo-reg")),
              {QStringLiteral("add"), QStringLiteral("HKCU\\System\\MIDI Mapper"), QStringLiteral("/v"),
               QStringLiteral("Device"), QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"),
               QStringLiteral("capture:") + capture, QStringLiteral("/f")});
    ASSERT_TRUE(reg.waitForFinished(30000));
    ASSERT_EQ(reg.exitCode(), 0) << reg.readAllStandardError().toStdString();

    const ToolRun run = smfplay({mid});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(withoutClock(captured(capture)), Expected);
}

TEST(SmfPlayTool, FailuresEndWithAMessage)
{
    const QString song = writeFile(QStringLiteral("song.mid"), twoTrackSong());
    const QString riff =
        writeFile(QStringLiteral("riff.mid"), QByteArray("RIFF") + be32(30) + "RMIDdata" + be32(18) + header(0, 1, 96));
    const QString noMid =
        writeFile(QStringLiteral("empty.zip"), QByteArray::fromHex("504b0506000000000000000000000000000000000000"));
    const QString capture = QStringLiteral("capture:") + TestEnv::tempDir() + QStringLiteral("/capture.txt");
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString message;  // part of the error output
    } cases[] = {
        {"not a MIDI file", {"--device", capture, riff}, 1, "MIDIファイルではありません。"},
        {"missing file", {"--device", capture, TestEnv::tempDir() + "/none.mid"}, 1, "none.mid"},
        {"archive without a MIDI member", {"--device", capture, noMid}, 1, "*.mid"},
        {"device that does not open", {"--device", "capture:", song}, 1, "MIDIポートが開けません。"},
        {"device that cannot write", {"--device", "capture:/dev/full", song}, 1, "could not be written"},
        {"no file", {"--device", capture}, 2, "Usage"},
        {"unknown option", {"--tempo", "2", song}, 2, "Usage"},
        {"bad limit", {"--limit", "soon", song}, 2, "Usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = smfplay(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.errors.contains(c.message)) << run.errors.toStdString();
    }
}
