/*
 * Checks VavadizaWriter::Build, which turns a VavadizaFile into audition-file bytes, and
 * SaveToFile. One test compares exact bytes, others read the bytes back through
 * VavadizaFile::LoadFromStream, and others check the EVavadizaWrite messages thrown for text or
 * play limits the format cannot hold.
 */
#include "vavadiza/VavadizaWriter.h"

#include "common/TestEnv.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Lets gtest name a VavadizaFile parameter. Only the first 20 characters of title and artist are
// printed, since one case holds thousands.
void PrintTo(const VavadizaFile& file, std::ostream* os)
{
    *os << file.VavadizaTitle.left(20).toStdString() << " / " << file.VavadizaArtist.left(20).toStdString();
}

namespace {

VavadizaFile content(QString title, QString artist, QString url, int limit)
{
    VavadizaFile file;
    file.VavadizaTitle = std::move(title);
    file.VavadizaArtist = std::move(artist);
    file.VavadizaUrl = std::move(url);
    file.PlayLimit = limit;
    return file;
}

VavadizaFile readBack(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return VavadizaFile::LoadFromStream(buffer);
}

TEST(VavadizaWriter, WritesTheHeaderAndScrambledStrings)
{
    // Title "A" (0x0041 ^ 0x6D9D), artist "あ" (0x82A0 ^ 0x6D9D), url empty.
    EXPECT_EQ(VavadizaWriter::Build(content(u"A"_s, u"あ"_s, {}, 200)), QByteArray("MThd\x00\xAA\xC8\x00"
                                                                                   "\x6D\xDC\x00\x00"
                                                                                   "\xEF\x3D\x00\x00"
                                                                                   "\x00\x00",
                                                                                   18));
}

class VavadizaRoundTrip : public testing::TestWithParam<VavadizaFile> {};

TEST_P(VavadizaRoundTrip, ReaderGivesBackWhatWasWritten)
{
    const VavadizaFile& in = GetParam();
    const VavadizaFile out = readBack(VavadizaWriter::Build(in));
    EXPECT_EQ(out.VavadizaTitle, in.VavadizaTitle);
    EXPECT_EQ(out.VavadizaArtist, in.VavadizaArtist);
    EXPECT_EQ(out.VavadizaUrl, in.VavadizaUrl);
    EXPECT_EQ(out.PlayLimit, in.PlayLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, VavadizaRoundTrip,
    testing::Values(content({}, {}, {}, 0),
                    content(u"夜明けのうた ～Remix～"_s, u"山田 花子"_s, u"http://example.com/get?id=12&k=%41"_s, 45),
                    content(u"ｱｲｳ①ⅰ髙 \\~"_s, u"x"_s, u"https://h/"_s, 255),
                    // Thousands of units: keys far from the initial one.
                    content(QString(3000, u'あ'), QString(VavadizaFile::MaxStringUnits, u'A'), {}, 1)));

struct RefusedText {
    const char* name;
    QString text;
    QString message;
};
void PrintTo(const RefusedText& c, std::ostream* os)
{
    *os << c.name;
}

class VavadizaWriterRefuses : public testing::TestWithParam<RefusedText> {};

TEST_P(VavadizaWriterRefuses, NamingTheCharacter)
{
    try {
        VavadizaWriter::Build(content(u"ok"_s, GetParam().text, {}, 0));
        FAIL() << "written";
    } catch (const EVavadizaWrite& error) {
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

// Positions in the messages count characters from 1: the emoji in "ab😀" is at 3 and the lone
// Hangul character at 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, VavadizaWriterRefuses,
    testing::Values(
        RefusedText{"Emoji", u"ab😀"_s,
                    u"The artist cannot be stored: character '😀' (U+1F600) at position 3 has no code page 932 form."_s},
        RefusedText{"Hangul", u"한"_s,
                    u"The artist cannot be stored: character '한' (U+D55C) at position 1 has no code page 932 form."_s},
        // The wave dash has the code of the fullwidth tilde and would come back as that.
        RefusedText{
            "SharedCode", u"a〜"_s,
            u"The artist cannot be stored: character '〜' (U+301C) at position 2 would be read back as '～' (U+FF5E)."_s},
        // At unit 5379 the key would be 0x82A0, so "あ" there would be stored as 00 00 and end
        // the string; no string gets that far.
        RefusedText{
            "LongerThanTheReaderTakes", QString(5379, u'A') + u"あ"_s,
            u"The artist cannot be stored: it has 5380 characters, more than the 4096 an audition file holds."_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VavadizaWriter, RefusesAPlayLimitOutsideAByte)
{
    // The limit is stored as one header byte, so only 0 to 255 can be written.
    EXPECT_THROW(VavadizaWriter::Build(content({}, {}, {}, 256)), EVavadizaWrite);
    EXPECT_THROW(VavadizaWriter::Build(content({}, {}, {}, -1)), EVavadizaWrite);
}

TEST(VavadizaWriter, RefusedContentLeavesAnExistingFileAlone)
{
    const QString path = TestEnv::tempDir() + u"/keep.kpla"_s;
    // The first save must succeed so that the refused second save has a file to leave alone.
    // Afterwards the folder holds only that one entry, so the refused save wrote nothing beside
    // it.
    VavadizaWriter::SaveToFile(content(u"first"_s, {}, {}, 3), path);
    EXPECT_THROW(VavadizaWriter::SaveToFile(content(u"😀"_s, {}, {}, 3), path), EVavadizaWrite);
    EXPECT_EQ(VavadizaFile::LoadFromFile(path).VavadizaTitle, u"first"_s);
    EXPECT_EQ(TestEnv::tempDirEntries(), QStringList{u"keep.kpla"_s});
}

}  // namespace
