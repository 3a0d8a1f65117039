#pragma once

// The in-memory form of a Standard MIDI File: one object per event, tracks that own their
// events, a song that owns its tracks (and the storage its reader makes events in), the
// reader that fills a song from a stream, and the base player object that owns a song and
// a MIDI output port.

#include "platform/Exception.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

class TMidiOut;
class TSmfCustomPlayer;
class TSmfSong;

// A Standard MIDI File that cannot be read.
class ESmfReadSMF : public Exception {
public:
    using Exception::Exception;
};

// An index outside a track or song (for example merging a song that has no track).
class EListError : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------------------------------
// Events

class TSmfEvent {
public:
    virtual ~TSmfEvent() = default;

    // Performs the event: channel and system-exclusive events go to Player->MidiOut on
    // Port (returns the port's result); meta events update the player's song information.
    virtual bool Send() = 0;
    // Reads the bytes that follow the status byte. Returns false when the stream ended
    // before the event was complete (the event must then be discarded).
    virtual bool ReadData(QIODevice& stream) = 0;
    // Writes the event's encoding, always starting with the status byte; returns the
    // number of bytes written.
    virtual int WriteData(QIODevice& stream) const = 0;
    // The class name, as written to the debugger output.
    virtual const char* ClassName() const = 0;

    int Channel() const { return Status & 0x0F; }

    // In this order the fields leave room for the data bytes of the channel events, which
    // keeps the objects of the commonest events small.
    TSmfCustomPlayer* Player = nullptr;  // not owned
    int32_t Time = 0;
    uint8_t Status = 0;
    uint8_t Port = 0;

protected:
    // Ends the event: deletes it. An event made in a song's storage is of a class that
    // only runs its destructor here, since the song frees the storage as a whole.
    virtual void Release() { delete this; }
    friend struct TSmfEventDeleter;
};

// The four channel events with two data bytes share their layout.
class TSmfTwoByteEvent : public TSmfEvent {
public:
    bool Send() override;
    bool ReadData(QIODevice& stream) override;
    int WriteData(QIODevice& stream) const override;

    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
};

class TSmfNoteOff : public TSmfTwoByteEvent {
public:
    const char* ClassName() const override { return "TSmfNoteOff"; }
};

class TSmfNoteOn : public TSmfTwoByteEvent {
public:
    const char* ClassName() const override { return "TSmfNoteOn"; }
};

class TSmfKeyPressure : public TSmfTwoByteEvent {
public:
    const char* ClassName() const override { return "TSmfKeyPressure"; }
};

class TSmfControlChange : public TSmfTwoByteEvent {
public:
    const char* ClassName() const override { return "TSmfControlChange"; }
};

// Program change and channel pressure carry one data byte; Send adds a 0.
class TSmfOneByteEvent : public TSmfEvent {
public:
    bool Send() override;
    bool ReadData(QIODevice& stream) override;
    int WriteData(QIODevice& stream) const override;

    uint8_t Data1 = 0;
};

class TSmfProgramChange : public TSmfOneByteEvent {
public:
    const char* ClassName() const override { return "TSmfProgramChange"; }
};

class TSmfChannelPressure : public TSmfOneByteEvent {
public:
    const char* ClassName() const override { return "TSmfChannelPressure"; }
};

class TSmfPitchBend : public TSmfEvent {
public:
    bool Send() override;
    bool ReadData(QIODevice& stream) override;
    int WriteData(QIODevice& stream) const override;
    const char* ClassName() const override { return "TSmfPitchBend"; }

    uint32_t Value = 0;  // 14 bits, 8192 = centre
};

// A system-exclusive event. Status 0xF0: Data is what follows F0 in the file (normally
// ending with F7) and Send puts F0 in front. Status 0xF7 (the escape form): Data is sent
// as it stands.
class TSmfSysEx : public TSmfEvent {
public:
    bool Send() override;
    bool ReadData(QIODevice& stream) override;
    int WriteData(QIODevice& stream) const override;
    const char* ClassName() const override { return "TSmfSysEx"; }

    QByteArray Data;
};

// A meta event (status 0xFF). The system statuses 0xF1-0xF6 and 0xF8-0xFE, which have no
// place in a file, are read with the same layout and do nothing.
class TSmfMeta : public TSmfEvent {
public:
    bool Send() override;
    bool ReadData(QIODevice& stream) override;
    int WriteData(QIODevice& stream) const override;
    const char* ClassName() const override { return "TSmfMeta"; }

    bool IsMeta(uint8_t type) const { return Status == 0xFF && MetaType == type; }

    uint8_t MetaType = 0;
    QByteArray Data;
};

// The event object for a status byte, or nullptr below 0x80.
std::unique_ptr<TSmfEvent> CreateEvent(uint8_t status);

// Reads a variable-length quantity; returns the number of bytes consumed. Stops at the end
// of the data: *complete (when given) tells whether the quantity was finished.
int ReadVarLen(QIODevice& stream, uint32_t& value, bool* complete = nullptr);
// Writes value (up to 0x0FFFFFFF) as a variable-length quantity; returns the bytes written.
int WriteVarLen(QIODevice& stream, uint32_t value);

