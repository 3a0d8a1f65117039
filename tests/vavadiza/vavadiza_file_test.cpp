#include "vavadiza/VavadizaFile.h"

#include "common/TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

using namespace Qt::StringLiterals;

namespace {

// Header of an audition file with the given play limit.
QByteArray header(unsigned char limit = 0)
{
    return QByteArray("MThd\x00\xAA", 6) + char(limit) + '\0';
}

// A scrambled string built from unscrambled units: unit n is stored XORed with 0x6D9D + n,
// high byte first, then the terminator.
QByteArray scrambled(std::initializer_list<quint16> units)
{
    QByteArray out;
    quint16 key = 0x6D9D;
    for (quint16 unit : units) {
        const quint16 stored = unit ^ key++;
        out += char(stored >> 8);
        out += char(stored & 0xFF);
    }
    return out + QByteArray(2, '\0');
}

const QByteArray Terminator(2, '\0');

// count units of "-" without the terminator.
QByteArray dashes(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const quint16 stored = quint16('-' ^ (0x6D9D + i));
        out += char(stored >> 8);
        out += char(stored & 0xFF);
    }
    return out;
}

VavadizaFile load(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return VavadizaFile::LoadFromStream(buffer);
}

struct ReadCase {
    const char* name;
    QByteArray bytes;
    QString title, artist, url;
    int playLimit;
};
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class VavadizaRead : public testing::TestWithParam<ReadCase> {};

