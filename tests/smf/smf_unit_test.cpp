#include "smf/smf_unit.h"
#include "smf_fixture.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace smftest;

namespace {

// A player with a song, as the reader sees it.
struct Loaded {
    TSmfCustomPlayer player;

    void load(const QByteArray& data)
    {
        QByteArray copy = data;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        player.Song->LoadFromStream(buffer);
    }
    // Loads and returns the failure message ("" when reading succeeds).
    QString loadError(const QByteArray& data)
    {
        try {
            load(data);
        } catch (const ESmfReadSMF& e) {
            return e.message();
        }
        return {};
    }
    TSmfTrack* track(int i) const { return player.Song->Tracks(i); }
    TSmfEvent* event(int t, int i) const { return track(t)->Events(i); }
};

template <class T>
T* as(TSmfEvent* e)
{
    return dynamic_cast<T*>(e);
}

}  // namespace

TEST(SmfReader, FailuresNameTheirCause)
{
    const QByteArray goodTrack = track(bytes({0x00, 0x90, 0x3C, 0x40}) + endOfTrack());
    struct Case {
        const char* name;
        QByteArray data;
        QString message;
        int tracksLeft;  // tracks in the song after the failure
    } cases[] = {
        {"truncated header", header(0, 1, 96).left(10), "SMFヘッダの読み出しに失敗しました。", 0},
        {"empty stream", QByteArray(), "SMFヘッダの読み出しに失敗しました。", 0},
        {"RIFF wrapper", QByteArray("RIFF") + be32(100) + QByteArray("RMIDdata") + header(0, 1, 96),
         "MIDIファイルではありません。", 0},
        {"lower-case chunk type", QByteArray("mthd") + header(0, 1, 96).mid(4), "MIDIファイルではありません。", 0},
        {"no tracks", file(96, {}), "MIDIファイルにトラックがないため再生できません。", 0},
        {"no tracks declared, one present", file(96, {goodTrack}, 0),
         "MIDIファイルにトラックがないため再生できません。", 0},
        {"three declared, two present", file(96, {goodTrack, goodTrack}, 3),
         "MIDIファイルのトラック2ヘッダが壊れています", 3},
        {"only an unknown chunk where the track should be", file(96, {QByteArray("XFIH") + be32(0)}, 1),
         "MIDIファイルのトラック0ヘッダが壊れています", 1},
        {"short chunk length lands inside the track",
         file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40}) + endOfTrack(), 2), goodTrack}),
         "MIDIファイルのトラック1ヘッダが壊れています", 2},
        {"unknown chunk whose length runs past the data", file(96, {QByteArray("XFIH") + be32(0xFFFFFFF0), goodTrack}),
         "MIDIファイルのトラック0ヘッダが壊れています", 1},
        {"time code without ticks per frame", file(0xE700, {goodTrack}),
         "MIDIファイルの分解能が0のため再生できません。", 0},
        {"header length beyond the data", QByteArray("MThd") + be32(0xFFFFFFFF) + header(1, 1, 96).mid(8) + goodTrack,
         "MIDIファイルのトラック0ヘッダが壊れています", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        EXPECT_EQ(l.loadError(c.data), c.message);
        EXPECT_EQ(l.player.Song->Count(), c.tracksLeft);
    }
}

