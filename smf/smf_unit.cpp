#include "smf/smf_unit.h"

#include "platform/CodePage932.h"
#include "smf/midi_out.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>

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

namespace {

// An event made in a song's storage: ending it runs its destructor and leaves the memory
// to the storage.
template <class Event>
class TStoredEvent final : public Event {
protected:
    void Release() override { this->~TStoredEvent(); }
};

// Makes events with new, or in storage when one is given.
class EventMaker {
public:
    explicit EventMaker(std::pmr::memory_resource* storage = nullptr) : storage_(storage) {}

    // The event of the class that status makes, with its Status set: the timing thread tells
    // events apart by their status byte alone.
    TSmfEvent* make(uint8_t status) const
    {
        TSmfEvent* event = makeClass(status);
        if (event)
            event->Status = status;
        return event;
    }

private:
    TSmfEvent* makeClass(uint8_t status) const
    {
        switch (status & 0xF0) {
        case 0x80: return make<TSmfNoteOff>();
        case 0x90: return make<TSmfNoteOn>();
        case 0xA0: return make<TSmfKeyPressure>();
        case 0xB0: return make<TSmfControlChange>();
        case 0xC0: return make<TSmfProgramChange>();
        case 0xD0: return make<TSmfChannelPressure>();
        case 0xE0: return make<TSmfPitchBend>();
        case 0xF0:
            // F0 and the escape form F7 are system-exclusive data with a length; the other
            // system statuses get the meta layout.
            if (status == 0xF0 || status == 0xF7)
                return make<TSmfSysEx>();
            return make<TSmfMeta>();
        default: return nullptr;
        }
    }

    template <class Event>
    TSmfEvent* make() const
    {
        if (!storage_)
            return new Event;
        using Stored = TStoredEvent<Event>;
        return ::new (storage_->allocate(sizeof(Stored), alignof(Stored))) Stored;
    }

    std::pmr::memory_resource* storage_;
};

// The blocks of a song's storage. A large one lies in transparent huge pages where the
// system offers them: a dense song fills tens of megabytes at once, and touching them the
// first time costs a page fault per 2 MB rather than per 4 KB.
class SongBlocks final : public std::pmr::memory_resource {
private:
    static constexpr size_t HugePage = size_t(2) << 20;

    void* do_allocate(size_t bytes, size_t alignment) override
    {
        if (bytes < HugePage)
            return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        void* block = ::operator new(bytes, std::align_val_t(HugePage));
        madvise(block, bytes, MADV_HUGEPAGE);  // only advice: without it the pages are small
        return block;
    }

