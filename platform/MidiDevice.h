#pragma once

#include <QByteArray>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

// MIDI output devices. Devices are numbered 0..DeviceCount()-1 (0 is the embedded
// synthesizer, the ALSA sequencer's writable ports follow); -1 opens the MIDI mapper,
// which opens the device named by the mapper's "Device" setting (see MidiMapper.h):
//   synth             the embedded FluidSynth synthesizer with a General MIDI SoundFont
//   alsa:CLIENT:PORT  an ALSA sequencer port
//   capture:PATH      appends one line per message to PATH: microseconds since the device
//                     was opened, then the message bytes in hex
//
// Every operation answers with a result code: 0 for success, otherwise a code that
// ErrorText turns into a message.
namespace MidiDevice {

constexpr int Mapper = -1;

enum Result : uint32_t {
    NoError = 0,
    Error = 1,
    BadDeviceId = 2,
    Allocated = 4,
    InvalidHandle = 5,
    NoMemory = 7,
    NotSupported = 8,
    InvalidParameter = 11,
    Unprepared = 64,
    StillPlaying = 65,
    NotReady = 67,
    // Failures of this program's own devices.
    NoSoundFont = 512,
    SynthFailed = 513,
    AudioFailed = 514,
    NoSequencer = 515,
    NoSuchPort = 516,
    CaptureFailed = 517,
    UnknownDevice = 518,
    CaptureWriteFailed = 519,
};

// The message for a result code. Returns false, leaving text alone, for a code that has
// no message.
bool ErrorText(uint32_t code, QString& text);

// Number of numbered devices and their names (for a device list).
int DeviceCount();
QString DeviceName(int device);

// Loads the synthesizer's SoundFont on a background thread, so that opening the
// synthesizer later does not wait for it. The SoundFont is loaded once per process; a
// second call, or an open while loading, uses the same load, unless the SoundFont that the
// mapper's settings name has changed since: then that one is loaded.
void WarmUpSynth();

// Posted to a device's callback object when a long message is done. It is delivered on
// the thread the callback object lives on (the main thread for a window).
class DoneEvent : public QEvent {
public:
    DoneEvent();
    static QEvent::Type eventType();
};

// The messages of a song that choose its sounds, in song order: bank selects (controllers 0
// and 32), program changes and the system-exclusive messages that reset a device or turn a
// channel to drums. complete is false when the song has more of them than were listed.
struct SoundSelections {
    std::vector<QByteArray> messages;
    bool complete = true;
};

// A system-exclusive message and its state. Prepare it before sending, unprepare it
// afterwards; an unprepared buffer cannot be sent, a buffer still in the device cannot be
// unprepared.
struct LongBuffer {
    QByteArray data;
    bool prepared = false;
    bool inQueue = false;
    bool done = false;
};

// An open device. Destroying it closes the device. All operations may be called from any
// thread; a device serialises them itself.
class Port {
public:
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    virtual ~Port();

    // A packed short message: status | data1 << 8 | data2 << 16; the top byte is ignored.
    // A status below 0x80 continues the previous channel status (running status).
    uint32_t ShortMessage(uint32_t packed);

    uint32_t PrepareLong(LongBuffer& buffer);
    // Sends the buffer; when it is done, a DoneEvent is posted to the callback object.
    uint32_t LongMessage(LongBuffer& buffer);
    uint32_t UnprepareLong(LongBuffer& buffer);

    // Silences the device: every note off on every channel.
    uint32_t Reset();

    // Readies every sound the song's selections can choose, so that no message of the
    // song waits for a sound to be loaded once playback runs. Nothing is heard, and the
    // device is left as it was before. A device without sounds of its own has nothing to do.
    uint32_t PrepareSounds(const SoundSelections& selections);

    // True while the device still sounds after its notes have ended (a synthesizer's
    // notes in their release). A device without sound of its own never does.
    virtual bool Sounding() { return false; }

protected:
    explicit Port(QObject* callback);

    // The complete bytes of one message (status first).
    virtual uint32_t sendShort(const uint8_t* bytes, int length) = 0;
    virtual uint32_t sendLong(const uint8_t* bytes, int length) = 0;
    virtual uint32_t resetDevice() = 0;
    virtual uint32_t prepareSounds(const SoundSelections&) { return NoError; }

private:
    // Guards the running status and orders the messages of concurrent callers.
    std::mutex mutex_;
    uint8_t runningStatus_ = 0;
    QPointer<QObject> callback_;
};

// Opens a numbered device, or the mapper for -1. callback (may be null) receives a
// DoneEvent for every long message that is done and must outlive the port.
uint32_t Open(std::unique_ptr<Port>& port, int device, QObject* callback);

// Opens a device by its name as the mapper's "Device" setting spells it.
uint32_t OpenSpec(std::unique_ptr<Port>& port, const QString& spec, QObject* callback);

// The device names this build understands, for messages.
QStringList KnownDeviceKinds();

}  // namespace MidiDevice
