#include "smf/smf_unit.h"

#include "platform/CodePage932.h"
#include "smf/midi_out.h"

#include <algorithm>

namespace {

// One byte from the stream; false at the end of the data.
bool readByte(QIODevice& stream, uint8_t& byte)
{
    char c;
    if (!stream.getChar(&c))
        return false;
    byte = static_cast<uint8_t>(c);
    return true;
}

void writeByte(QIODevice& stream, uint8_t byte)
{
    stream.putChar(static_cast<char>(byte));
}

// Reads a length followed by that many bytes. The length is checked against the bytes
// really present before anything is allocated, so a damaged length cannot claim memory.
bool readCountedBytes(QIODevice& stream, QByteArray& data)
{
    uint32_t length = 0;
    bool complete = false;
    ReadVarLen(stream, length, &complete);
    if (!complete || length > static_cast<uint64_t>(std::max<qint64>(stream.bytesAvailable(), 0)))
        return false;
    data = stream.read(length);
    return data.size() == static_cast<qsizetype>(length);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Channel events

bool TSmfTwoByteEvent::Send()
{
    if (!Player || !Player->MidiOut)
        return false;
    return Player->MidiOut->SendDataTo(Status, Data1, Data2, Port);
}

bool TSmfTwoByteEvent::ReadData(QIODevice& stream)
{
    // Data bytes are taken as they come, without testing the top bit.
    return readByte(stream, Data1) && readByte(stream, Data2);
}

int TSmfTwoByteEvent::WriteData(QIODevice& stream) const
{
    writeByte(stream, Status);
    writeByte(stream, Data1);
    writeByte(stream, Data2);
    return 3;
}

bool TSmfOneByteEvent::Send()
{
    if (!Player || !Player->MidiOut)
        return false;
    return Player->MidiOut->SendDataTo(Status, Data1, 0, Port);
}

bool TSmfOneByteEvent::ReadData(QIODevice& stream)
{
    return readByte(stream, Data1);
}

int TSmfOneByteEvent::WriteData(QIODevice& stream) const
{
    writeByte(stream, Status);
    writeByte(stream, Data1);
    return 2;
}

bool TSmfPitchBend::Send()
{
    if (!Player || !Player->MidiOut)
        return false;
    return Player->MidiOut->SendDataTo(Status, Value & 0x7F, (Value >> 7) & 0x7F, Port);
}

bool TSmfPitchBend::ReadData(QIODevice& stream)
{
    uint8_t lsb = 0, msb = 0;
    if (!readByte(stream, lsb) || !readByte(stream, msb))
        return false;
    Value = (uint32_t(msb) << 7) | lsb;
    return true;
}

int TSmfPitchBend::WriteData(QIODevice& stream) const
{
    writeByte(stream, Status);
    writeByte(stream, Value & 0x7F);
    writeByte(stream, (Value >> 7) & 0x7F);
    return 3;
}

// ---------------------------------------------------------------------------------------
// System-exclusive and meta events

bool TSmfSysEx::Send()
{
    if (!Player || !Player->MidiOut)
        return false;
    QByteArray message;
    if (Status == 0xF0)
        message.append(char(0xF0));
    message.append(Data);
    if (message.isEmpty())
        return false;
    return Player->MidiOut->LongMessage(reinterpret_cast<const uint8_t*>(message.constData()),
                                        static_cast<int>(message.size()), Port);
}

bool TSmfSysEx::ReadData(QIODevice& stream)
{
    return readCountedBytes(stream, Data);
}

int TSmfSysEx::WriteData(QIODevice& stream) const
{
    writeByte(stream, Status);
    const int lengthBytes = WriteVarLen(stream, static_cast<uint32_t>(Data.size()));
    stream.write(Data);
    return 1 + lengthBytes + static_cast<int>(Data.size());
}

bool TSmfMeta::Send()
{
    if (!Player || Status != 0xFF)
        return true;
    switch (MetaType) {
    case 0x01:  // text
    case 0x03:  // sequence or track name
    case 0x05:  // lyric
        Player->SongText.append(Data);
        Player->SongText.append("\r\n");
        break;
    case 0x58:  // time signature: numerator, denominator as a power of two
        // A short event or an exponent beyond the range of the value is ignored.
        if (Data.size() >= 2 && uint8_t(Data[1]) <= 30) {
            Player->Numerator = uint8_t(Data[0]);
            Player->Denominator = int32_t(1) << uint8_t(Data[1]);
        }
        break;
    default:
        // Tempo is applied by the playback thread; port and end of track act in the reader.
        break;
    }
    return true;
}

bool TSmfMeta::ReadData(QIODevice& stream)
{
    return readByte(stream, MetaType) && readCountedBytes(stream, Data);
}

int TSmfMeta::WriteData(QIODevice& stream) const
{
    if (IsMeta(0x2F))
        return 0;
    writeByte(stream, Status);
    writeByte(stream, MetaType);
    const int lengthBytes = WriteVarLen(stream, static_cast<uint32_t>(Data.size()));
    stream.write(Data);
    return 2 + lengthBytes + static_cast<int>(Data.size());
}

// ---------------------------------------------------------------------------------------
// Helpers

std::unique_ptr<TSmfEvent> CreateEvent(uint8_t status)
{
    switch (status & 0xF0) {
    case 0x80: return std::make_unique<TSmfNoteOff>();
    case 0x90: return std::make_unique<TSmfNoteOn>();
    case 0xA0: return std::make_unique<TSmfKeyPressure>();
    case 0xB0: return std::make_unique<TSmfControlChange>();
    case 0xC0: return std::make_unique<TSmfProgramChange>();
    case 0xD0: return std::make_unique<TSmfChannelPressure>();
    case 0xE0: return std::make_unique<TSmfPitchBend>();
    case 0xF0:
        // F0 and the escape form F7 are system-exclusive data with a length; the other
        // system statuses get the meta layout.
        if (status == 0xF0 || status == 0xF7)
            return std::make_unique<TSmfSysEx>();
        return std::make_unique<TSmfMeta>();
    default:
        return nullptr;
    }
}

int ReadVarLen(QIODevice& stream, uint32_t& value, bool* complete)
{
    value = 0;
    int count = 0;
    uint8_t byte = 0;
    bool done = false;
    while (readByte(stream, byte)) {
        ++count;
        // Bits shifted out of the 32-bit value are lost.
        value = (value << 7) | (byte & 0x7F);
        if (byte < 0x80) {
            done = true;
            break;
        }
    }
    if (complete)
        *complete = done;
    return count;
}

int WriteVarLen(QIODevice& stream, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0 && n < 5);
    for (int i = n - 1; i >= 0; --i)
        writeByte(stream, i > 0 ? (groups[i] | 0x80) : groups[i]);
    return n;
}

uint16_t SwapWord(uint16_t bigEndian)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&bigEndian);
    return uint16_t((b[0] << 8) | b[1]);
}

