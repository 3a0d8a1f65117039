/*
 * Tests extract, which takes an archive path in local 8-bit encoding and returns a buffer holding
 * the first member whose name ends in .mid, in any folder and any letter case, with the buffer
 * positioned at 0. Any failure raises an Exception whose message is empty. The later tests call
 * the archive library directly: open a handle, find a member and read its info record, extract to
 * memory through a command line, and close the handle. The fixture's TearDown requires the
 * temporary directory to be empty after each test, so extraction must leave no files behind
 * whether it succeeds or fails.
 */
#include "common/zip_fixture.h"

#include "common/TestEnv.h"
#include "net/Extract.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using ZipFixture::Member;

namespace {

class ExtractTest : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty()) << qPrintable(TestEnv::tempDirEntries().join(' '));
    }
    // Each test builds its archives inside its own folder.
    QString dir = TestEnv::makeDir(QStringLiteral("archives"));
};

struct GoodCase {
    const char* label;
    QString archiveName;
    QList<Member> members;
    // True stores members uncompressed; false deflates them.
    bool stored;
    QByteArray expected;
};

TEST_F(ExtractTest, TakesTheFirstMidMember)
{
    const QByteArray song = ZipFixture::songBytes(5000);
    const QByteArray other = ZipFixture::songBytes(3000, 7);
    const GoodCase cases[] = {
        {"deflated", "a.zip", {{"song.mid", song}}, false, song},
        {"stored", "a.zip", {{"song.mid", song}}, true, song},
        {"in a folder, name in capitals", "a.zip", {{"data/songs/Song.MID", song}}, false, song},
        {"first of two, after a non-matching member",
         "a.zip",
         {{"readme.txt", other}, {"first.mid", song}, {"second.mid", other}},
         false,
         song},
        {"empty member", "a.zip", {{"silence.mid", {}}}, false, {}},
        {"blanks in archive path and member name", "with blank/an archive.zip", {{"my song.mid", song}}, false, song},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = QDir(dir).filePath(c.archiveName);
        // Rows reuse the same archive name, so any file left by the previous row is removed first.
        ASSERT_TRUE(TestEnv::removeFile(path));
        ZipFixture::make(path, c.members, c.stored);
        std::unique_ptr<QBuffer> stream;
        ASSERT_NO_THROW(stream = extract(QFile::encodeName(path)));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->data(), c.expected);
        // The buffer comes back rewound, ready to read from the start.
        EXPECT_EQ(stream->pos(), 0);
    }
}

struct BadCase {
    const char* label;
    std::function<void(const QString& path)> build;
};

TEST_F(ExtractTest, FailsWithAnEmptyMessage)
{
    const QByteArray song = ZipFixture::songBytes(5000);
    // Builds a valid one-member archive, lets change edit its bytes in place, then writes the file
    // back.
    auto surgery = [song](bool stored, const std::function<void(QByteArray&)>& change) {
        return [song, stored, change](const QString& path) {
            ZipFixture::make(path, {{"song.mid", song}}, stored);
            QByteArray bytes = ZipFixture::readFile(path);
            change(bytes);
            ZipFixture::writeFile(path, bytes);
        };
    };
    const BadCase cases[] = {
        {"missing file", [](const QString&) {}},
        {"empty file", [](const QString& path) { ZipFixture::writeFile(path, {}); }},
        {"not an archive", [&](const QString& path) { ZipFixture::writeFile(path, "<html>not found</html>" + song); }},
        {"no mid member",
         [&](const QString& path) {
             // Neither "song.midi" nor a bare "mid" ends in ".mid".
             ZipFixture::make(path, {{"song.midi", song}, {"mid", song}});
         }},
        {"cut short file",
         [&](const QString& path) {
             ZipFixture::make(path, {{"song.mid", song}});
             // Keeps only the first 2000 bytes, cutting off the member's tail and the directory at
             // the end.
             ZipFixture::writeFile(path, ZipFixture::readFile(path).left(2000));
         }},
        {"damaged stored data (CRC)", surgery(true, [](QByteArray& zip) { ZipFixture::flipDataByte(zip, 100); })},
        {"damaged deflated data", surgery(false, [](QByteArray& zip) { ZipFixture::flipDataByte(zip, 10); })},
        {"truncated deflated member", surgery(false,
                                              [](QByteArray& zip) {
                                                  // Locates the central directory header. Bytes 20 and
                                                  // 21 of that header are the low half of the
                                                  // compressed size, so halving it leaves the deflated
                                                  // stream incomplete.
                                                  const qsizetype central = zip.indexOf("PK\x01\x02");
                                                  const quint32 compressed =
                                                      static_cast<unsigned char>(zip[central + 20])
                                                      | static_cast<unsigned char>(zip[central + 21]) << 8;
                                                  ZipFixture::setCompressedSize(zip, compressed / 2);
                                              })},
        {"announced size above the limit",
         surgery(false, [](QByteArray& zip) { ZipFixture::setUncompressedSize(zip, 0xFFFFFFF0u); })},
        {"announced size larger than its stored data",
         surgery(true, [](QByteArray& zip) { ZipFixture::setUncompressedSize(zip, 6000); })},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = QDir(dir).filePath(QStringLiteral("bad.zip"));
        ASSERT_TRUE(TestEnv::removeFile(path));
        c.build(path);
        try {
            extract(QFile::encodeName(path));
            ADD_FAILURE() << "extracted";
        } catch (const Exception& e) {
            // Every failure, whatever its cause, carries an empty message.
            EXPECT_TRUE(e.message().isEmpty());
        }
    }
}

