// The Standard MIDI File reader.

#include "smf/smf_unit.h"

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

const char HeaderFailed[] = QT_TRANSLATE_NOOP("TSmfSong", "SMFヘッダの読み出しに失敗しました。");
const char NotMidiFile[] = QT_TRANSLATE_NOOP("TSmfSong", "MIDIファイルではありません。");
const char TrackHeaderBroken[] = QT_TRANSLATE_NOOP("TSmfSong", "MIDIファイルのトラック%1ヘッダが壊れています");
const char NoDivision[] = QT_TRANSLATE_NOOP("TSmfSong", "MIDIファイルの分解能が0のため再生できません。");
const char NoTracks[] = QT_TRANSLATE_NOOP("TSmfSong", "MIDIファイルにトラックがないため再生できません。");

constexpr qint64 HeaderFieldsSize = 6;

// A chunk type is four ASCII characters. Anything else where a chunk header belongs means
// that a length before it was wrong, not that an unknown chunk follows.
bool isChunkType(const char* type)
{
    return std::all_of(type, type + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Moves the stream to pos, or to its end when pos lies beyond it.
void seekClamped(QIODevice& stream, qint64 pos)
{
    stream.seek(std::min(pos, stream.size()));
}

// The event data of a track chunk, read straight from its bytes (a call per byte through
// the stream would cost more than everything else that reading an event does). Every read
// checks the bytes that are really left and fails at their end.
class ChunkBytes {
public:
    explicit ChunkBytes(const QByteArray& data)
        : p_(reinterpret_cast<const uint8_t*>(data.constData())), end_(p_ + data.size())
    {
    }

    bool atEnd() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }
    uint8_t peek() const { return *p_; }
    void skip() { ++p_; }

    bool byte(uint8_t& value)
    {
        if (p_ == end_)
            return false;
        value = *p_++;
        return true;
    }

    // A variable-length quantity; bits shifted out of the 32-bit value are lost. False
    // when the data end before its last byte.
    bool varLen(uint32_t& value)
    {
        value = 0;
        while (p_ != end_) {
            const uint8_t b = *p_++;
            value = (value << 7) | (b & 0x7F);
            if (b < 0x80)
                return true;
        }
        return false;
    }

    // A length and that many bytes.
    bool counted(QByteArray& data)
    {
        uint32_t length = 0;
        if (!varLen(length) || length > left())
            return false;
        data = QByteArray(reinterpret_cast<const char*>(p_), qsizetype(length));
        p_ += length;
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The bytes that follow the status byte, as the event's class reads them (ReadData).
bool readEventData(TSmfEvent& event, ChunkBytes& in)
{
    switch (event.Status & 0xF0) {
    case 0xC0:
    case 0xD0: return in.byte(static_cast<TSmfOneByteEvent&>(event).Data1);
    case 0xE0: {
        uint8_t lsb = 0, msb = 0;
        if (!in.byte(lsb) || !in.byte(msb))
            return false;
        static_cast<TSmfPitchBend&>(event).Value = (uint32_t(msb) << 7) | lsb;
        return true;
    }
    case 0xF0:
        if (event.Status == 0xF0 || event.Status == 0xF7)
            return in.counted(static_cast<TSmfSysEx&>(event).Data);
        {
            auto& meta = static_cast<TSmfMeta&>(event);
            return in.byte(meta.MetaType) && in.counted(meta.Data);
        }
    default: {
        auto& twoBytes = static_cast<TSmfTwoByteEvent&>(event);
        return in.byte(twoBytes.Data1) && in.byte(twoBytes.Data2);
    }
    }
}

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
    char header[14];
    const qint64 headerStart = stream.pos();
    if (stream.read(header, sizeof header) != qint64(sizeof header))
        throw ESmfReadSMF(QCoreApplication::translate("TSmfSong", HeaderFailed));
    if (memcmp(header, "MThd", 4) != 0)
        throw ESmfReadSMF(QCoreApplication::translate("TSmfSong", NotMidiFile));
    // A longer header (a later revision of the format) keeps its extra bytes to itself; a
    // shorter one still holds the three fields every file has.
    const qint64 headerLength = std::max<qint64>(qFromBigEndian<uint32_t>(header + 4), HeaderFieldsSize);
    seekClamped(stream, headerStart + 8 + headerLength);
    Song->Format = qFromBigEndian<uint16_t>(header + 8);
    TrackCount = qFromBigEndian<uint16_t>(header + 10);
    Song->Division = qFromBigEndian<uint16_t>(header + 12);
    // Without ticks per quarter note (or per frame, for a time-code division) no event has
    // a time: such a file cannot be played. Any frame rate has a tick length, and plays.
    if (Song->TimeCodeDivision() ? (Song->Division & 0xFF) == 0 : Song->Division == 0)
        throw ESmfReadSMF(QCoreApplication::translate("TSmfSong", NoDivision));
    if (TrackCount == 0)
        throw ESmfReadSMF(QCoreApplication::translate("TSmfSong", NoTracks));
}

void TSmfReadSMF::ReadTrack(QIODevice& stream)
{
    TSmfTrack* track = Song->AddTrack();
    const int trackNumber = Song->Count() - 1;

    // Chunks of other types may stand between the tracks; readers skip them by their length.
    char chunkHeader[8];
    for (;;) {
        if (stream.read(chunkHeader, sizeof chunkHeader) != qint64(sizeof chunkHeader) || !isChunkType(chunkHeader))
            throw ESmfReadSMF(QCoreApplication::translate("TSmfSong", TrackHeaderBroken).arg(trackNumber));
        if (memcmp(chunkHeader, "MTrk", 4) == 0)
            break;
        seekClamped(stream, stream.pos() + qFromBigEndian<uint32_t>(chunkHeader + 4));
    }

    // The events are read from the chunk's own bytes: an event whose data would run past
    // the declared end is not read. Otherwise the chunks of a damaged file could each claim
    // the bytes of all the chunks after them, and a file could cost many times its own
    // size in memory.
    const qint64 chunkStart = stream.pos();
    const qint64 chunkEnd = chunkStart + qFromBigEndian<uint32_t>(chunkHeader + 4);
    QByteArray chunkData = stream.read(std::min(chunkEnd - chunkStart, std::max<qint64>(stream.bytesAvailable(), 0)));
    ChunkBytes chunk(chunkData);

    uint64_t tick = 0;  // wide enough that no sum of delta times wraps
    uint8_t port = 0;
    uint8_t runningStatus = 0;
    TSmfEventList& events = track->Items();
    // No event takes fewer than two bytes (a delta time and a data byte): room for all.
    events.reserve(events.size() + chunk.left() / 2);

    // A port event applies to the events just before it at the same tick too, which were
    // read before their port was known: in the end every event of that tick is on the
    // tick's last port. That is settled once, when the tick's events are complete, so that
    // a track full of port events does not take quadratic time.
    size_t tickStart = 0;  // index of the first event at the current tick
    bool tickPortChanged = false;
    const auto settleTickPort = [&](size_t end) {
        if (tickPortChanged) {
            for (size_t i = tickStart; i < end; ++i)
                events[i]->Port = port;
        }
        tickPortChanged = false;
    };

    // Every way out of this loop on damaged data ends the track where the good data ends:
    // nothing is created from bytes that were not there.
    while (!chunk.atEnd()) {
        uint32_t delta = 0;
        if (!chunk.varLen(delta))
            break;  // the data ended inside the delta time
        tick += delta;
        if (tick > uint64_t(INT32_MAX))
            break;  // a time beyond any an event can hold: the rest of the track cannot be placed

        if (chunk.atEnd())
            break;
        if (chunk.peek() >= 0x80) {
            runningStatus = chunk.peek();
            chunk.skip();
        } else if (runningStatus == 0) {
            // A data byte before any status has no event to belong to: the rest of the
            // chunk cannot be interpreted, so the track ends here.
            break;
        }

        TSmfEventPtr event = Song->NewEvent(runningStatus);
        event->Player = Song->Player;
        event->Status = runningStatus;
        event->Time = static_cast<int32_t>(tick);
        if (!readEventData(*event, chunk))
            break;  // the data ended inside the event
        if (!events.empty() && events.back()->Time != event->Time) {
            settleTickPort(events.size());
            tickStart = events.size();
        }
        TSmfEvent* current = event.get();
        events.push_back(std::move(event));

        if (current->Status == 0xFF) {
            const auto* meta = static_cast<const TSmfMeta*>(current);
            if (meta->MetaType == 0x21) {
                if (!meta->Data.isEmpty()) {
                    port = static_cast<uint8_t>(meta->Data[0]);
                    tickPortChanged = true;
                }
            } else if (meta->MetaType == 0x2F) {
                // End of track: it keeps port 0.
                settleTickPort(events.size() - 1);
                break;
            } else if (meta->MetaType == 0x51) {
                const int bpm = TempoToBpm(*meta);
                if (Song->Player && Song->Player->Tempo == -1 && bpm > 0)
                    Song->Player->Tempo = bpm;
            }
        }
        current->Port = port;
    }
    settleTickPort(events.size());

    // The next chunk starts at the declared end of this one, whatever the loop consumed;
    // a chunk that claims more than the data holds ends with the data.
    seekClamped(stream, chunkEnd);
}