// Chunks of unknown types are skipped by their length wherever they stand, and a header
// longer than its six bytes of fields keeps the rest to itself. Only track chunks count.
TEST(SmfReader, UnknownChunksAndLongerHeadersAreSkipped)
{
    const QByteArray first = track(bytes({0x00, 0x90, 0x3C, 0x40}) + endOfTrack());
    const QByteArray second = track(bytes({0x00, 0xC0, 0x07}) + endOfTrack());
    const QByteArray alien = QByteArray("XFIH") + be32(5) + QByteArray("MTrk!");
    const QByteArray emptyAlien = QByteArray("XF K") + be32(0);
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"before the first track", file(96, {alien, first, second}, 2)},
        {"between the tracks", file(96, {first, alien, emptyAlien, second}, 2)},
        {"header length 8",
         QByteArray("MThd") + be32(8) + header(1, 2, 96).mid(8) + bytes({0xAA, 0xBB}) + first + second},
        {"header length 8 and an unknown chunk",
         QByteArray("MThd") + be32(8) + header(1, 2, 96).mid(8) + bytes({0, 0}) + emptyAlien + first + second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        EXPECT_EQ(l.loadError(c.data), QString());
        ASSERT_EQ(l.player.Song->Count(), 2);
        EXPECT_EQ(l.player.Song->Division, 96u);
        ASSERT_EQ(l.track(0)->Count(), 2);
        EXPECT_TRUE(as<TSmfNoteOn>(l.event(0, 0)));
        ASSERT_EQ(l.track(1)->Count(), 2);
        EXPECT_TRUE(as<TSmfProgramChange>(l.event(1, 0)));
    }
}

TEST(SmfReader, HeaderFieldsAndTrackCount)
{
    const QByteArray t = track(endOfTrack());
    Loaded l;
    // Three chunks present but two declared: the third is never read.
    QByteArray data = file(480, {t, t, track(bytes({0x00, 0x90}))}, 2);
    data.replace(8, 2, bytes({0x00, 0x02}));  // format 2
    l.load(data);
    EXPECT_EQ(l.player.Song->Count(), 2);
    EXPECT_EQ(l.player.Song->Format, 2);
    EXPECT_EQ(l.player.Song->Division, 480u);
}

// A division with its top bit set is time code: minus the frames per second in the high
// byte, ticks per frame in the low byte.
TEST(SmfReader, TimeCodeDivisionGivesTicksPerSecond)
{
    struct Case {
        int division;
        bool timeCode;
        long double ticksPerSecond;
    } cases[] = {
        {96, false, 0},
        {0x7FFF, false, 0},
        {0xE728, true, 1000},                  // 25 frames of 40 ticks
        {0xE850, true, 1920},                  // 24 frames of 80 ticks
        {0xE2FF, true, 7650},                  // 30 frames of 255 ticks
        {0xE350, true, 80 * 30000.0L / 1001},  // 29 means 29.97 frames
        {0x8001, true, 128},                   // an odd frame rate plays as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        Loaded l;
        l.load(file(c.division, {track(endOfTrack())}));
        EXPECT_EQ(l.player.Song->Division, uint32_t(c.division));
        EXPECT_EQ(l.player.Song->TimeCodeDivision(), c.timeCode);
        EXPECT_NEAR(double(l.player.Song->TicksPerSecond()), double(c.ticksPerSecond), 1e-9);
    }
}

