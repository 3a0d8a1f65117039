/*
 * Table-driven tests of the code page 932 conversions. Each decode case pairs bytes with the
 * expected text. Each encode case pairs text with the expected bytes, or with no bytes and the
 * UTF-16 index of the first unencodable unit. A long repeated text must come back unchanged after
 * encoding and decoding.
 */
#include "platform/CodePage932.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString text;
};
// Lets gtest print only the case's name, not its bytes, when a parameterized test fails.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CodePage932Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(CodePage932Decode, GivesTheCodePagesReading)
{
    EXPECT_EQ(CodePage932::toUnicode(GetParam().bytes), GetParam().text);
}

// The lambda names each instantiated test after the case's name field, so every name must be
// distinct and usable as a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePage932Decode,
    testing::Values(DecodeCase{"Empty", {}, {}},
                    // 5C and 7E are the ASCII characters, not yen sign and overline.
                    DecodeCase{"Ascii", QByteArray("a\\~Z"), u"a\\~Z"_s},
                    DecodeCase{"Hiragana", QByteArray("\x82\xa0\x82\xa2"), u"あい"_s},
                    DecodeCase{"Kanji", QByteArray("\x96\xe9\x96\xbe\xfb\xfc"), u"夜明髙"_s},
                    DecodeCase{"HalfWidthKatakana", QByteArray("\xb1\xdd"), u"ｱﾝ"_s},
                    DecodeCase{"NecRow13", QByteArray("\x87\x40"), u"①"_s},
                    DecodeCase{"IbmExtension", QByteArray("\xfa\x40"), u"ⅰ"_s},
                    DecodeCase{"UserDefinedArea", QByteArray("\xf0\x40"), QString(QChar(0xE000))},
                    DecodeCase{"SharedCodeReadsAsFullwidthTilde", QByteArray("\x81\x60"), u"～"_s},
                    // Bad sequences: one replacement character per unreadable pair or byte, the rest kept.
                    DecodeCase{"UndefinedPair", QByteArray("a\x85\x40z"), u"a\uFFFDz"_s},
                    DecodeCase{"LeadByteAtEnd", QByteArray("a\x82"), u"a\uFFFD"_s},
                    DecodeCase{"LeadByteBeforeNonTrail", QByteArray("\x82 a"), u"\uFFFD a"_s},
                    DecodeCase{"UnassignedSingleByte", QByteArray("\x80\xa0\xfd"), u"\uFFFD\uFFFD\uFFFD"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// bytes is nullopt when encoding must fail; failedAt is the expected UTF-16 index of the first
// unencodable unit, or -1 on success.
struct EncodeCase {
    const char* name;
    QString text;
    std::optional<QByteArray> bytes;
    qsizetype failedAt;
};
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CodePage932Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(CodePage932Encode, EncodesOrNamesTheFirstUnencodableCharacter)
{
    // Seeded with a value no case expects, so the check also proves that fromUnicode writes -1 on
    // success.
    qsizetype failedAt = 12345;
    EXPECT_EQ(CodePage932::fromUnicode(GetParam().text, &failedAt), GetParam().bytes);
    EXPECT_EQ(failedAt, GetParam().failedAt);
}

// The wave dash encodes to 81 60, the same code the decode table reads as the fullwidth tilde. A
// wave dash therefore comes back as the fullwidth tilde after a round trip. A lone surrogate fails
// at its own index: 2 for the high one after "ab", 0 for the low one in front.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePage932Encode,
    testing::Values(EncodeCase{"Empty", {}, QByteArray(), -1},
                    EncodeCase{"Mixed", u"A夜ｱ①"_s, QByteArray("A\x96\xe9\xb1\x87\x40"), -1},
                    EncodeCase{"WaveDashSharesTheTildeCode", u"〜"_s, QByteArray("\x81\x60"), -1},
                    // The index counts UTF-16 units: the emoji after two characters fails at 2.
                    EncodeCase{"Emoji", u"ab😀c"_s, std::nullopt, 2}, EncodeCase{"Hangul", u"あ한"_s, std::nullopt, 1},
                    EncodeCase{"LoneHighSurrogateAtEnd", u"ab"_s + QChar(0xD83D), std::nullopt, 2},
                    EncodeCase{"LoneLowSurrogate", QString(QChar(0xDE00)) + u"a"_s, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A long mixed text checks that lead and trail bytes stay paired across the whole buffer in both
// directions.
TEST(CodePage932, LongTextsSurviveBothWays)
{
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += u"あA①ｱ"_s;
    const std::optional<QByteArray> bytes = CodePage932::fromUnicode(text);
    ASSERT_TRUE(bytes);
    // Each repetition is 6 bytes (あ and ① take two bytes each, A and ｱ one each), so 5000
    // repetitions give 30000.
    EXPECT_EQ(bytes->size(), 5000 * 6);
    EXPECT_EQ(CodePage932::toUnicode(*bytes), text);
}

}  // namespace