uint16_t SwapWord(uint16_t bigEndian);
uint32_t SwapLong(uint32_t bigEndian);

// Whole beats per minute of a tempo meta event; 0 when the event holds no usable tempo
// (fewer than three data bytes, or zero microseconds per quarter note).
int TempoToBpm(const TSmfMeta& tempo);

// ---------------------------------------------------------------------------------------
// Tracks and song

// Ends an event the way it was made: with new, or in a song's storage (TSmfSong::NewEvent).
struct TSmfEventDeleter {
    TSmfEventDeleter() = default;
    template <class T>
    TSmfEventDeleter(const std::default_delete<T>&)
    {
    }
    void operator()(TSmfEvent* event) const { event->Release(); }
};

using TSmfEventPtr = std::unique_ptr<TSmfEvent, TSmfEventDeleter>;
using TSmfEventList = std::vector<TSmfEventPtr>;
using TSmfCompare = int (*)(const TSmfEvent& left, const TSmfEvent& right);

// Stable top-down merge sort: at equal keys the earlier item stays first.
void SortList(TSmfEventList& list, TSmfCompare compare);
int CompareEventTime(const TSmfEvent& left, const TSmfEvent& right);

// A track owns its events, in time order.
class TSmfTrack {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // The event at index; EListError when out of range.
    TSmfEvent* Events(int index) const;
    void Add(TSmfEventPtr event) { items_.push_back(std::move(event)); }
    void Clear() { items_.clear(); }

    TSmfEventList& Items() { return items_; }
    const TSmfEventList& Items() const { return items_; }

private:
    TSmfEventList items_;
};

// A song owns its tracks, and the storage in which its reader makes their events.
class TSmfSong {
public:
    explicit TSmfSong(TSmfCustomPlayer* player) : Player(player) {}

    int Count() const { return static_cast<int>(tracks_.size()); }
    // The track at index; EListError when out of range.
    TSmfTrack* Tracks(int index) const;
    TSmfTrack* AddTrack();
    // Frees every track and event, and the storage of the events made by NewEvent.
    void Clear();

    // An event of the class for status (nullptr below 0x80), made in the song's storage:
    // making it costs no call of the heap, ending it only its destructor. It must not
    // outlive the song's next Clear.
    TSmfEventPtr NewEvent(uint8_t status);

    // Clears the song and reads a Standard MIDI File from the stream's current position.
    // ESmfReadSMF on failure; what was read before the failure stays in the song.
    void LoadFromStream(QIODevice& stream);
    // Moves every event into track 0, sets Format to 0 and orders them by time; events at
    // equal times keep track order, then file order. EListError on a song without tracks.
    void MergeTracks();
    void SortTracks();

    // Whether the header's division counts time code: its top bit is set, its high byte is
    // minus the frames per second (-24, -25, -29 for 29.97 drop-frame, -30) and its low
    // byte the ticks per frame. Such a song plays at a fixed rate that tempo events do not
    // change.
    bool TimeCodeDivision() const { return (Division & 0x8000) != 0; }
    // Ticks per second of a time-code division (29 frames meaning 29.97); 0 for a division
    // in ticks per quarter note.
    long double TicksPerSecond() const;

    uint32_t Division = 0;  // the unsigned 16-bit header value: ticks per quarter note, or time code
    int32_t Format = 0;
    TSmfCustomPlayer* Player = nullptr;  // not owned

private:
    // Declared before the tracks, so that it outlives their events.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> storage_;
    std::vector<std::unique_ptr<TSmfTrack>> tracks_;
};

// Fills a song from a Standard MIDI File.
class TSmfReadSMF {
public:
    explicit TSmfReadSMF(TSmfSong* song) : Song(song) {}

    void Read(QIODevice& stream);

    TSmfSong* Song;  // not owned
    int32_t TrackCount = 0;

private:
    void ReadHeader(QIODevice& stream);
    void ReadTrack(QIODevice& stream);
};

// ---------------------------------------------------------------------------------------
// Player base

// Owns a song and a MIDI output port, and holds the song information that meta events set.
class TSmfCustomPlayer {
public:
    TSmfCustomPlayer();
    virtual ~TSmfCustomPlayer();
    TSmfCustomPlayer(const TSmfCustomPlayer&) = delete;
    TSmfCustomPlayer& operator=(const TSmfCustomPlayer&) = delete;

    // SongText decoded from the files' code page (text events are Shift_JIS).
    QString SongTextString() const;

    // Destroyed in reverse order: the song (and every event) first, then the port.
    std::unique_ptr<TMidiOut> MidiOut;
    std::unique_ptr<TSmfSong> Song;
    int32_t Tempo = -1;   // first tempo of the file in whole BPM, -1 when it has none
    QByteArray SongText;  // text, track name and lyric events, each followed by CR LF
    int32_t Numerator = 4;
    int32_t Denominator = 4;
};
