#include "common/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

// The test folders' own rules: a test removes only what lies inside its case's folder, and
// a test program run whole, from any folder, leaves that folder alone.

namespace {

// Sets the working folder to dir for its lifetime.
class InFolder {
public:
    explicit InFolder(const QString& dir) : previous_(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~InFolder() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

TEST(TestFoldersTest, CleanupRefusesEverythingOutsideTheTestsOwnFolder)
{
    // Something of ours just outside the folder, and a link to it from inside.
    QTemporaryDir outside(QFileInfo(TestEnv::rootDir()).absolutePath() + QStringLiteral("/outside-XXXXXX"));
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(QDir(outside.path()).mkpath(QStringLiteral("sub")));
    const QString link = TestEnv::rootDir() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(outside.path(), link));

    // A working folder with something in it, which a relative path would reach.
    const QString work = TestEnv::makeDir(QStringLiteral("work"));
    ASSERT_TRUE(QDir(work).mkpath(QStringLiteral("sub")));
    InFolder in(work);

    const QString refused[] = {
        QString(),
        QStringLiteral("sub"),
        QStringLiteral("./sub"),
        TestEnv::rootDir(),
        TestEnv::rootDir() + QStringLiteral("/"),
        TestEnv::rootDir() + QStringLiteral("/../") + QFileInfo(outside.path()).fileName(),
        outside.path(),
        link + QStringLiteral("/sub"),
    };
    for (const QString& path : refused) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(TestEnv::removeTree(path)), "refused to remove");
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(TestEnv::removeFile(path)), "refused to remove");
    }
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/sub")));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/sub")));
    EXPECT_TRUE(QFileInfo::exists(TestEnv::rootDir()));

    // Inside, a link is removed and not followed; a folder goes with what it holds.
    EXPECT_TRUE(TestEnv::removeFile(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/sub")));
    EXPECT_FALSE(TestEnv::removeFile(work)) << "a folder is not a file";
    EXPECT_TRUE(TestEnv::removeTree(work));
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_TRUE(TestEnv::removeTree(work)) << "what is gone is gone";
}

// One case used to leave the runtime folder replaced by a link, and the next one cleaned up
// the folder of an empty path: the folder the program was started in.
TEST(TestFoldersTest, ProgramRunWholeLeavesTheFolderItWasStartedInAlone)
{
    const QString start = TestEnv::makeDir(QStringLiteral("start"));
    QFile sentinel(start + QStringLiteral("/sentinel"));
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.close();

    QProcess program;
    program.setWorkingDirectory(start);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=NamedObjectsTest.FolderReplacedByALinkIsRefusedAndEveryObjectFails:"
                                  "NamedObjectsTest.ForeignEntriesUnderOurNamesAreNeitherWaitedForNorFollowed")});
    ASSERT_TRUE(program.waitForFinished(120000));
    const QString output = QString::fromUtf8(program.readAll());
    EXPECT_EQ(program.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << qPrintable(output);
    EXPECT_TRUE(sentinel.exists());
}

}  // namespace
