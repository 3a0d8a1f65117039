/*
 * Sends MIDI to up to PortCount ports opened through MidiDevice. Under mutex_ it keeps, per port
 * and channel, a mirror of notes, controllers, bend and program, along with mutes and a trace.
 * Short messages are sent while mutex_ is held. A long message works on its own reference to the
 * port outside that lock: longMutex_ lets only one run at a time, and the sender pumps events
 * until TMidiOutDoneReceiver reports the done notice through LongMessageDone. Close takes the port
 * out of its slot under the lock and resets it outside the lock. The silencing helpers send
 * controllers to every channel of each open port, then reset the mirror.
 */
#include "smf/midi_out.h"

#include "platform/Timing.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace {

// This text is only marked for translation here. LongMessage translates it in the "TMidiOut"
// context when it throws because no callback handle is set.
const char* const NoCallbackText = QT_TRANSLATE_NOOP(
    "TMidiOut",
    "エクスクルーシブを送信するときは、\r\nCallBackWindowHandleを設定してコールバック関数を定義する必要があります。");

// Controllers of the silencing messages.
constexpr uint8_t SustainController = 64;
constexpr uint8_t AllSoundOffController = 120;
constexpr uint8_t AllNotesOffController = 123;

// The status goes in the lowest byte: pack(0x90, 60, 100) gives 0x643C90.
uint32_t pack(uint8_t status, uint8_t data1, uint8_t data2)
{
    return uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16;
}

}  // namespace

TMidiOut::TMidiOut() = default;

TMidiOut::~TMidiOut()
{
    for (int port = 0; port < PortCount; ++port)
        Close(port);
}

bool TMidiOut::Open(int device, int port)
{
    // A negative device number selects MidiDevice::Mapper.
    if (device < 0)
        device = MidiDevice::Mapper;
    if (!validPort(port)) {
        std::lock_guard lock(mutex_);
        lastError_ = ErrorText(MidiDevice::InvalidParameter);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // An already open port returns true without being reopened, and lastError_ stays as it
        // was.
        if (handles_[port])
            return true;
    }

    // Opening may take a while (the synthesizer may still be loading its SoundFont), so it
    // runs without the lock; another thread's messages to other ports go on meanwhile.
    std::unique_ptr<MidiDevice::Port> opened;
    const uint32_t result = MidiDevice::Open(opened, device, CallBackWindowHandle.load());

    // Declared outside the locked block, so a device that lost the race is destroyed at return,
    // after the lock has been released.
    std::shared_ptr<MidiDevice::Port> loser;
    {
        std::lock_guard lock(mutex_);
        if (result != MidiDevice::NoError) {
            lastError_ = ErrorText(result);
            // Opened reflects the last open or close that changed something, not how many ports
            // are open.
            Opened = false;
            return false;
        }
        if (handles_[port])
            loser = std::move(opened);  // a concurrent Open won the slot; keep its device
        else
            handles_[port] = std::move(opened);
        Opened = true;
    }
    return true;
}

bool TMidiOut::OpenDefault(int device)
{
    return Open(device, DefaultPort.load());
}

bool TMidiOut::Close(int port)
{
    // An invalid port has nothing to close and counts as success.
    if (!validPort(port))
        return true;
    std::shared_ptr<MidiDevice::Port> device;
    {
        std::lock_guard lock(mutex_);
        device = std::move(handles_[port]);
        handles_[port].reset();
        if (device)
            Opened = false;
    }
    // Reset and close without the lock. A long message still in flight on another thread
    // holds its own reference; the device closes when that message is done.
    if (device)
        device->Reset();
    return true;
}

bool TMidiOut::ShortMessage(uint32_t message, int port)
{
    if (!validPort(port))
        return false;
    // Unpacking 0x643C91 gives status 0x91, data1 60, data2 100 and channel 1.
    const uint8_t status = message & 0xFF;
    const uint8_t data1 = (message >> 8) & 0xFF;
    const uint8_t data2 = (message >> 16) & 0xFF;
    const int channel = status & 0x0F;

    std::lock_guard lock(mutex_);
    MidiDevice::Port* device = handles_[port].get();
    if (!device)
        return false;

    // The mirror is updated before the mute check, so it follows the song even on a muted channel.
    // A note-on with velocity 0 stores 0, just like a note-off. Bend is data2 * 128 + data1: data1
    // 0 and data2 64 give 8192.
    switch (status & 0xF0) {
    case 0x90: noteMirror_[port][channel][data1 & 0x7F] = data2; break;
    case 0x80: noteMirror_[port][channel][data1 & 0x7F] = 0; break;
    case 0xB0: controllerMirror_[port][channel][data1 & 0x7F] = data2; break;
    case 0xE0: bendMirror_[port][channel] = int32_t(data2) << 7 | data1; break;
    case 0xC0: programMirror_[port][channel] = data1; break;
    default: break;
    }

    // A muted channel counts as sent, though nothing is traced or sent.
    if (mute_[port][channel])
        return true;

    // The trace is kept newest first.
    if (Trace.load())
        traceText_.prepend(QString::asprintf("(Port%d)$%2X,%3d,%3d\r\n", port, status, data1, data2));

    // Sent under the lock so that a Close on another thread cannot slip between the check
    // above and the send (a note sent after the reset would hang).
    const uint32_t result = device->ShortMessage(message & 0x00FFFFFF);
    // noteSendError is always called with mutex_ held; LongMessage takes the lock for it as well.
    if (result != MidiDevice::NoError)
        noteSendError(result);
    return result == MidiDevice::NoError;
}

