// Fuzz target: a Standard MIDI File as the reader takes it - read and merged into one
// track, with the song information that its meta events give. No playback, so that the
// reader, which sees whatever a server sends, gets many inputs a second; smf_fuzz.cpp plays
// what it reads.

#include "fuzz/FuzzEnvironment.h"

#include "smf/smf_unit.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzEnvironment::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);

    TSmfCustomPlayer player;
    TSmfSong& song = *player.Song;
    try {
        song.LoadFromStream(stream);
        song.MergeTracks();
    } catch (const Exception&) {
        return 0;  // refused with a message: that is all a damaged file may do
    }

    // The merged track is in time order, and a song that was read has a tick length.
    const TSmfTrack& track = *song.Tracks(0);
    if (song.Count() != 1 || (song.TimeCodeDivision() ? song.TicksPerSecond() <= 0 : song.Division == 0))
        std::abort();
    int32_t previous = 0;
    for (const TSmfEventPtr& event : track.Items()) {
        if (event->Time < previous)
            std::abort();
        previous = event->Time;
        // What the meta events give the player: text, time signature, tempo.
        if (auto* meta = dynamic_cast<TSmfMeta*>(event.get())) {
            meta->Send();
            if (meta->IsMeta(0x51))
                (void)TempoToBpm(*meta);
        }
    }
    (void)player.SongTextString();
    return 0;
}
