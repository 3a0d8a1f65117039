/*
 * Checks how a title and artist are typed out: RevealDelay picks the step time from the longer
 * text, and Reveal writes one more character per step into two RevealTargets, calling the
 * RevealHooks pump and then sleep at each step. ReadVavadizaFile clears the fields, reads a
 * scrambled audition file and then reveals title and artist into two QLabels. Recorder captures
 * every sleep together with what both targets show at that moment. writeFile builds such files
 * from plain units.
 */
#include "ui/VavadizaReveal.h"

#include "common/TestEnv.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VavadizaReveal;

namespace {

struct DelayCase {
    qsizetype title, artist;
    int delay;
};

TEST(RevealDelay, ChosenByTheLongerText)
{
    // The longer of the two lengths picks the band: up to 10 gives 230 ms, 11 to 15 gives 180 ms,
    // 16 and more gives 130 ms. For example, (3, 16) takes the artist's 16 and gets 130.
    const DelayCase cases[] = {
        {0, 0, 230}, {10, 10, 230}, {11, 3, 180}, {3, 11, 180}, {15, 15, 180}, {16, 3, 130}, {3, 16, 130}, {40, 0, 130},
    };
    for (const DelayCase& c : cases)
        EXPECT_EQ(RevealDelay(c.title, c.artist), c.delay) << c.title << ", " << c.artist;
}

// Records what the reveal does: at every sleep, the step time and what both targets show.
struct Recorder {
    QString title, artist;
    // Pumps since the last sleep; the sleep hook stores this count in its Step and resets it, so
    // each step tells how many pumps came before it.
    int eventsSinceSleep = 0;
    struct Step {
        int delay;
        QString title, artist;
        int events;
    };
    std::vector<Step> steps;

    RevealTarget titleTarget()
    {
        return {[this] { return title; }, [this](const QString& t) { title = t; }};
    }
    RevealTarget artistTarget()
    {
        return {[this] { return artist; }, [this](const QString& t) { artist = t; }};
    }
    RevealHooks hooks()
    {
        return {[this] { ++eventsSinceSleep; },
                [this](int ms) {
                    steps.push_back({ms, title, artist, eventsSinceSleep});
                    eventsSinceSleep = 0;
                }};
    }
};

TEST(Reveal, TwoEmptyTextsCostOneStep)
{
    Recorder r;
    // Even with nothing to show, Reveal makes one step and returns 1, so two empty texts still
    // cost one 230 ms sleep and one pump.
    EXPECT_EQ(Reveal({}, {}, r.titleTarget(), r.artistTarget(), 230, r.hooks()), 1);
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].delay, 230);
    EXPECT_EQ(r.steps[0].events, 1);
}

TEST(Reveal, AddsOneCharacterPerStepUntilTheLongerTextIsShown)
{
    const QString title = u"ABCDEFGHIJ0123456789"_s;  // 20
    const QString artist = u"山田花子ｱｲｳ!"_s;         // 8
    Recorder r;
    EXPECT_EQ(Reveal(title, artist, r.titleTarget(), r.artistTarget(), 130, r.hooks()), 20);
    ASSERT_EQ(r.steps.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.steps[i].delay, 130);
        EXPECT_EQ(r.steps[i].events, 1);  // events are processed before every sleep
        EXPECT_EQ(r.steps[i].title, title.left(i + 1));
        // The artist stops growing at its 8 characters while the title goes on. Each character
        // here is one unit, so the wide ones also take one step each.
        EXPECT_EQ(r.steps[i].artist, artist.left(std::min(i + 1, 8)));
    }
}

TEST(Reveal, StopsAfterTheLongerTextEvenIfATargetNeverMatches)
{
    // Something else keeps a longer text on the artist target: the reveal still ends.
    Recorder r;
    // Its getter never returns what was set and its setter drops the text. The count of 3 shows
    // the end comes from the lengths given to Reveal, not from the target matching.
    const RevealTarget stubborn{[] { return u"far longer than the artist"_s; }, [](const QString&) {}};
    EXPECT_EQ(Reveal(u"abc"_s, u"x"_s, r.titleTarget(), stubborn, 230, r.hooks()), 3);
    EXPECT_EQ(r.title, u"abc"_s);
}

TEST(Reveal, LabelDestroyedDuringTheRevealEndsItQuietly)
{
    auto title = std::make_unique<QLabel>();
    QLabel artist;
    int sleeps = 0;
    // The pump destroys the title label after the second sleep; the remaining steps must still
    // fill the artist label and count all 5 steps.
    const RevealHooks hooks{[&] {
                                if (sleeps == 2)
                                    title.reset();  // the window closed while events ran
                            },
                            [&](int) { ++sleeps; }};
    EXPECT_EQ(Reveal(u"12345"_s, u"ab"_s, LabelTarget(title.get()), LabelTarget(&artist), 230, hooks), 5);
    EXPECT_EQ(artist.text(), u"ab"_s);
}