bool TMidiOut::ShortMessageDefault(uint32_t message)
{
    return ShortMessage(message, DefaultPort.load());
}

bool TMidiOut::SendData(uint8_t status, uint8_t data1, uint8_t data2)
{
    return ShortMessage(pack(status, data1, data2), DefaultPort.load());
}

bool TMidiOut::SendDataTo(uint8_t status, uint8_t data1, uint8_t data2, int port)
{
    return ShortMessage(pack(status, data1, data2), port);
}

bool TMidiOut::ControlChange(uint8_t channel, uint8_t controller, uint8_t value)
{
    return ShortMessage(pack(0xB0 + (channel & 0x0F), controller, value), DefaultPort.load());
}

bool TMidiOut::LongMessage(const void* data, int length, int port)
{
    if (!validPort(port))
        return false;
    std::shared_ptr<MidiDevice::Port> device;
    {
        std::lock_guard lock(mutex_);
        device = handles_[port];
    }
    if (!device)
        return false;
    // A closed port returns false before this check, so the throw happens only with an open port
    // and no callback handle.
    if (!CallBackWindowHandle.load())
        throw EMidiOut(QCoreApplication::translate("TMidiOut", NoCallbackText));

    MidiDevice::LongBuffer buffer;
    // Null data or a length of zero or less gives an empty buffer.
    if (length > 0 && data)
        buffer.data = QByteArray(static_cast<const char*>(data), length);

    // One long message in flight at a time. The thread that waits here keeps its events
    // running: if it is the main thread, the other sender's done notice needs them.
    std::unique_lock longLock(longMutex_, std::defer_lock);
    // try_lock in a loop instead of a blocking lock, so events keep being handled about every
    // millisecond.
    while (!longLock.try_lock()) {
        Pump(WaitPump);
        Timing::Sleep(1);
    }

    // The flag is cleared only once longMutex_ is held, so it never clears another sender's notice
    // in the middle of that sender's wait.
    LongDone = false;
    uint32_t result = device->PrepareLong(buffer);
    // A nonzero low 16 bits means failure. Nothing is unprepared here, and unique_lock releases
    // longMutex_ as the exception leaves.
    if (result & 0xFFFF)
        throw Exception(ErrorText(result));
    result = device->LongMessage(buffer);
    if (result & 0xFFFF) {
        device->UnprepareLong(buffer);
        {
            std::lock_guard lock(mutex_);
            noteSendError(result);
        }
        throw Exception(ErrorText(result));
    }

    // The done notice arrives as an event of the callback object's thread. Bounded, so
    // that a notice that never comes (the main thread itself waiting for the playback
    // thread) cannot hang the sender; the device has taken the message either way.
    const uint32_t start = Timing::Now();
    // Unsigned subtraction survives the wrap of Now(): a start of 0xFFFFFFF0 and a now of 0x10
    // give 32 ms.
    while (!LongDone.load() && !DoneWaitCancelled.load() && Timing::Now() - start < LongDoneTimeoutMs) {
        Pump(WaitPump);
        Timing::Sleep(1);
    }

    // The buffer is unprepared and true returned whether the notice came, timed out or was
    // cancelled.
    device->UnprepareLong(buffer);
    return true;
}

void TMidiOut::LongMessageDone()
{
    LongDone = true;
}

void TMidiOut::controllersOnEveryChannel(std::initializer_list<uint8_t> controllers)
{
    for (int port = 0; port < PortCount; ++port) {
        bool open;
        {
            std::lock_guard lock(mutex_);
            // Only the open check holds the lock. A port closed during the loop just makes its
            // ShortMessage calls return false.
            open = handles_[port] != nullptr;
        }
        if (!open)
            continue;
        for (uint8_t channel = 0; channel < ChannelCount; ++channel) {
            // Each message goes through ShortMessage, so a muted channel receives no silencing
            // message.
            for (uint8_t controller : controllers)
                ShortMessage(pack(0xB0 + channel, controller, 0), port);
        }
    }
    // The whole mirror is reset afterwards, for closed ports too.
    ResetMirror();
}

