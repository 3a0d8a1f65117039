/*
 * Runs the smfplay program on ZIP archives. An archive with a MIDI member is played into a capture
 * file, which is then searched for the expected note messages. An archive without such a member
 * must end with exit code 1 and an error text.
 */
#include "common/zip_fixture.h"

#include "common/TestEnv.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    QString err;
};

// Waits up to 60 seconds. If the program hangs or does not exit normally, exitCode stays -1 and
// err stays empty, so the expectations fail.
ToolRun smfplay(const QStringList& arguments)
{
    QProcess process;
    process.start(TestEnv::programPath(QStringLiteral("smfplay")), arguments);
    ToolRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(SmfplayZip, PlaysTheMidiMemberOfAnArchive)
{
    const QString dir = TestEnv::makeDir(QStringLiteral("play dir"));
    // The folder and file names hold spaces and an upper-case extension, and the MIDI member sits
    // in a subfolder behind a non-MIDI member.
    const QString zip = ZipFixture::make(QDir(dir).filePath(QStringLiteral("an audition.ZIP")),
                                         {{"notes.txt", "x"}, {"midi/Song.Mid", ZipFixture::smallSong()}});
    const QString capture = QDir(dir).filePath(QStringLiteral("capture.txt"));
    const ToolRun run = smfplay({QStringLiteral("--device"), QStringLiteral("capture:") + capture, zip});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray played = ZipFixture::readFile(capture);
    EXPECT_TRUE(played.contains(" 90 3C 64\n")) << played.constData();
    EXPECT_TRUE(played.contains(" 80 3C 40\n")) << played.constData();
    // Playing from an archive must leave nothing behind in the temporary folder.
    EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty());
}

TEST(SmfplayZip, ArchiveWithoutMidiMemberFails)
{
    const QString zip = ZipFixture::make(QDir(TestEnv::makeDir(QStringLiteral("z"))).filePath(QStringLiteral("a.zip")),
                                         {{"song.midi", ZipFixture::smallSong()}});
    const ToolRun run = smfplay({QStringLiteral("--device"), QStringLiteral("capture:/dev/null"), zip});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.err.isEmpty());
}

}  // namespace
