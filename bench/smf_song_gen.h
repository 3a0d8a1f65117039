#pragma once

// Generated Standard MIDI Files for the benchmarks, with the time at which the tempo map
// puts each of their note messages.

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace benchsong {

inline void putVarLen(QByteArray& out, uint32_t value)
{
    char groups[5];
    int n = 0;
    do {
        groups[n++] = char(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n-- > 0)
        out.append(char(n > 0 ? (groups[n] | 0x80) : groups[n]));
}

inline void putBe32(QByteArray& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
}

inline QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(type, 4);
    putBe32(out, uint32_t(data.size()));
    return out + data;
}

inline QByteArray header(int tracks, int division)
{
    QByteArray data;
    data.append(char(0)).append(char(1));
    data.append(char(tracks >> 8)).append(char(tracks & 0xFF));
    data.append(char(division >> 8)).append(char(division & 0xFF));
    return chunk("MThd", data);
}

struct Event {
    uint32_t tick;
    QByteArray bytes;  // status and data, or a complete meta event
};

// One track chunk from events in time order, with running status and an end of track.
inline QByteArray track(const std::vector<Event>& events)
{
    QByteArray data;
    uint32_t last = 0;
    uint8_t running = 0;
    for (const Event& e : events) {
        putVarLen(data, e.tick - last);
        last = e.tick;
        const auto status = uint8_t(e.bytes[0]);
        if (status < 0xF0 && status == running) {
            data.append(e.bytes.mid(1));
        } else {
            data.append(e.bytes);
            running = status < 0xF0 ? status : 0;
        }
    }
    putVarLen(data, 0);
    data.append("\xFF\x2F\x00", 3);
    return chunk("MTrk", data);
}

inline QByteArray tempo(uint32_t bpm)
{
    const uint32_t us = 60000000u / bpm;
    QByteArray out("\xFF\x51\x03", 3);
    out.append(char(us >> 16)).append(char((us >> 8) & 0xFF)).append(char(us & 0xFF));
    return out;
}

inline QByteArray note(uint8_t status, uint8_t key, uint8_t velocity)
{
    QByteArray out;
    out.append(char(status)).append(char(key)).append(char(velocity));
    return out;
}

// A note message and the time (microseconds from the start) at which the tempo map puts it.
struct DueNote {
    uint8_t status;
    uint8_t key;
    double dueUs;
};

// A song for the timing comparison.
struct Song {
    QByteArray smf;
    std::vector<DueNote> notes;  // every note message, by due time
    double lengthUs = 0;
    int tempoEvents = 0;
};

// Tempi whose microseconds per quarter note are whole numbers, so that a player that keeps
// whole beats per minute and one that keeps the file's microseconds agree exactly.
inline const std::vector<int>& exactTempi()
{
    static const std::vector<int> tempi = {120, 150, 96, 128, 100, 160, 80, 125};
    return tempi;
}

// A song from a tempo track (tick -> BPM) and note tracks; computes the due times.
inline Song makeSong(int division, const std::map<uint32_t, int>& tempoMap,
                     const std::vector<std::vector<Event>>& noteTracks, uint32_t endTick)
{
    const auto dueUs = [&](uint32_t tick) {
        double us = 0;
        uint32_t from = 0;
        int bpm = 120;
        for (const auto& [changeTick, changeBpm] : tempoMap) {
            if (changeTick >= tick)
                break;
            us += (changeTick - from) * 60000000.0 / bpm / division;
            from = changeTick;
            bpm = changeBpm;
        }
        return us + (tick - from) * 60000000.0 / bpm / division;
    };
    std::vector<Event> tempoTrack;
    for (const auto& [tick, bpm] : tempoMap)
        tempoTrack.push_back({tick, tempo(uint32_t(bpm))});

    Song song;
    song.smf = header(int(noteTracks.size()) + 1, division) + track(tempoTrack);
    for (const auto& events : noteTracks) {
        song.smf += track(events);
        for (const Event& e : events)
            song.notes.push_back({uint8_t(e.bytes[0]), uint8_t(e.bytes[1]), dueUs(e.tick)});
    }
    std::stable_sort(song.notes.begin(), song.notes.end(),
                     [](const DueNote& a, const DueNote& b) { return a.dueUs < b.dueUs; });
    song.lengthUs = dueUs(endTick);
    song.tempoEvents = int(tempoMap.size());
    return song;
}

// Four tracks of two channels each playing sixteenth notes (32 note-ons and 32 note-offs a
// beat) under a tempo that changes every four beats.
inline Song denseSong(double seconds, int division = 480)
{
    std::map<uint32_t, int> tempoMap;
    double us = 0;
    uint32_t tick = 0;
    for (int i = 0; us < seconds * 1e6; ++i) {
        const int bpm = exactTempi()[size_t(i) % exactTempi().size()];
        tempoMap[tick] = bpm;
        tick += 4 * division;
        us += 4 * 60e6 / bpm;
    }
    const int sixteenth = division / 4;
    std::vector<std::vector<Event>> tracks(4);
    for (uint32_t t = 0; t < tick; t += sixteenth) {
        for (int tr = 0; tr < 4; ++tr) {
            for (int c = 0; c < 2; ++c) {
                const uint8_t channel = uint8_t(tr * 2 + c);
                const uint8_t key = uint8_t(48 + (t / sixteenth + channel * 3) % 36);
                tracks[tr].push_back({t, note(0x90 | channel, key, 90)});
                tracks[tr].push_back({t + sixteenth - division / 24, note(0x80 | channel, key, 0)});
            }
        }
    }
    for (auto& events : tracks)
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return makeSong(division, tempoMap, tracks, tick);
}

// A tempo event on every beat, the tempo alternating between the exact tempi, and four
// sixteenth notes a beat on one channel with a bass note on another.
inline Song tempoPerBeatSong(int beats, int division = 480)
{
    std::map<uint32_t, int> tempoMap;
    std::vector<std::vector<Event>> tracks(1);
    const int sixteenth = division / 4;
    for (int beat = 0; beat < beats; ++beat) {
        const uint32_t start = uint32_t(beat * division);
        tempoMap[start] = exactTempi()[size_t(beat) % exactTempi().size()];
        tracks[0].push_back({start, note(0x91, uint8_t(36 + beat % 12), 100)});
        for (int s = 0; s < 4; ++s) {
            const uint8_t key = uint8_t(60 + (beat * 4 + s) % 24);
            tracks[0].push_back({start + uint32_t(s * sixteenth), note(0x90, key, 90)});
            tracks[0].push_back({start + uint32_t((s + 1) * sixteenth - division / 24), note(0x80, key, 0)});
        }
        tracks[0].push_back({start + uint32_t(division - division / 24), note(0x81, uint8_t(36 + beat % 12), 0)});
    }
    std::stable_sort(tracks[0].begin(), tracks[0].end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return makeSong(division, tempoMap, tracks, uint32_t(beats * division));
}

// tracks x eventsPerTrack channel events with running status, a controller and a
// program change now and then, and a tempo track. events receives the number of events.
inline QByteArray largeFile(int tracks, int eventsPerTrack, int64_t& events)
{
    QByteArray smf = header(tracks + 1, 480);
    std::vector<Event> tempoTrack;
    for (uint32_t t = 0; t < uint32_t(eventsPerTrack) * 30; t += 1920)
        tempoTrack.push_back({t, tempo(100 + (t / 1920) % 60)});
    smf += track(tempoTrack);
    events = int64_t(tempoTrack.size()) + 1;
    for (int tr = 0; tr < tracks; ++tr) {
        std::vector<Event> list;
        uint32_t tick = 0;
        const uint8_t channel = uint8_t(tr % 16);
        for (int i = 0; i < eventsPerTrack; ++i) {
            if (i % 64 == 0)
                list.push_back({tick, note(0xB0 | channel, 7, uint8_t(80 + i % 40))});
            else if (i % 97 == 0)
                list.push_back({tick, QByteArray(1, char(0xC0 | channel)) + char(i % 128)});
            else
                list.push_back({tick, note((i % 2 ? 0x80 : 0x90) | channel, uint8_t(40 + i % 50), 100)});
            tick += (i * 7 + tr) % 60;
        }
        smf += track(list);
        events += int64_t(list.size()) + 1;
    }
    return smf;
}

// The densest song a file of about the given size can hold: one track of program changes
// in running status, two bytes each, all at tick 0. events receives their number.
inline QByteArray densestFile(int64_t bytes, int64_t& events)
{
    const int64_t count = (bytes - 30) / 2;
    QByteArray data;
    data.reserve(qsizetype(count * 2 + 8));
    data.append("\x00\xC0\x05", 3);
    for (int64_t i = 1; i < count; ++i)
        data.append("\x00\x05", 2);
    data.append("\x00\xFF\x2F\x00", 4);
    events = count + 1;
    return header(1, 480) + chunk("MTrk", data);
}

}  // namespace benchsong