TEST(SmfReader, RunningStatusAndAbsoluteTimes)
{
    Loaded l;
    l.load(file(96, {track(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40,  // running status
                                  0x81, 0x00, 0x80, 0x3C, 0x00,              // delta 128
                                  0x60, 0xC1, 0x05,                          // delta 96
                                  0x10, 0xE2, 0x00, 0x40,                    // pitch bend centre
                                  0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
                           + endOfTrack())}));
    TSmfTrack* t = l.track(0);
    ASSERT_EQ(t->Count(), 7);

    auto* first = as<TSmfNoteOn>(t->Events(0));
    auto* second = as<TSmfNoteOn>(t->Events(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->Status, 0x90);
    EXPECT_EQ(second->Data1, 0x3E);
    EXPECT_EQ(second->Time, 0);

    ASSERT_TRUE(as<TSmfNoteOff>(t->Events(2)));
    EXPECT_EQ(t->Events(2)->Time, 128);
    auto* program = as<TSmfProgramChange>(t->Events(3));
    ASSERT_TRUE(program);
    EXPECT_EQ(program->Time, 224);
    EXPECT_EQ(program->Data1, 5);
    EXPECT_EQ(program->Channel(), 1);
    auto* bend = as<TSmfPitchBend>(t->Events(4));
    ASSERT_TRUE(bend);
    EXPECT_EQ(bend->Value, 8192u);
    auto* sysex = as<TSmfSysEx>(t->Events(5));
    ASSERT_TRUE(sysex);
    EXPECT_EQ(sysex->Data, bytes({0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    auto* eot = as<TSmfMeta>(t->Events(6));
    ASSERT_TRUE(eot);
    EXPECT_TRUE(eot->IsMeta(0x2F));
    EXPECT_EQ(t->Events(0)->Player, &l.player);
}

TEST(SmfReader, PortEventMovesEarlierEventsAtTheSameTick)
{
    Loaded l;
    l.load(file(480, {track(bytes({0x00, 0x90, 0x3C, 0x40,        // tick 0
                                   0x83, 0x60, 0x90, 0x3E, 0x40,  // tick 480
                                   0x00, 0xB0, 0x07, 0x64,        // tick 480
                                   0x00, 0xFF, 0x21, 0x01, 0x01,  // port 1 at tick 480
                                   0x10, 0x80, 0x3E, 0x00,        // later
                                   0x00, 0xFF, 0x21, 0x00})       // port event without data
                            + endOfTrack()),
                      track(bytes({0x00, 0x90, 0x40, 0x40}) + endOfTrack())}));
    TSmfTrack* t = l.track(0);
    ASSERT_EQ(t->Count(), 7);
    const int expected[] = {0, 1, 1, 1, 1, 1, 0 /* end of track keeps port 0 */};
    for (int i = 0; i < t->Count(); ++i)
        EXPECT_EQ(t->Events(i)->Port, expected[i]) << "event " << i;
    // The port starts afresh in the next track.
    EXPECT_EQ(l.event(1, 0)->Port, 0);
}

// Every event of a tick ends up on the tick's last port, whatever lies between the port
// events; the port carries on to the later ticks.
TEST(SmfReader, SeveralPortEventsAtOneTick)
{
    Loaded l;
    l.load(file(480, {track(bytes({0x00, 0x90, 0x3C, 0x40,                                // tick 0, port 0
                                   0x10, 0x90, 0x3E, 0x40,                                // tick 16
                                   0x00, 0xFF, 0x21, 0x01, 0x02,                          // port 2
                                   0x00, 0x90, 0x40, 0x40, 0x00, 0xFF, 0x21, 0x01, 0x03,  // port 3
                                   0x00, 0x90, 0x43, 0x40, 0x10, 0x80, 0x3E, 0x00})       // tick 32
                            + endOfTrack()),
                      // The end of track at the port event's tick keeps port 0.
                      track(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x21, 0x01, 0x04}) + endOfTrack())}));
    TSmfTrack* t = l.track(0);
    ASSERT_EQ(t->Count(), 8);
    const int expected[] = {0, 3, 3, 3, 3, 3, 3, 0};
    for (int i = 0; i < t->Count(); ++i)
        EXPECT_EQ(t->Events(i)->Port, expected[i]) << "event " << i;
    ASSERT_EQ(l.track(1)->Count(), 3);
    EXPECT_EQ(l.event(1, 0)->Port, 4);
    EXPECT_EQ(l.event(1, 1)->Port, 4);
    EXPECT_EQ(l.event(1, 2)->Port, 0);
}

TEST(SmfReader, BytesAfterEndOfTrackAreSkipped)
{
    Loaded l;
    l.load(file(96, {track(endOfTrack() + bytes({0x00, 0x90, 0x3C, 0x40, 0x99, 0x99})),
                     track(bytes({0x00, 0xC0, 0x07}) + endOfTrack())}));
    EXPECT_EQ(l.track(0)->Count(), 1);
    ASSERT_EQ(l.track(1)->Count(), 2);
    EXPECT_TRUE(as<TSmfProgramChange>(l.event(1, 0)));
}

TEST(SmfReader, FirstTempoInReadingOrderWins)
{
    const QByteArray plain = track(bytes({0x00, 0x90, 0x3C, 0x40}) + endOfTrack());
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        int tempo;
    } cases[] = {
        {"no tempo", {plain}, -1},
        {"track 0 first",
         {track(tempoEvent(0, 500000) + tempoEvent(0, 600000) + endOfTrack()),
          track(tempoEvent(0, 400000) + endOfTrack())},
         120},
        {"only in track 1", {plain, track(tempoEvent(10, 600000) + endOfTrack())}, 100},
        {"zero and short tempo ignored",
         {track(tempoEvent(0, 0) + bytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}) + tempoEvent(0, 500001) + endOfTrack())},
         119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        l.player.Tempo = 77;  // the reader starts from "no tempo seen"
        l.load(file(96, c.chunks));
        EXPECT_EQ(l.player.Tempo, c.tempo);
    }
}

