#include "platform/TempFile.h"

#include "common/TestEnv.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The file has no name from the moment create returns: a process killed at any point
// after that leaves nothing in the folder. Its descriptor's path reaches its contents.
TEST(TempFile, HasNoNameAndIsReachedThroughItsDescriptor)
{
    TTempFile temp;
    ASSERT_TRUE(temp.create(TTempFile::directory(), QStringLiteral("Win")));
    EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(' '));
    EXPECT_FALSE(temp.create(TTempFile::directory(), QStringLiteral("Win")));  // one file per object

    ASSERT_TRUE(temp.write("archive", 7));
    ASSERT_TRUE(temp.flush());
    const QString path = temp.path();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(reader.readAll(), "archive");

    EXPECT_TRUE(temp.truncate());
    EXPECT_EQ(QFile(path).size(), 0);
    temp.close();
    EXPECT_TRUE(temp.path().isEmpty());
    EXPECT_FALSE(temp.write("x", 1));
}

TEST(TempFile, MissingFolderIsAFailure)
{
    TTempFile temp;
    EXPECT_FALSE(temp.create(TestEnv::tempDir() + QStringLiteral("/missing"), QStringLiteral("Win")));
    EXPECT_FALSE(temp.create(QString(), QStringLiteral("Win")));
    EXPECT_FALSE(temp.isOpen());
}

}  // namespace
