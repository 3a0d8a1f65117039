#pragma once

// Small Standard MIDI Files built from bytes in the test.

#include <QBuffer>
#include <QByteArray>

#include <initializer_list>
#include <vector>

namespace smftest {

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

inline QByteArray be32(uint32_t v)
{
    return bytes({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

inline QByteArray header(int format, int tracks, int division)
{
    return QByteArray("MThd") + be32(6)
           + bytes({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, (division >> 8) & 0xFF, division & 0xFF});
}

// A track chunk whose length is that of the events (or the given length).
inline QByteArray track(const QByteArray& events, int64_t declaredLength = -1)
{
    return QByteArray("MTrk") + be32(declaredLength < 0 ? uint32_t(events.size()) : uint32_t(declaredLength)) + events;
}

inline const QByteArray& endOfTrack()
{
    static const QByteArray eot = bytes({0x00, 0xFF, 0x2F, 0x00});
    return eot;
}

// A format-1 file from complete track chunks.
inline QByteArray file(int division, const std::vector<QByteArray>& chunks, int declaredTracks = -1)
{
    QByteArray out = header(1, declaredTracks < 0 ? int(chunks.size()) : declaredTracks, division);
    for (const QByteArray& c : chunks)
        out += c;
    return out;
}

inline QByteArray varLen(uint32_t value)
{
    QByteArray out;
    out.prepend(char(value & 0x7F));
    while (value >>= 7)
        out.prepend(char((value & 0x7F) | 0x80));
    return out;
}

// The tempo meta event for a tempo in beats per minute, after a delta time.
inline QByteArray tempoEvent(int delta, uint32_t usPerQuarter)
{
    return bytes({delta, 0xFF, 0x51, 0x03, int(usPerQuarter >> 16) & 0xFF, int(usPerQuarter >> 8) & 0xFF,
                  int(usPerQuarter) & 0xFF});
}

}  // namespace smftest
