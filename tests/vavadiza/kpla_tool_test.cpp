/*
 * Runs the kpla command-line program as a child process. make writes an audition file from
 * --title, --artist, --url and --limit, and show prints the four fields back. Errors go to
 * standard error with a non-zero exit code. kpla() waits up to 30 seconds and leaves exitCode at
 * -1 when the program does not finish or does not exit normally, so such a run fails every
 * exit-code check.
 */
#include "common/TestEnv.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

ToolRun kpla(const QStringList& arguments)
{
    QProcess process;
    process.start(TestEnv::programPath(u"kpla"_s), arguments);
    ToolRun run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(KplaTool, MakeThenShowGivesBackTheFourFields)
{
    const QString path = TestEnv::tempDir() + u"/曲.kpla"_s;
    const ToolRun made = kpla({u"make"_s, u"--title"_s, u"夜明けのうた ～Remix～"_s, u"--artist"_s, u"山田 花子"_s,
                               u"--url"_s, u"http://127.0.0.1:8080/get?id=7&x=%20"_s, u"--limit"_s, u"45"_s, path});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    const ToolRun shown = kpla({u"show"_s, path});
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    EXPECT_EQ(
        shown.out,
        u"title: 夜明けのうた ～Remix～\nartist: 山田 花子\nurl: http://127.0.0.1:8080/get?id=7&x=%20\nlimit: 45\n"_s);
    EXPECT_EQ(shown.err, QString());
}

TEST(KplaTool, ShowPrintsTheReadersMessageAndFails)
{
    const QString midi = TestEnv::tempDir() + u"/song.mid"_s;
    QFile file(midi);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A standard MIDI header shares the MThd signature, but the reader rejects it as not being an
    // audition file.
    file.write(QByteArray("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14));
    file.close();

    const ToolRun notAudition = kpla({u"show"_s, midi});
    EXPECT_EQ(notAudition.exitCode, 1);
    EXPECT_EQ(notAudition.err, u"指定されたファイルは試聴用ファイルではありません。\n"_s);
    EXPECT_EQ(notAudition.out, QString());

    const QString missing = TestEnv::tempDir() + u"/missing.kpla"_s;
    const ToolRun notThere = kpla({u"show"_s, missing});
    EXPECT_EQ(notThere.exitCode, 1);
    // Only the start of the message is fixed; the rest is the system's reason why the open failed.
    EXPECT_TRUE(notThere.err.startsWith(u"ファイル "_s + missing + u" は開けません。 "_s))
        << notThere.err.toStdString();
}

TEST(KplaTool, MakeRefusesWhatTheFileCannotHoldAndWritesNothing)
{
    const QString path = TestEnv::tempDir() + u"/x.kpla"_s;
    const ToolRun unencodable = kpla({u"make"_s, u"--title"_s, u"😀"_s, path});
    EXPECT_EQ(unencodable.exitCode, 1);
    EXPECT_TRUE(unencodable.err.contains(u"U+1F600"_s)) << unencodable.err.toStdString();

    // The limit must fit in a byte, so 256 is refused, and with exit code 2 rather than the 1 of
    // the unencodable title. Neither run leaves a file behind.
    const ToolRun badLimit = kpla({u"make"_s, u"--limit"_s, u"256"_s, path});
    EXPECT_EQ(badLimit.exitCode, 2);
    EXPECT_EQ(TestEnv::tempDirEntries(), QStringList());
}

}  // namespace