void TMidiOut::AllNotesOff()
{
    controllersOnEveryChannel({AllNotesOffController});
}

void TMidiOut::ReleaseAllNotes()
{
    // Sustain off first: notes that the pedal holds would outlast an all-notes-off.
    controllersOnEveryChannel({SustainController, AllNotesOffController});
}

void TMidiOut::AllSoundOff()
{
    // Controllers are sent in this order, each with value 0, on every channel.
    controllersOnEveryChannel({SustainController, AllSoundOffController, AllNotesOffController});
}

bool TMidiOut::PrepareSounds(const MidiDevice::SoundSelections& selections, int port)
{
    if (!validPort(port))
        return false;
    std::shared_ptr<MidiDevice::Port> device;
    {
        std::lock_guard lock(mutex_);
        device = handles_[port];
    }
    // False for an invalid port, a closed port, or a device that reports an error.
    return device && device->PrepareSounds(selections) == MidiDevice::NoError;
}

bool TMidiOut::Sounding() const
{
    // References are copied under the lock and each device is asked outside it, so slow devices do
    // not hold mutex_.
    std::shared_ptr<MidiDevice::Port> devices[PortCount];
    {
        std::lock_guard lock(mutex_);
        std::copy(std::begin(handles_), std::end(handles_), std::begin(devices));
    }
    return std::any_of(std::begin(devices), std::end(devices),
                       [](const auto& device) { return device && device->Sounding(); });
}

bool TMidiOut::AllNotesOffChannel(uint8_t channel, int port)
{
    return ShortMessage(pack(0xB0 + (channel & 0x0F), AllNotesOffController, 0), port);
}

void TMidiOut::ResetMirror()
{
    std::lock_guard lock(mutex_);
    // Defaults: volume (7) 100, pan (10) 64, expression (11) 127, bend at the centre 8192, program
    // 0.
    std::memset(noteMirror_, 0, sizeof noteMirror_);
    std::memset(controllerMirror_, 0, sizeof controllerMirror_);
    for (int port = 0; port < PortCount; ++port) {
        for (int channel = 0; channel < ChannelCount; ++channel) {
            controllerMirror_[port][channel][7] = 100;
            controllerMirror_[port][channel][10] = 64;
            controllerMirror_[port][channel][11] = 127;
            bendMirror_[port][channel] = 8192;
            programMirror_[port][channel] = 0;
        }
    }
}

bool TMidiOutDoneReceiver::event(QEvent* e)
{
    // Only the done event is handled here; every other event goes to QObject.
    if (e->type() != MidiDevice::DoneEvent::eventType())
        return QObject::event(e);
    port_->LongMessageDone();
    return true;
}

QString TMidiOut::ErrorText(uint32_t code)
{
    QString text;
    // A code that MidiDevice cannot describe gets a fixed English text.
    if (!MidiDevice::ErrorText(code, text))
        text = QStringLiteral("Specified error number is out of range");
    return text;
}

QString TMidiOut::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

QString TMidiOut::SendError() const
{
    // Empty until hasSendError_ has been set.
    return hasSendError_.load(std::memory_order_acquire) ? sendError_ : QString();
}

QString TMidiOut::TraceText() const
{
    std::lock_guard lock(mutex_);
    return traceText_;
}

bool TMidiOut::Mute(int port, int channel) const
{
    // Out-of-range arguments give false or 0 instead of indexing outside the arrays.
    if (!validPort(port) || !validChannel(channel))
        return false;
    std::lock_guard lock(mutex_);
    return mute_[port][channel];
}

void TMidiOut::SetMute(int port, int channel, bool mute)
{
    if (!validPort(port) || !validChannel(channel))
        return;
    std::lock_guard lock(mutex_);
    mute_[port][channel] = mute;
}

uint8_t TMidiOut::NoteMirror(int port, int channel, int note) const
{
    // Notes outside 0–127 read as 0.
    if (!validPort(port) || !validChannel(channel) || note < 0 || note > 127)
        return 0;
    std::lock_guard lock(mutex_);
    return noteMirror_[port][channel][note];
}

uint8_t TMidiOut::ControllerMirror(int port, int channel, int controller) const
{
    if (!validPort(port) || !validChannel(channel) || controller < 0 || controller > 127)
        return 0;
    std::lock_guard lock(mutex_);
    return controllerMirror_[port][channel][controller];
}

int32_t TMidiOut::BendMirror(int port, int channel) const
{
    if (!validPort(port) || !validChannel(channel))
        return 0;
    std::lock_guard lock(mutex_);
    return bendMirror_[port][channel];
}

uint8_t TMidiOut::ProgramMirror(int port, int channel) const
{
    if (!validPort(port) || !validChannel(channel))
        return 0;
    std::lock_guard lock(mutex_);
    return programMirror_[port][channel];
}
