// The Standard MIDI File reader.

#include "smf/smf_unit.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

const char kHeaderFailed[] = "SMFヘッダの読み出しに失敗しました。";
const char kNotMidiFile[] = "MIDIファイルではありません。";
const char kTrackHeaderBroken[] = "MIDIファイルのトラック%1ヘッダが壊れています";
const char kNoDivision[] = "MIDIファイルの分解能が0のため再生できません。";

}  // namespace

void TSmfReadSMF::Read(QIODevice& stream)
{
    ReadHeader(stream);
    if (Song->Player)
        Song->Player->Tempo = -1;  // no tempo event seen yet
    for (int i = 0; i < TrackCount; ++i)
        ReadTrack(stream);
}

void TSmfReadSMF::ReadHeader(QIODevice& stream)
{
    // The header length field is not examined: the header is always taken as 6 data bytes.
    char header[14];
    if (stream.read(header, sizeof header) != qint64(sizeof header))
        throw ESmfReadSMF(QString::fromUtf8(kHeaderFailed));
    if (memcmp(header, "MThd", 4) != 0)
        throw ESmfReadSMF(QString::fromUtf8(kNotMidiFile));
    Song->Format = qFromBigEndian<uint16_t>(header + 8);
    TrackCount = qFromBigEndian<uint16_t>(header + 10);
    // A time-code division (top bit set) is taken as an ordinary tick count.
    Song->Division = qFromBigEndian<uint16_t>(header + 12);
    // Without ticks per quarter note no event has a time: such a file cannot be played.
    if (Song->Division == 0)
        throw ESmfReadSMF(QString::fromUtf8(kNoDivision));
}

void TSmfReadSMF::ReadTrack(QIODevice& stream)
{
    TSmfTrack* track = Song->AddTrack();
    const int trackNumber = Song->Count() - 1;

    char chunkHeader[8];
    if (stream.read(chunkHeader, sizeof chunkHeader) != qint64(sizeof chunkHeader)
        || memcmp(chunkHeader, "MTrk", 4) != 0)
        throw ESmfReadSMF(QString::fromUtf8(kTrackHeaderBroken).arg(trackNumber));

    const qint64 chunkStart = stream.pos();
    const qint64 chunkEnd = chunkStart + qFromBigEndian<uint32_t>(chunkHeader + 4);
    uint32_t tick = 0;  // wraps rather than overflowing on absurd delta times
    uint8_t port = 0;
    uint8_t runningStatus = 0;
    TSmfEventList& events = track->Items();

    // Every way out of this loop on damaged data ends the track where the good data ends:
    // nothing is created from bytes that were not there.
    while (stream.pos() < chunkEnd) {
        uint32_t delta = 0;
        bool complete = false;
        ReadVarLen(stream, delta, &complete);
        if (!complete)
            break;  // the data ended inside the delta time
        tick += delta;

        char c;
        if (!stream.getChar(&c))
            break;
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x80) {
            runningStatus = byte;
        } else {
            // A data byte before any status has no event to belong to: the rest of the
            // chunk cannot be interpreted, so the track ends here.
            if (runningStatus == 0)
                break;
            stream.seek(stream.pos() - 1);
        }

        std::unique_ptr<TSmfEvent> event = CreateEvent(runningStatus);
        event->Player = Song->Player;
        event->Status = runningStatus;
        event->Time = static_cast<int32_t>(tick);
        if (!event->ReadData(stream))
            break;  // the data ended inside the event
        TSmfEvent* current = event.get();
        events.push_back(std::move(event));

        if (current->Status == 0xFF) {
            const auto* meta = static_cast<const TSmfMeta*>(current);
            if (meta->MetaType == 0x21) {
                // The port applies to this event and to the events just before it at the
                // same time, which were read before their port was known.
                if (!meta->Data.isEmpty()) {
                    port = static_cast<uint8_t>(meta->Data[0]);
                    for (auto it = events.rbegin() + 1; it != events.rend(); ++it) {
                        if ((*it)->Time != current->Time)
                            break;
                        (*it)->Port = port;
                    }
                }
            } else if (meta->MetaType == 0x2F) {
                break;  // end of track: keeps port 0
            } else if (meta->MetaType == 0x51) {
                const int bpm = TempoToBpm(*meta);
                if (Song->Player && Song->Player->Tempo == -1 && bpm > 0)
                    Song->Player->Tempo = bpm;
            }
        }
        current->Port = port;
    }

    // The next chunk starts at the declared end of this one, whatever the loop consumed;
    // a chunk that claims more than the data holds ends with the data.
    stream.seek(std::min(chunkEnd, stream.size()));
}