// Writes an audition file whose strings are given as unscrambled units.
QString writeFile(const QByteArray& header, std::initializer_list<std::initializer_list<quint16>> strings)
{
    QByteArray bytes = header;
    for (const auto& units : strings) {
        // The key restarts at 0x6D9D for every string and goes up by one per unit. Each unit is
        // written high byte first, and each string ends with two zero bytes.
        quint16 key = 0x6D9D;
        for (quint16 unit : units) {
            const quint16 stored = unit ^ key++;
            bytes += char(stored >> 8);
            bytes += char(stored & 0xFF);
        }
        bytes += QByteArray(2, '\0');
    }
    const QString path = TestEnv::tempDir() + u"/reveal.kpla"_s;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Every field holds a non-empty value, so the tests can tell that a read cleared it.
VavadizaFile staleFields()
{
    VavadizaFile fields;
    fields.VavadizaTitle = u"old title"_s;
    fields.VavadizaArtist = u"old artist"_s;
    fields.VavadizaUrl = u"http://old/"_s;
    fields.PlayLimit = 99;
    return fields;
}

TEST(ReadVavadizaFile, ClearsReadsAndRevealsIntoTheLabels)
{
    // Title of 11 characters ("あ" + "0123456789"), artist "ｱｲｳ": steps of 180 ms.
    const QString path =
        writeFile(QByteArray("MThd\x00\xAA\x1E\x00", 8), {{0x82A0, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'},
                                                          {0xB1, 0xB2, 0xB3},
                                                          {'h', 't', 't', 'p', ':', '/', '/', 'a', '/'}});
    VavadizaFile fields = staleFields();
    QLabel songTitle(u"previous song"_s);
    QLabel artistName(u"previous artist"_s);

    bool clearedBeforeReading = false;
    int pumps = 0;
    std::vector<int> sleeps;
    const RevealHooks hooks{[&] {
                                // Only the first pump checks. By then the fields must already be
                                // cleared while the title label still shows the old song, so
                                // clearing comes before reading and the labels change only during
                                // the reveal.
                                if (pumps++ == 0)
                                    clearedBeforeReading = fields.VavadizaTitle.isEmpty()
                                                           && fields.VavadizaUrl.isEmpty() && fields.PlayLimit == 0
                                                           && songTitle.text() == u"previous song"_s;
                            },
                            [&](int ms) { sleeps.push_back(ms); }};
    ReadVavadizaFile(path, fields, &songTitle, &artistName, hooks);

    EXPECT_TRUE(clearedBeforeReading);
    EXPECT_EQ(fields.VavadizaTitle, u"あ0123456789"_s);
    EXPECT_EQ(fields.VavadizaArtist, u"ｱｲｳ"_s);
    EXPECT_EQ(fields.VavadizaUrl, u"http://a/"_s);
    EXPECT_EQ(fields.PlayLimit, 30);
    EXPECT_EQ(songTitle.text(), fields.VavadizaTitle);
    EXPECT_EQ(artistName.text(), fields.VavadizaArtist);
    // The 11-character title is the longer text, so RevealDelay gives 180 ms and the reveal sleeps
    // once per character.
    EXPECT_EQ(sleeps, std::vector<int>(11, 180));
}

TEST(ReadVavadizaFile, FailureLeavesFieldsEmptyAndLabelsUntouched)
{
    // The marker byte differs from the accepted header, so the read fails before any string is
    // taken.
    const QString path = writeFile(QByteArray("MThd\x00\xAB\x1E\x00", 8), {{'a'}, {'b'}, {'c'}});
    VavadizaFile fields = staleFields();
    QLabel songTitle(u"previous song"_s);
    QLabel artistName(u"previous artist"_s);
    int sleeps = 0;

    EXPECT_THROW(ReadVavadizaFile(path, fields, &songTitle, &artistName, {{}, [&](int) { ++sleeps; }}), EVavadizaFile);
    // Fields are cleared before the read, so a failed read leaves them empty rather than stale.
    // The labels keep their text, and no sleep happens because the reveal never starts.
    EXPECT_TRUE(fields.VavadizaTitle.isEmpty() && fields.VavadizaArtist.isEmpty() && fields.VavadizaUrl.isEmpty());
    EXPECT_EQ(fields.PlayLimit, 0);
    EXPECT_EQ(songTitle.text(), u"previous song"_s);
    EXPECT_EQ(artistName.text(), u"previous artist"_s);
    EXPECT_EQ(sleeps, 0);
}

}  // namespace