TEST_P(VavadizaRead, GivesTheFourFields)
{
    const ReadCase& c = GetParam();
    const VavadizaFile file = load(c.bytes);
    EXPECT_EQ(file.VavadizaTitle, c.title);
    EXPECT_EQ(file.VavadizaArtist, c.artist);
    EXPECT_EQ(file.VavadizaUrl, c.url);
    EXPECT_EQ(file.PlayLimit, c.playLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, VavadizaRead,
    testing::Values(
        // 0x0041 ^ 0x6D9D = 0x6DDC. The same stored unit in every string reads "A" only if
        // each string starts again from the initial key.
        ReadCase{"InitialKeyForEachString", header(30) + QByteArray("\x6D\xDC\0\0\x6D\xDC\0\0\x6D\xDC\0\0", 12), u"A"_s,
                 u"A"_s, u"A"_s, 30},
        // The key goes up per unit: 0x6DDC ^ 0x6D9E is 0x0042.
        ReadCase{"KeyAdvancesPerUnit",
                 header() + QByteArray("\x6D\xDC\x6D\xDC\0\0", 6) + Terminator + Terminator,
                 u"AB"_s,
                 {},
                 {},
                 0},
        // 0x82A0 ^ 0x6D9D = 0xEF3D: one unit, the two bytes 82 A0, one character.
        ReadCase{
            "DoubleByteUnit", header() + QByteArray("\xEF\x3D\0\0", 4) + Terminator + Terminator, u"あ"_s, {}, {}, 0},
        ReadCase{
            "EmptyFirstString", header() + Terminator + QByteArray("\x6D\xDC\0\0", 4) + Terminator, {}, u"A"_s, {}, 0},
        ReadCase{"AllStringsEmpty", header(255) + Terminator + Terminator + Terminator, {}, {}, {}, 255},
        ReadCase{"JapaneseTitleAndArtist",
                 header(45) + scrambled({0x96E9, 0x96BE, 0x82AF, 0x82CC, 0x82A4, 0x82BD, 0x0020, 0x00B1})
                     + scrambled({0x8E52, 0x9363, 0x89D4, 0x8E71})
                     + scrambled({'h', 't', 't', 'p', ':', '/', '/', 'x', '/', 'a', '?', 'b'}),
                 u"夜明けのうた ｱ"_s, u"山田花子"_s, u"http://x/a?b"_s, 45},
        ReadCase{"LongestString",
                 header() + Terminator + Terminator + dashes(VavadizaFile::MaxStringUnits) + Terminator,
                 {},
                 {},
                 QString(VavadizaFile::MaxStringUnits, u'-'),
                 0},
        // The file ends inside a string: the string ends there, the others are empty.
        ReadCase{"CutAfterAUnit", header(9) + QByteArray("\x6D\xDC", 2), u"A"_s, {}, {}, 9},
        ReadCase{"CutInsideAUnit", header() + Terminator + QByteArray("\x6D\xDC\x6D", 3), {}, u"A"_s, {}, 0},
        ReadCase{"CutAfterTheHeader", header(7), {}, {}, {}, 7},
        // Missing header bytes count as 0, so 6 and 7 bytes can still pass the check.
        ReadCase{"SixByteFile", QByteArray("MThd\x00\xAA", 6), {}, {}, {}, 0},
        ReadCase{"SevenByteFile", QByteArray("MThd\x00\xAA\x3C", 7), {}, {}, {}, 60},
        ReadCase{"BytesAfterTheThirdStringIgnored",
                 header() + Terminator + Terminator + QByteArray("\x6D\xDC\0\0\xFF\xFF\x01", 7),
                 {},
                 {},
                 u"A"_s,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

class VavadizaHeaderRejected : public testing::TestWithParam<std::pair<const char*, QByteArray>> {};

void expectNotAnAuditionFile(const QByteArray& bytes)
{
    try {
        load(bytes);
        FAIL() << "accepted";
    } catch (const EVavadizaFile& error) {
        EXPECT_EQ(error.message(), u"指定されたファイルは試聴用ファイルではありません。"_s);
    }
}

TEST_P(VavadizaHeaderRejected, WithTheNotAnAuditionFileMessage)
{
    expectNotAnAuditionFile(GetParam().second + Terminator + Terminator + Terminator);
}

// A string that runs on past the bound is refused as soon as the bound is passed, also
// when no terminator ever comes: such a file is not read into memory whole.
TEST(VavadizaStringBound, LongerStringIsNotAnAuditionFile)
{
    const QByteArray tooLong = dashes(VavadizaFile::MaxStringUnits + 1);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"title", header() + tooLong + Terminator + Terminator + Terminator},
        {"artist", header() + Terminator + tooLong + Terminator + Terminator},
        {"address", header() + Terminator + Terminator + tooLong + Terminator},
        {"no terminator before the end", header() + tooLong + QByteArray(1 << 20, '\x55')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNotAnAuditionFile(c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, VavadizaHeaderRejected,
    testing::Values(std::pair{"MarkerAB", QByteArray("MThd\x00\xAB\x00\x00", 8)},
                    std::pair{"Reserved1Set", QByteArray("MThd\x01\xAA\x00\x00", 8)},
                    std::pair{"Reserved2Set", QByteArray("MThd\x00\xAA\x00\x01", 8)},
                    std::pair{"SignatureCase", QByteArray("MTHd\x00\xAA\x00\x00", 8)},
                    // A real MIDI file: "MThd", then the length 00 00 00 06.
                    std::pair{"StandardMidiFile", QByteArray("MThd\x00\x00\x00\x06\x00\x01\x00\x02\x01\xE0", 14)},
                    std::pair{"FiveBytes", QByteArray("MThd\x00", 5)}, std::pair{"Empty", QByteArray()}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(VavadizaReadHeaderString, ReturnsBytesAndLeavesThePositionAfterTheTerminator)
{
    // "A", then 82 A0 as one unit, then the next string's first unit.
    QByteArray bytes("\x6D\xDC\xEF\x3E\0\0\x6D\xDC", 8);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    int pumped = 0;
    EXPECT_EQ(VavadizaFile::ReadHeaderString(buffer, [&] { ++pumped; }), QByteArray("A\x82\xA0"));
    EXPECT_EQ(buffer.pos(), 6);
    EXPECT_EQ(pumped, 2);  // once per unit
    EXPECT_EQ(VavadizaFile::ReadHeaderString(buffer), QByteArray("A"));
    EXPECT_EQ(VavadizaFile::ReadHeaderString(buffer), QByteArray());
}

// A stream that fails with an input/output error after `good` bytes.
class FailingDevice : public QIODevice {
public:
    FailingDevice(QByteArray data, qint64 good) : data_(std::move(data)), good_(good) { open(ReadOnly); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        if (pos() >= good_)
            return -1;
        const qint64 n = std::min(max, good_ - pos());
        std::memcpy(out, data_.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 good_;
};

TEST(VavadizaLoadFromStream, ReadErrorIsReportedNotTakenForTheEnd)
{
    FailingDevice device(header() + QByteArray("\x6D\xDC\x6D\xDC\0\0", 6), 10);
    EXPECT_THROW(VavadizaFile::LoadFromStream(device), EFileRead);
}

TEST(VavadizaLoadFromFile, ReadsAFileOnDisk)
{
    const QString path = TestEnv::tempDir() + u"/song.kpla"_s;
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(header(20) + scrambled({0x82A0}) + scrambled({'B'}) + scrambled({'u'}));
    out.close();

    // Another program holding the file open for writing does not stop the reader.
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    const VavadizaFile file = VavadizaFile::LoadFromFile(path);
    EXPECT_EQ(file.VavadizaTitle, u"あ"_s);
    EXPECT_EQ(file.VavadizaArtist, u"B"_s);
    EXPECT_EQ(file.VavadizaUrl, u"u"_s);
    EXPECT_EQ(file.PlayLimit, 20);
}

TEST(VavadizaLoadFromFile, MissingFileNamesItsFullPathAndTheReason)
{
    ASSERT_TRUE(QDir::setCurrent(TestEnv::tempDir()));
    try {
        VavadizaFile::LoadFromFile(u"missing.kpla"_s);
        FAIL() << "opened";
    } catch (const EFileOpen& error) {
        const QString expected = u"ファイル "_s + QDir(TestEnv::tempDir()).absoluteFilePath(u"missing.kpla"_s)
                                 + u" は開けません。 "_s + QString::fromLocal8Bit(std::strerror(ENOENT)) + u" "_s;
        EXPECT_EQ(error.message(), expected);
    }
}

TEST(VavadizaLoadFromFile, FolderIsAnOpenError)
{
    EXPECT_THROW(VavadizaFile::LoadFromFile(TestEnv::tempDir()), EFileOpen);
}

}  // namespace