    void do_deallocate(void* block, size_t bytes, size_t alignment) override
    {
        if (bytes < HugePage)
            std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        else
            ::operator delete(block, std::align_val_t(HugePage));
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

SongBlocks songBlocks;

}  // namespace

std::unique_ptr<TSmfEvent> CreateEvent(uint8_t status)
{
    return std::unique_ptr<TSmfEvent>(EventMaker().make(status));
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
    const uint32_t usPerQuarter =
        (uint32_t(uint8_t(tempo.Data[0])) << 16) | (uint32_t(uint8_t(tempo.Data[1])) << 8) | uint8_t(tempo.Data[2]);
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

long double TSmfSong::TicksPerSecond() const
{
    if (!TimeCodeDivision())
        return 0;
    const int frames = -static_cast<int8_t>(Division >> 8);  // 1 to 128
    const long double framesPerSecond = frames == 29 ? 30000.0L / 1001.0L : frames;
    return framesPerSecond * (Division & 0xFF);
}

TSmfTrack* TSmfSong::AddTrack()
{
    tracks_.push_back(std::make_unique<TSmfTrack>());
    return tracks_.back().get();
}

void TSmfSong::Clear()
{
    tracks_.clear();
    storage_.reset();
}

TSmfEventPtr TSmfSong::NewEvent(uint8_t status)
{
    if (!storage_)
        storage_ = std::make_unique<std::pmr::monotonic_buffer_resource>(&songBlocks);
    return TSmfEventPtr(EventMaker(storage_.get()).make(status));
}

void TSmfSong::LoadFromStream(QIODevice& stream)
{
    Clear();
    // Room for the events of a dense file in one piece: a channel event takes 24 to 32
    // bytes here and at least 2 in the file. Memory that is not used is not touched.
    const qint64 bytes = std::max<qint64>(stream.bytesAvailable(), 0);
    storage_ = std::make_unique<std::pmr::monotonic_buffer_resource>(
        size_t(std::clamp<qint64>(bytes * 12, 4096, qint64(1) << 30)), &songBlocks);
    TSmfReadSMF reader(this);
    reader.Read(stream);
}

namespace {

// The order of a track's next event among all tracks' next events: by time, then by track
// number, in one integer.
uint64_t mergeKey(int32_t time, size_t track)
{
    return uint64_t(uint32_t(time) ^ 0x80000000u) << 32 | uint32_t(track);
}

constexpr uint64_t NoMoreEvents = UINT64_MAX;

// The tracks' next events in a tournament: every inner node of a complete binary tree over
// the tracks keeps the later of the two keys that met there, and the earliest key wins.
// After a track's event is taken, its next key replays only the matches on its way to the
// root, with minimum and maximum rather than branches that the processor could not predict.
class MergeTournament {
public:
    explicit MergeTournament(const std::vector<uint64_t>& keys)
    {
        while (leaves_ < keys.size())
            leaves_ *= 2;
        std::vector<uint64_t> winners(2 * leaves_, NoMoreEvents);
        std::copy(keys.begin(), keys.end(), winners.begin() + leaves_);
        losers_.assign(leaves_, NoMoreEvents);
        for (size_t node = leaves_ - 1; node >= 1; --node) {
            losers_[node] = std::max(winners[2 * node], winners[2 * node + 1]);
            winners[node] = std::min(winners[2 * node], winners[2 * node + 1]);
        }
        winner_ = leaves_ > 1 ? winners[1] : winners[leaves_];
    }

    uint64_t winner() const { return winner_; }

    // The winner once the track's key has become key (NoMoreEvents when it is used up).
    uint64_t replay(size_t track, uint64_t key)
    {
        for (size_t node = (track + leaves_) / 2; node >= 1; node /= 2) {
            const uint64_t loser = losers_[node];
            losers_[node] = std::max(loser, key);
            key = std::min(loser, key);
        }
        winner_ = key;
        return key;
    }

private:
    size_t leaves_ = 1;
    std::vector<uint64_t> losers_;
    uint64_t winner_ = NoMoreEvents;
};

}  // namespace

void TSmfSong::MergeTracks()
{
    Tracks(0);  // a song without tracks has nothing to merge into
    // The times of all events, track after track, in one dense list: the merge reads them
    // from there rather than from events spread over the song's storage. Tracks are in time
    // order as read (the reader ends a track before its ticks pass the 32-bit range); a track
    // put together out of order by other means is sorted.
    size_t total = 0;
    for (const auto& track : tracks_)
        total += track->Items().size();
    const std::unique_ptr<int32_t[]> times(new int32_t[total]);  // filled below
    std::vector<size_t> start(tracks_.size() + 1, total);        // of each track, in times
    for (size_t i = 0, at = 0; i < tracks_.size(); ++i) {
        TSmfEventList& items = tracks_[i]->Items();
        const auto collect = [&] {
            bool ordered = true;
            for (size_t j = 0; j < items.size(); ++j) {
                times[at + j] = items[j]->Time;
                ordered = ordered && (j == 0 || times[at + j - 1] <= times[at + j]);
            }
            return ordered;
        };
        if (!collect()) {
            SortList(items, CompareEventTime);
            collect();
        }
        start[i] = at;
        at += items.size();
    }

    if (tracks_.size() > 1) {
        // A merge of the ordered tracks that takes, at equal times, the event of the track
        // with the lower number: the order of a stable sort of all events in track order,
        // without sorting. A track that is used up frees its list at once.
        std::vector<size_t> next(start.begin(), start.end() - 1);  // of each track, in times
        std::vector<uint64_t> firstKeys(tracks_.size(), NoMoreEvents);
        for (size_t i = 0; i < tracks_.size(); ++i) {
            if (next[i] < start[i + 1])
                firstKeys[i] = mergeKey(times[next[i]], i);
        }
        MergeTournament tournament(firstKeys);
        TSmfEventList merged;
        merged.reserve(total);
        for (uint64_t winner = tournament.winner(); winner != NoMoreEvents;) {
            const size_t track = uint32_t(winner);
            TSmfEventList& items = tracks_[track]->Items();
            const size_t index = next[track] - start[track];
            merged.push_back(std::move(items[index]));
            // The merge reads as many places at once as there are tracks, too many for the
            // processor to foresee: say what this track needs a little later.
            __builtin_prefetch(items.data() + index + 16);
            __builtin_prefetch(times.get() + next[track] + 32);
            uint64_t key = NoMoreEvents;
            if (++next[track] < start[track + 1])
                key = mergeKey(times[next[track]], track);
            else
                TSmfEventList().swap(items);
            winner = tournament.replay(track, key);
        }
        tracks_[0]->Items() = std::move(merged);
        tracks_.erase(tracks_.begin() + 1, tracks_.end());
    }
    Format = 0;
}

void TSmfSong::SortTracks()
{
    for (auto& track : tracks_)
        SortList(track->Items(), CompareEventTime);
}

// ---------------------------------------------------------------------------------------
// Player base

TSmfCustomPlayer::TSmfCustomPlayer() : MidiOut(std::make_unique<TMidiOut>()), Song(std::make_unique<TSmfSong>(this)) {}

TSmfCustomPlayer::~TSmfCustomPlayer() = default;

QString TSmfCustomPlayer::SongTextString() const
{
    return CodePage932::toUnicode(SongText);
}
