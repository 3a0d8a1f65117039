/*
 * Turns device numbers and name specs into open ports, and implements the shared half of Port.
 * Open maps a number to the synthesizer, to a listed ALSA port's spec or to the mapper's spec;
 * OpenSpec matches a spec against the Kinds table and hands what follows the prefix to that kind's
 * opener. ErrorText and KnownDeviceKinds turn result codes and the same table into messages. Each
 * public Port call takes the port's mutex, keeps the running status, then calls the derived
 * class's send, reset or prepare hook; LongMessage also posts a DoneEvent once a send succeeds.
 */
#include "platform/MidiDevice.h"

#include "platform/MidiDeviceBackends.h"
#include "platform/MidiMapper.h"

#include <QCoreApplication>
#include <QObject>

namespace MidiDevice {

namespace {

using Opener = uint32_t (*)(std::unique_ptr<Port>&, const QString&, QObject*);

// The device kinds this build has, in order of preference: the mapper's default first.
struct Kind {
    const char* prefix;   // "synth" is matched whole, the others as a prefix
    const char* display;  // how messages spell it
    // True for kinds whose spec carries text after the prefix; that text is passed to open with
    // the prefix cut off.
    bool takesArgument;
    Opener open;
};

// OpenSpec tries these in this order, and KnownDeviceKinds lists them in the same order.
const Kind Kinds[] = {
    {"synth", "synth", false, Backend::openSynth},
    {"alsa:", "alsa:CLIENT:PORT", true, Backend::openAlsa},
    {"capture:", "capture:PATH", true, Backend::openCapture},
};

// Bytes of a short message by its status; 0 for a status that cannot be sent alone.
int messageLength(uint8_t status)
{
    // For channel messages the high nibble decides: 0x93 (note on, fourth channel) is 3 bytes,
    // 0xC5 (program change) is 2.
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 3;
    case 0xC0:
    case 0xD0: return 2;
    default: break;
    }
    // For system messages, 0xF1 and 0xF3 carry one data byte and 0xF2 carries two; 0xF4 and above
    // are a status byte alone. Bytes below 0x80 also give 0.
    switch (status) {
    case 0xF0:
    case 0xF7: return 0;  // system exclusive goes through LongMessage
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return status >= 0xF4 ? 1 : 0;
    }
}

}  // namespace

bool ErrorText(uint32_t code, QString& text)
{
    switch (code) {
    case NoError: text = QStringLiteral("The operation completed successfully."); return true;
    case Error: text = QStringLiteral("An unspecified error occurred."); return true;
    case BadDeviceId: text = QStringLiteral("The specified MIDI device number is out of range."); return true;
    case Allocated: text = QStringLiteral("The MIDI device is already in use."); return true;
    case InvalidHandle: text = QStringLiteral("The MIDI device handle is invalid."); return true;
    case NoMemory: text = QStringLiteral("Memory could not be allocated for the MIDI device."); return true;
    case NotSupported: text = QStringLiteral("The MIDI device does not support this operation."); return true;
    case InvalidParameter: text = QStringLiteral("An invalid parameter was passed to the MIDI device."); return true;
    case Unprepared: text = QStringLiteral("The system-exclusive buffer was not prepared."); return true;
    case StillPlaying: text = QStringLiteral("The system-exclusive buffer is still being sent."); return true;
    case NotReady: text = QStringLiteral("The MIDI device is busy."); return true;
    case NoSoundFont: text = QStringLiteral("No General MIDI SoundFont was found for the synthesizer."); return true;
    case SynthFailed: text = QStringLiteral("The synthesizer could not be started."); return true;
    case AudioFailed: text = QStringLiteral("The synthesizer's audio output could not be started."); return true;
    case NoSequencer: text = QStringLiteral("There is no ALSA sequencer on this machine."); return true;
    case NoSuchPort:
        text = QStringLiteral("The ALSA sequencer port was not found or refused the connection.");
        return true;
    case CaptureFailed: text = QStringLiteral("The MIDI capture file could not be opened for writing."); return true;
    case CaptureWriteFailed: text = QStringLiteral("The MIDI capture file could not be written."); return true;
    case UnknownDevice:
        // Built from the display spellings in Kinds, so the message names exactly the kinds this
        // build has.
        text = QStringLiteral("Unknown MIDI device name; this build has: %1.")
                   .arg(KnownDeviceKinds().join(QStringLiteral(", ")));
        return true;
    default: return false;
    }
}

QStringList KnownDeviceKinds()
{
    QStringList kinds;
    for (const Kind& kind : Kinds)
        kinds << QString::fromLatin1(kind.display);
    return kinds;
}

int DeviceCount()
{
    // Device 0 is the synthesizer and each writable ALSA port found adds one; the ports are
    // queried again on every call.
    return 1 + int(Backend::alsaOutputPorts().size());
}

QString DeviceName(int device)
{
    if (device == 0)
        return QStringLiteral("synth");
    // The port list is queried again here; device n is entry n-1 of that list.
    const auto ports = Backend::alsaOutputPorts();
    if (device > 0 && device <= ports.size())
        return ports[device - 1].name;
    return QString();
}

void WarmUpSynth()
{
    Backend::warmUpSynth();
}