uint32_t SwapLong(uint32_t bigEndian)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&bigEndian);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

int TempoToBpm(const TSmfMeta& tempo)
{
    if (tempo.Data.size() < 3)
        return 0;
    const uint32_t usPerQuarter = (uint32_t(uint8_t(tempo.Data[0])) << 16)
                                  | (uint32_t(uint8_t(tempo.Data[1])) << 8) | uint8_t(tempo.Data[2]);
    if (usPerQuarter == 0)
        return 0;
    return static_cast<int>(60000000u / usPerQuarter);
}

int CompareEventTime(const TSmfEvent& left, const TSmfEvent& right)
{
    // The difference, kept in range so that far-apart times cannot flip the order.
    const int64_t d = int64_t(left.Time) - int64_t(right.Time);
    return static_cast<int>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

namespace {

void sortRange(TSmfEventList& list, int lo, int hi, TSmfEventList& scratch, TSmfCompare compare)
{
    if (lo >= hi)
        return;
    const int mid = (lo + hi) / 2;
    sortRange(list, lo, mid, scratch, compare);
    sortRange(list, mid + 1, hi, scratch, compare);

    const int leftCount = mid - lo + 1;
    for (int i = 0; i < leftCount; ++i)
        scratch[i] = std::move(list[lo + i]);
    int i = 0, j = mid + 1, k = lo;
    while (i < leftCount && j <= hi) {
        // Ties go to the left half: this keeps the sort stable.
        if (compare(*scratch[i], *list[j]) <= 0)
            list[k++] = std::move(scratch[i++]);
        else
            list[k++] = std::move(list[j++]);
    }
    while (i < leftCount)
        list[k++] = std::move(scratch[i++]);
}

}  // namespace

void SortList(TSmfEventList& list, TSmfCompare compare)
{
    const int count = static_cast<int>(list.size());
    if (count < 2)
        return;
    TSmfEventList scratch(count / 2 + 1);
    sortRange(list, 0, count - 1, scratch, compare);
}

// ---------------------------------------------------------------------------------------
// Track and song

TSmfEvent* TSmfTrack::Events(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[index].get();
}

TSmfTrack* TSmfSong::Tracks(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return tracks_[index].get();
}

TSmfTrack* TSmfSong::AddTrack()
{
    tracks_.push_back(std::make_unique<TSmfTrack>());
    return tracks_.back().get();
}

void TSmfSong::LoadFromStream(QIODevice& stream)
{
    Clear();
    TSmfReadSMF reader(this);
    reader.Read(stream);
}

void TSmfSong::MergeTracks()
{
    TSmfTrack* destination = Tracks(0);
    // Appended track by track in song order, with room made once and the emptied tracks
    // freed together: a file of many small tracks must not cost time by the square of
    // their number.
    TSmfEventList& target = destination->Items();
    size_t total = target.size();
    for (size_t i = 1; i < tracks_.size(); ++i)
        total += tracks_[i]->Items().size();
    target.reserve(total);
    for (size_t i = 1; i < tracks_.size(); ++i) {
        for (auto& event : tracks_[i]->Items())
            target.push_back(std::move(event));
    }
    tracks_.erase(tracks_.begin() + 1, tracks_.end());
    Format = 0;
    SortTracks();
}

void TSmfSong::SortTracks()
{
    for (auto& track : tracks_)
        SortList(track->Items(), CompareEventTime);
}

// ---------------------------------------------------------------------------------------
// Player base

TSmfCustomPlayer::TSmfCustomPlayer()
    : MidiOut(std::make_unique<TMidiOut>()), Song(std::make_unique<TSmfSong>(this))
{
}

TSmfCustomPlayer::~TSmfCustomPlayer() = default;

QString TSmfCustomPlayer::SongTextString() const
{
    return CodePage932::toUnicode(SongText);
}