// Damaged chunks end where the good data ends: no crash, no endless loop, no event made
// from bytes that are not there, no allocation sized by a damaged length.
TEST(SmfReader, DamagedTracksEndWithTheGoodData)
{
    const QByteArray note = bytes({0x00, 0x90, 0x3C, 0x40});
    struct Case {
        const char* name;
        QByteArray data;
        int events;  // events kept in track 0
    } cases[] = {
        {"chunk runs past the data", header(0, 1, 96) + track(note + note, 1000), 2},
        {"event cut off", header(0, 1, 96) + track(note + bytes({0x00, 0x90, 0x3C})), 1},
        {"delta time never ends", header(0, 1, 96) + track(note + bytes({0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), 1},
        {"data byte before any status", header(0, 1, 96) + track(bytes({0x00, 0x3C, 0x40}) + note), 0},
        {"meta length beyond the data",
         header(0, 1, 96) + track(note + bytes({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'})), 1},
        {"system-exclusive length beyond the data",
         header(0, 1, 96) + track(note + bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}), 1000), 1},
        // Eight steps of 0x0FFFFFFF reach 2^31 - 8, the ninth would pass 2^31.
        {"time beyond 2^31",
         header(0, 1, 96)
             + track(note + (varLen(0x0FFFFFFF) + bytes({0x3E, 0x40})).repeated(8) + varLen(8) + bytes({0x40, 0x40})
                     + endOfTrack()),
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        EXPECT_EQ(l.loadError(c.data), QString());
        ASSERT_EQ(l.player.Song->Count(), 1);
        EXPECT_EQ(l.track(0)->Count(), c.events);
        for (const auto& event : l.track(0)->Items())
            EXPECT_GE(event->Time, 0);
    }
}

// An event is read from its own chunk only: a length that reaches into the following
// chunks does not make the event (so a file cannot make every chunk hold a copy of the
// rest of the file), and the next chunk is read as usual.
TEST(SmfReader, EventsStayInsideTheirChunk)
{
    const QByteArray second = track(bytes({0x00, 0xC0, 0x07}) + endOfTrack());
    const QByteArray first = track(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0}) + varLen(uint32_t(second.size())));
    Loaded l;
    EXPECT_EQ(l.loadError(file(96, {first, second})), QString());
    ASSERT_EQ(l.player.Song->Count(), 2);
    EXPECT_EQ(l.track(0)->Count(), 1);
    ASSERT_EQ(l.track(1)->Count(), 2);
    EXPECT_TRUE(as<TSmfProgramChange>(l.event(1, 0)));
}

TEST(SmfReader, LoadingAgainReplacesTheSong)
{
    Loaded l;
    const QByteArray t = track(bytes({0x00, 0x90, 0x3C, 0x40}) + endOfTrack());
    l.load(file(96, {t, t, t}));
    l.load(file(96, {t}));
    EXPECT_EQ(l.player.Song->Count(), 1);
}

TEST(SmfSong, MergeKeepsTrackOrderAtEqualTimes)
{
    Loaded l;
    // Track 0: notes 1, 2 at tick 10, note 5 at tick 20. Track 1: note 3, 4 at tick 10,
    // note 0 at tick 0. Track 2: note 6 at tick 20.
    l.load(file(
        96, {track(bytes({0x0A, 0x90, 1, 1, 0x00, 0x90, 2, 1, 0x0A, 0x90, 5, 1})),
             track(bytes({0x00, 0x90, 0, 1, 0x0A, 0x90, 3, 1, 0x00, 0x90, 4, 1})), track(bytes({0x14, 0x90, 6, 1}))}));
    l.player.Song->MergeTracks();
    EXPECT_EQ(l.player.Song->Format, 0);
    ASSERT_EQ(l.player.Song->Count(), 1);
    TSmfTrack* t = l.track(0);
    ASSERT_EQ(t->Count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(as<TSmfNoteOn>(t->Events(i))->Data1, i);
    EXPECT_THROW(t->Events(7), EListError);

    TSmfCustomPlayer empty;
    EXPECT_THROW(empty.Song->MergeTracks(), EListError);
}

// The merge gives the order of a stable sort of all events in track order: by time, at
// equal times by track, within a track in file order. That holds for any number of tracks,
// and for a track whose ticks would run past the 32-bit range (the reader ends it there).
TEST(SmfSong, MergeOrdersLikeAStableSortOfAllTracks)
{
    std::mt19937 random(11);
    for (int tracks : {1, 2, 5, 17}) {
        SCOPED_TRACE(tracks);
        std::vector<QByteArray> chunks;
        for (int t = 0; t < tracks; ++t) {
            QByteArray events;
            for (int i = 0; i < 300; ++i) {
                uint32_t delta = random() % 3 == 0 ? 0 : random() % 40;
                if (t == 1 && i >= 200 && i < 209)
                    delta = 0x0FFFFFFF;  // past 2^31 ticks: the times turn negative
                events += varLen(delta) + bytes({0x90 + t % 16, i % 128, 0x40});
            }
            chunks.push_back(track(events));
        }
        Loaded l;
        l.load(file(96, chunks));
        std::vector<TSmfEvent*> expected;
        for (int t = 0; t < tracks; ++t)
            for (int i = 0; i < l.track(t)->Count(); ++i)
                expected.push_back(l.event(t, i));
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TSmfEvent* a, const TSmfEvent* b) { return a->Time < b->Time; });

        l.player.Song->MergeTracks();
        ASSERT_EQ(l.player.Song->Count(), 1);
        ASSERT_EQ(l.track(0)->Count(), int(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(l.event(0, int(i)), expected[i]) << "at " << i;
    }
}

TEST(SmfSong, SortListIsStable)
{
    std::mt19937 random(7);
    for (int size : {0, 1, 2, 3, 17, 1000}) {
        TSmfEventList list;
        std::vector<std::pair<int, TSmfEvent*>> expected;
        for (int i = 0; i < size; ++i) {
            auto e = std::make_unique<TSmfNoteOn>();
            e->Time = int(random() % 8);
            expected.emplace_back(e->Time, e.get());
            list.push_back(std::move(e));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        SortList(list, CompareEventTime);
        ASSERT_EQ(list.size(), expected.size());
        for (int i = 0; i < size; ++i)
            EXPECT_EQ(list[i].get(), expected[i].second) << "size " << size << " index " << i;
    }
}

TEST(SmfEvents, TempoToBpm)
{
    struct Case {
        QByteArray data;
        int bpm;
    } cases[] = {
        {bytes({0x07, 0xA1, 0x20}), 120}, {bytes({0x07, 0xA1, 0x21}), 119}, {bytes({0x09, 0x27, 0xC0}), 100},
        {bytes({0x03, 0xA9, 0x80}), 250}, {bytes({0x00, 0x00, 0x00}), 0},   {bytes({0x07, 0xA1}), 0},
    };
    for (const Case& c : cases) {
        TSmfMeta tempo;
        tempo.Status = 0xFF;
        tempo.MetaType = 0x51;
        tempo.Data = c.data;
        EXPECT_EQ(TempoToBpm(tempo), c.bpm) << c.data.toHex().constData();
    }
}

TEST(SmfEvents, MetaEventsSetTheSongInformation)
{
    TSmfCustomPlayer player;
    auto meta = [&](int type, const QByteArray& data) {
        TSmfMeta m;
        m.Status = 0xFF;
        m.MetaType = uint8_t(type);
        m.Data = data;
        m.Player = &player;
        m.Send();
    };
    meta(0x05, "la");
    meta(0x05, "li");
    meta(0x03, "");
    meta(0x06, "marker is not song text");
    EXPECT_EQ(player.SongText, QByteArray("la\r\nli\r\n\r\n"));
    meta(0x01, bytes({0x83, 0x65, 0x83, 0x58, 0x83, 0x67}));  // katakana in Shift_JIS
    EXPECT_EQ(player.SongTextString(), QStringLiteral("la\r\nli\r\n\r\nテスト\r\n"));

    meta(0x58, bytes({6, 3, 24, 8}));
    EXPECT_EQ(player.Numerator, 6);
    EXPECT_EQ(player.Denominator, 8);
    // Too short, or a power of two beyond any denominator: ignored.
    meta(0x58, bytes({3}));
    meta(0x58, bytes({3, 200}));
    EXPECT_EQ(player.Numerator, 6);
    EXPECT_EQ(player.Denominator, 8);
}

TEST(SmfEvents, VariableLengthQuantities)
{
    struct Case {
        uint32_t value;
        QByteArray encoded;
    } cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x81, 0x00})},
        {0x2000, bytes({0xC0, 0x00})},
        {0x0FFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const Case& c : cases) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(WriteVarLen(out, c.value), c.encoded.size());
        EXPECT_EQ(out.data(), c.encoded) << c.value;

        QByteArray copy = c.encoded;
        QBuffer in(&copy);
        in.open(QIODevice::ReadOnly);
        uint32_t value = 1;
        bool complete = false;
        EXPECT_EQ(ReadVarLen(in, value, &complete), c.encoded.size());
        EXPECT_TRUE(complete);
        EXPECT_EQ(value, c.value);
    }
}

TEST(SmfEvents, WriteDataGivesTheFileEncoding)
{
    const QByteArray track0 = bytes({0x00, 0x91, 0x3C, 0x40, 0x00, 0xC2, 0x05, 0x00, 0xE3, 0x00, 0x40, 0x00,
                                     0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0xFF, 0x01, 0x02, 'h',  'i'})
                              + endOfTrack();
    Loaded l;
    l.load(file(96, {track(track0)}));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const int sizes[] = {3, 2, 3, 5, 5, 0};
    TSmfTrack* t = l.track(0);
    ASSERT_EQ(t->Count(), 6);
    for (int i = 0; i < t->Count(); ++i)
        EXPECT_EQ(t->Events(i)->WriteData(out), sizes[i]) << i;
    EXPECT_EQ(out.data(), bytes({0x91, 0x3C, 0x40, 0xC2, 0x05, 0xE3, 0x00, 0x40, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0xFF,
                                 0x01, 0x02, 'h', 'i'}));
}

TEST(SmfEvents, CreateEventChoosesTheClassByStatus)
{
    EXPECT_EQ(CreateEvent(0x7F), nullptr);
    EXPECT_TRUE(as<TSmfNoteOff>(CreateEvent(0x8F).get()));
    EXPECT_TRUE(as<TSmfNoteOn>(CreateEvent(0x90).get()));
    EXPECT_TRUE(as<TSmfKeyPressure>(CreateEvent(0xA3).get()));
    EXPECT_TRUE(as<TSmfControlChange>(CreateEvent(0xB0).get()));
    EXPECT_TRUE(as<TSmfProgramChange>(CreateEvent(0xC0).get()));
    EXPECT_TRUE(as<TSmfChannelPressure>(CreateEvent(0xD0).get()));
    EXPECT_TRUE(as<TSmfPitchBend>(CreateEvent(0xE0).get()));
    EXPECT_TRUE(as<TSmfSysEx>(CreateEvent(0xF0).get()));
    EXPECT_TRUE(as<TSmfSysEx>(CreateEvent(0xF7).get()));
    EXPECT_TRUE(as<TSmfMeta>(CreateEvent(0xFF).get()));
    EXPECT_TRUE(as<TSmfMeta>(CreateEvent(0xF3).get()));
}