uint32_t OpenSpec(std::unique_ptr<Port>& port, const QString& spec, QObject* callback)
{
    // Cleared first, so any port held before is closed before the new open begins.
    port.reset();
    const QString trimmed = spec.trimmed();
    for (const Kind& kind : Kinds) {
        const QString prefix = QString::fromLatin1(kind.prefix);
        if (kind.takesArgument) {
            // Example: " ALSA:20:0 " trims to "ALSA:20:0", matches "alsa:" ignoring case, and the
            // opener receives "20:0".
            if (trimmed.startsWith(prefix, Qt::CaseInsensitive))
                return kind.open(port, trimmed.mid(prefix.size()), callback);
        } else if (trimmed.compare(prefix, Qt::CaseInsensitive) == 0) {
            return kind.open(port, QString(), callback);
        }
    }
    // Reached when no kind matches, an empty spec included.
    return UnknownDevice;
}

uint32_t Open(std::unique_ptr<Port>& port, int device, QObject* callback)
{
    port.reset();
    // The mapper's setting may name any kind, so it goes through OpenSpec like any other spec.
    if (device == Mapper)
        return OpenSpec(port, MidiMapper::DeviceSpec(), callback);
    if (device == 0)
        return Backend::openSynth(port, QString(), callback);
    if (device > 0) {
        const auto ports = Backend::alsaOutputPorts();
        if (device <= ports.size())
            return OpenSpec(port, ports[device - 1].spec, callback);
    }
    // Negative numbers other than Mapper, and numbers past the end of the port list, end here.
    return BadDeviceId;
}

// ---- DoneEvent ----

DoneEvent::DoneEvent() : QEvent(eventType()) {}

QEvent::Type DoneEvent::eventType()
{
    // The static is initialised once per process, so every DoneEvent carries the same registered
    // type, which receivers can compare against eventType().
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// ---- Port ----

Port::Port(QObject* callback) : callback_(callback) {}

Port::~Port() = default;

uint32_t Port::ShortMessage(uint32_t packed)
{
    // Example: packed 0x00403C90 unpacks to 90 3C 40, a note on for the first channel, key 60,
    // velocity 64.
    uint8_t bytes[3] = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)};
    // Held across the send so that each caller's message reaches the device whole and in call
    // order.
    std::lock_guard lock(mutex_);
    int length;
    if (bytes[0] < 0x80) {
        // Running status: the packed bytes are the data of the previous channel status.
        if (runningStatus_ == 0)
            return InvalidParameter;
        // Example: with running status 0x90, packed 0x0000403C becomes 90 3C 40.
        bytes[2] = bytes[1];
        bytes[1] = bytes[0];
        bytes[0] = runningStatus_;
        // runningStatus_ only ever holds a channel status (set below for statuses under 0xF0), so
        // this length is 2 or 3.
        length = messageLength(runningStatus_);
    } else {
        length = messageLength(bytes[0]);
        if (length == 0)
            return InvalidParameter;
        // Real-time statuses (0xF8 and up) fall through both branches and leave the running status
        // as it was.
        if (bytes[0] < 0xF0)
            runningStatus_ = bytes[0];
        else if (bytes[0] < 0xF8)
            runningStatus_ = 0;  // system common messages end running status
    }
    return sendShort(bytes, length);
}

uint32_t Port::PrepareLong(LongBuffer& buffer)
{
    std::lock_guard lock(mutex_);
    buffer.prepared = true;
    buffer.done = false;
    buffer.inQueue = false;
    return NoError;
}

uint32_t Port::LongMessage(LongBuffer& buffer)
{
    uint32_t result;
    {
        std::lock_guard lock(mutex_);
        if (!buffer.prepared)
            return Unprepared;
        if (buffer.inQueue)
            return StillPlaying;
        buffer.done = false;
        buffer.inQueue = true;
        // An empty buffer counts as sent without reaching the device.
        result = buffer.data.isEmpty()
                     ? NoError
                     : sendLong(reinterpret_cast<const uint8_t*>(buffer.data.constData()), int(buffer.data.size()));
        buffer.inQueue = false;
        if (result != NoError)
            return result;
        // done is set only after a successful send; a failing backend's code is returned and no
        // DoneEvent is posted.
        buffer.done = true;
        // A system-exclusive message ends running status, so the next short message must carry its
        // own status byte.
        runningStatus_ = 0;
    }
    // Posted after the lock is released; QPointer gives null once the callback object has been
    // destroyed, and then nothing is posted.
    if (QObject* target = callback_.data())
        QCoreApplication::postEvent(target, new DoneEvent);
    return NoError;
}

uint32_t Port::UnprepareLong(LongBuffer& buffer)
{
    std::lock_guard lock(mutex_);
    if (buffer.inQueue)
        return StillPlaying;
    buffer.prepared = false;
    return NoError;
}

uint32_t Port::Reset()
{
    std::lock_guard lock(mutex_);
    // Cleared before the derived reset so that the next short message must carry its own status
    // byte.
    runningStatus_ = 0;
    return resetDevice();
}

uint32_t Port::PrepareSounds(const SoundSelections& selections)
{
    std::lock_guard lock(mutex_);
    return prepareSounds(selections);
}

}  // namespace MidiDevice
