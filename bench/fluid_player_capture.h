#pragma once

// FluidSynth's own MIDI file player, on its system timer, writing every message it plays
// to a file in the capture device's format instead of sounding it.

#include <QFile>
#include <QString>

#include <fluidsynth.h>

#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace benchfluid {

struct Capture {
    int fd = -1;
    std::chrono::steady_clock::time_point start;
    int timerPolicy = -1;  // scheduling policy of the thread that plays the events
};

// One line per message, "MICROSECONDS HEX...", one write each, as the capture device does.
inline int writeEvent(void* data, fluid_midi_event_t* event)
{
    auto* capture = static_cast<Capture*>(data);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - capture->start)
            .count();
    if (capture->timerPolicy < 0)
        capture->timerPolicy = sched_getscheduler(0);
    const int type = fluid_midi_event_get_type(event);
    if (type != 0x80 && type != 0x90)
        return FLUID_OK;
    const int bytes[3] = {type | fluid_midi_event_get_channel(event), fluid_midi_event_get_key(event),
                          fluid_midi_event_get_velocity(event)};
    static const char hex[] = "0123456789ABCDEF";
    std::string line = std::to_string(us);
    for (int b : bytes) {
        line += ' ';
        line += hex[(b >> 4) & 0x0F];
        line += hex[b & 0x0F];
    }
    line += '\n';
    return ::write(capture->fd, line.data(), line.size()) == ssize_t(line.size()) ? FLUID_OK : FLUID_FAILED;
}

// Plays midiPath to capturePath in real time; false with a reason when it cannot.
// timerPolicy receives the scheduling policy of FluidSynth's timer thread.
inline bool playToCapture(const QString& midiPath, const QString& capturePath, QString& error, int& timerPolicy)
{
    Capture capture;
    capture.fd =
        ::open(QFile::encodeName(capturePath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (capture.fd < 0) {
        error = QStringLiteral("cannot write %1").arg(capturePath);
        return false;
    }
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setstr(settings, "player.timing-source", "system");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = synth ? new_fluid_player(synth) : nullptr;
    bool ok = player && fluid_player_set_playback_callback(player, writeEvent, &capture) == FLUID_OK
              && fluid_player_add(player, QFile::encodeName(midiPath).constData()) == FLUID_OK;
    if (ok) {
        capture.start = std::chrono::steady_clock::now();
        ok = fluid_player_play(player) == FLUID_OK && fluid_player_join(player) == FLUID_OK;
    }
    if (!ok)
        error = QStringLiteral("FluidSynth's player could not play %1").arg(midiPath);
    if (player)
        delete_fluid_player(player);
    if (synth)
        delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    ::close(capture.fd);
    timerPolicy = capture.timerPolicy;
    return ok;
}

}  // namespace benchfluid
