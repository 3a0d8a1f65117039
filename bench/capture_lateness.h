#pragma once

// The note messages of a capture file and their lateness against a song's tempo map.

#include "smf_song_gen.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

namespace benchcapture {

struct Captured {
    uint8_t status;
    uint8_t key;
    double us;  // since the device was opened
};

// The note-on and note-off messages of a capture file ("MICROSECONDS HEX HEX HEX" lines),
// in the order they were written.
inline std::vector<Captured> readNotes(const QString& path)
{
    std::vector<Captured> notes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return notes;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4)
            continue;
        const int status = fields[1].toInt(nullptr, 16);
        if ((status & 0xE0) == 0x80)
            notes.push_back({uint8_t(status), uint8_t(fields[2].toInt(nullptr, 16)), fields[0].toDouble()});
    }
    return notes;
}

// The value below which the fraction p of the sorted values lie (nearest rank).
inline double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return NAN;
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return percentile(values, 0.5);
}

struct Lateness {
    double medianMs = NAN;
    double p99Ms = NAN;
    double maxMs = NAN;
    double lastNoteMs = NAN;  // the drift of the song's last note message
    size_t captured = 0;
    size_t expected = 0;
};

// Each captured message is matched with the next due message of the same status and key
// (a player may write the messages of one moment in another order than the file has them).
// The earliest due message is taken as on time: its captured time is the start of the song.
inline Lateness lateness(const benchsong::Song& song, const std::vector<Captured>& captured)
{
    std::map<int, std::deque<double>> due;
    for (const benchsong::DueNote& n : song.notes)
        due[n.status << 8 | n.key].push_back(n.dueUs);
    const double firstDue = song.notes.empty() ? 0 : song.notes.front().dueUs;
    const double lastDue = song.notes.empty() ? 0 : song.notes.back().dueUs;

    std::vector<std::pair<double, double>> matched;  // due, captured
    for (const Captured& c : captured) {
        auto it = due.find(c.status << 8 | c.key);
        if (it == due.end() || it->second.empty())
            continue;
        matched.emplace_back(it->second.front(), c.us);
        it->second.pop_front();
    }
    Lateness result;
    result.captured = matched.size();
    result.expected = song.notes.size();
    double start = NAN;
    for (const auto& [dueUs, at] : matched) {
        if (dueUs == firstDue) {
            start = at - dueUs;
            break;
        }
    }
    if (std::isnan(start))
        return result;
    std::vector<double> late;
    for (const auto& [dueUs, at] : matched) {
        late.push_back((at - start - dueUs) / 1000.0);
        if (dueUs == lastDue)
            result.lastNoteMs = late.back();
    }
    std::sort(late.begin(), late.end());
    result.medianMs = percentile(late, 0.5);
    result.p99Ms = percentile(late, 0.99);
    result.maxMs = late.back();
    return result;
}

}  // namespace benchcapture