// The library on its own: the record the caller reads, and counts that never look
// complete for damaged data.
TEST_F(ExtractTest, ArchiveLibraryRecordAndCounts)
{
    const QByteArray song = ZipFixture::songBytes(3000);
    const QString path = ZipFixture::make(QDir(dir).filePath(QStringLiteral("x y.zip")),
                                          {{"notes.txt", "x"}, {"Folder A/Tune One.Mid", song}}, true);
    const QByteArray encoded = QFile::encodeName(path);
    const Archive::Handle handle = Archive::openArchive(encoded.constData(), 0);
    ASSERT_NE(handle, 0u);

    unsigned char info[Archive::MemberInfoSize];
    // The 0xAA fill lets the checks below show that findFirst wrote the fields.
    std::memset(info, 0xAA, sizeof info);
    ASSERT_EQ(Archive::findFirst(handle, "*.mid", info), 0);
    // The first four bytes hold the member size in little-endian order.
    EXPECT_EQ(info[0] | info[1] << 8 | info[2] << 16 | info[3] << 24, 3000);
    EXPECT_STREQ(reinterpret_cast<const char*>(info + Archive::MemberInfoNameOffset), "Folder A/Tune One.Mid");
    EXPECT_NE(Archive::findFirst(handle, "*.wav", info), 0);

    QByteArray buffer(4000, '\0');
    std::uint32_t written = 12345;
    // The member name is given in lower case yet still matches the stored mixed-case name.
    const QByteArray commandLine = "-x --i -j " + encoded + " folder a/tune one.mid";
    EXPECT_EQ(Archive::extractToMemory(commandLine.constData(), buffer.data(), 3000, &written), 0);
    EXPECT_EQ(written, 3000u);
    EXPECT_EQ(buffer.left(3000), song);
    // Nothing is written past the 3000 bytes asked for.
    EXPECT_EQ(buffer.mid(3000), QByteArray(1000, '\0'));

    // A buffer smaller than the member is filled, never overrun, and the count is short.
    buffer.fill('\0');
    // With room for only 100 bytes the call fails, and the written count stays below the member
    // size.
    EXPECT_NE(Archive::extractToMemory(commandLine.constData(), buffer.data(), 100, &written), 0);
    EXPECT_LT(written, 3000u);
    EXPECT_EQ(buffer.mid(100), QByteArray(3900, '\0'));

    EXPECT_EQ(Archive::closeArchive(handle), 0);
    // A handle closes only once; after that, close and find both fail on it.
    EXPECT_NE(Archive::closeArchive(handle), 0);
    EXPECT_NE(Archive::findFirst(handle, "*.mid", info), 0);

    // Not open any more: the path is found among the blank-separated prefixes.
    buffer.fill('\0');
    // The archive path itself contains a blank, so the call must try prefixes of the command line
    // to separate it from the member name.
    EXPECT_EQ(Archive::extractToMemory(commandLine.constData(), buffer.data(), 3000, &written), 0);
    EXPECT_EQ(buffer.left(3000), song);
    const QByteArray wrongMember = "-x --i -j " + encoded + " Folder A/Tune Two.Mid";
    EXPECT_NE(Archive::extractToMemory(wrongMember.constData(), buffer.data(), 3000, &written), 0);
    // A name with no matching member writes nothing.
    EXPECT_EQ(written, 0u);

    // Damaged stored data reads in full but fails its CRC: the count stays short.
    QByteArray damaged = ZipFixture::readFile(path);
    // Skips the first local header, which belongs to notes.txt.
    const qsizetype second = damaged.indexOf("PK\x03\x04", 4);
    ASSERT_GT(second, 0);
    // 30 bytes of fixed local header plus the 21-byte name "Folder A/Tune One.Mid".
    const qsizetype data = second + 30 + 21;  // fixed header, name, no extra field (-X)
    // Flips one bit 50 bytes into the stored data; the size stays intact, so only the CRC check
    // can catch it.
    damaged[data + 50] = static_cast<char>(damaged[data + 50] ^ 0x01);
    ZipFixture::writeFile(path, damaged);
    written = 12345;
    EXPECT_NE(Archive::extractToMemory(commandLine.constData(), buffer.data(), 3000, &written), 0);
    EXPECT_LT(written, 3000u);
}

TEST_F(ExtractTest, OversizedFirstMatchIsRefusedByTheFind)
{
    const QString path = QDir(dir).filePath(QStringLiteral("big.zip"));
    ZipFixture::make(path, {{"song.mid", ZipFixture::songBytes(2000)}});
    QByteArray bytes = ZipFixture::readFile(path);
    // Announces one byte more than the library's limit while the real data stays 2000 bytes.
    ZipFixture::setUncompressedSize(bytes, Archive::MaxMemberSize + 1);
    ZipFixture::writeFile(path, bytes);

    const QByteArray encoded = QFile::encodeName(path);
    const Archive::Handle handle = Archive::openArchive(encoded.constData(), 0);
    ASSERT_NE(handle, 0u);
    unsigned char info[Archive::MemberInfoSize];
    // findFirst already refuses the member, before any extraction.
    EXPECT_NE(Archive::findFirst(handle, "*.mid", info), 0);
    Archive::closeArchive(handle);
}

}  // namespace
