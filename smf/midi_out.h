#pragma once

#include "platform/EventPump.h"
#include "platform/Exception.h"
#include "platform/MidiDevice.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

// Failures of the long-message path.
class EMidiOut : public Exception {
public:
    using Exception::Exception;
};

// The MIDI output port: up to six devices open at once on port indexes 0-5, short and
// long (system-exclusive) messages, silencing, and a mirror of what was last sent on every
// port and channel.
//
// The main thread and the playback thread may call it at the same time (a stop while the
// playback thread sends): a short message holds the port's lock only while it updates the
// mirror and hands the bytes to the device, and a long message waits for its done notice
// without holding it.
class TMidiOut {
public:
    static constexpr int PortCount = 6;
    static constexpr int ChannelCount = 16;
    // How long LongMessage waits for the done notice before it goes on without it, so that
    // a lost notice (or a main thread that is itself waiting) cannot hang playback.
    static constexpr uint32_t LongDoneTimeoutMs = 2000;

    TMidiOut();
    virtual ~TMidiOut();
    TMidiOut(const TMidiOut&) = delete;
    TMidiOut& operator=(const TMidiOut&) = delete;

    // Opens device (negative: the MIDI mapper) on port. A port that is already open
    // answers true without touching the device or Opened. On failure LastError holds the
    // device's error text.
    bool Open(int device, int port);
    bool OpenDefault(int device);
    // Resets and closes the port's device if it is open; always true.
    bool Close(int port);

    // A packed message: status | data1 << 8 | data2 << 16. False for a closed port (or an
    // index outside 0-5) or when the device refuses the message.
    bool ShortMessage(uint32_t message, int port);
    bool ShortMessageDefault(uint32_t message);
    bool SendData(uint8_t status, uint8_t data1, uint8_t data2);
    bool SendDataTo(uint8_t status, uint8_t data1, uint8_t data2, int port);
    bool ControlChange(uint8_t channel, uint8_t controller, uint8_t value);

    // Sends a system-exclusive message and waits until the device's done notice has
    // reached LongMessageDone (at most LongDoneTimeoutMs), running WaitPump meanwhile. False
    // for a closed port; raises EMidiOut when no CallBackWindowHandle is set and Exception
    // when the device refuses the message.
    bool LongMessage(const void* data, int length, int port);
    // The callback object's handler of MidiDevice::DoneEvent calls this.
    void LongMessageDone();

    // Hands a song's sound selections to the port's device before playback, so that it
    // can load what they choose (MidiDevice::Port::PrepareSounds). False for a closed port.
    bool PrepareSounds(const MidiDevice::SoundSelections& selections, int port);

    // Controller 123 on all 16 channels of every open port, then ResetMirror.
    void AllNotesOff();
    // On all 16 channels of every open port sustain off (controller 64, 0) and then all
    // notes off, so that notes held by the pedal end too; then ResetMirror. The notes end
    // with their release.
    void ReleaseAllNotes();
    // On all 16 channels of every open port sustain off, all sound off (controller 120) and
    // all notes off; then ResetMirror. Silence at once, releases and held notes included.
    void AllSoundOff();
    // True while a device of an open port still sounds after its notes have ended (a
    // synthesizer's notes in their release).
    bool Sounding() const;
    bool AllNotesOffChannel(uint8_t channel, int port);
    // Notes and controllers 0, volume 100, pan 64, expression 127, bend 8192, program 0.
    // Nothing is sent.
    void ResetMirror();

    static QString ErrorText(uint32_t code);
    QString LastError() const;
    // The text of the first error a device answered a message with; empty while every
    // message sent to an open port has gone through. Nothing in the player stops for it:
    // a program that must know whether all was sent asks here.
    QString SendError() const;
    // The short-message trace, newest line first.
    QString TraceText() const;

    bool Mute(int port, int channel) const;
    void SetMute(int port, int channel, bool mute);

    // Mirror of what was last sent; zero until the first message or ResetMirror.
    uint8_t NoteMirror(int port, int channel, int note) const;
    uint8_t ControllerMirror(int port, int channel, int controller) const;
    int32_t BendMirror(int port, int channel) const;
    uint8_t ProgramMirror(int port, int channel) const;

    // Result of the most recent Open that called a device; cleared by Close.
    std::atomic<bool> Opened{false};
    // Cleared when a long message starts, set by LongMessageDone.
    std::atomic<bool> LongDone{false};
    // While set, a long message does not wait for its done notice (the device has taken it
    // either way): a player sets it while it ends its playback thread, so that the end does
    // not wait out a notice that nobody may deliver any more.
    std::atomic<bool> DoneWaitCancelled{false};
    std::atomic<int> DefaultPort{0};
    // When set, every short message sent is put in front of TraceText.
    std::atomic<bool> Trace{false};
    // The object that receives MidiDevice::DoneEvent; read when a port is opened. Long
    // messages require it. It must outlive the open ports.
    std::atomic<QObject*> CallBackWindowHandle{nullptr};
    // Run again and again while a long message waits for its turn or for its done notice,
    // on the sending thread. The done notice is an event of the callback object's thread: a
    // sender on that thread must keep its events flowing, or the wait lasts its full time.
    // Set before the port is used from another thread.
    EventPump WaitPump;

private:
    static bool validPort(int port) { return port >= 0 && port < PortCount; }
    static bool validChannel(int channel) { return channel >= 0 && channel < ChannelCount; }
    // Each controller in turn, with value 0, on every channel of every open port; then
    // ResetMirror.
    void controllersOnEveryChannel(std::initializer_list<uint8_t> controllers);
    // Keeps the first error a device answered with (SendError). Called with mutex_ held, so
    // there is one writer; the text is complete before the flag says so.
    void noteSendError(uint32_t result)
    {
        if (!hasSendError_.load(std::memory_order_relaxed)) {
            sendError_ = ErrorText(result);
            hasSendError_.store(true, std::memory_order_release);
        }
    }

    // Guards everything below. Held briefly: never while waiting for a done notice.
    mutable std::mutex mutex_;
    // Devices are shared so that a long message keeps its device alive while it waits
    // unlocked, even if another thread closes the port meanwhile.
    std::shared_ptr<MidiDevice::Port> handles_[PortCount];
    bool mute_[PortCount][ChannelCount] = {};
    uint8_t noteMirror_[PortCount][ChannelCount][128] = {};
    uint8_t controllerMirror_[PortCount][ChannelCount][128] = {};
    int32_t bendMirror_[PortCount][ChannelCount] = {};
    uint8_t programMirror_[PortCount][ChannelCount] = {};
    QString traceText_;
    QString lastError_;
    // Read without mutex_: a program's main thread polls it while the playback thread, at a
    // real-time priority, sends; sharing the lock would make the sender wait whenever the
    // poller is preempted while holding it.
    QString sendError_;
    std::atomic<bool> hasSendError_{false};

    // One long message at a time: LongDone is a single flag for all ports.
    std::mutex longMutex_;
};

// A CallBackWindowHandle for programs without a window of their own: hands the device's
// done notices, which arrive as events of the thread it lives on, to the port.
class TMidiOutDoneReceiver : public QObject {
public:
    explicit TMidiOutDoneReceiver(TMidiOut* port) : port_(port) {}
    bool event(QEvent* e) override;

private:
    TMidiOut* port_;
};
