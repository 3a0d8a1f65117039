#pragma once

// Generated Standard MIDI Files for the benchmarks.

#include <QByteArray>

#include <cstdint>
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

}  // namespace benchsong
