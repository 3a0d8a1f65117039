// ALSA sequencer ports: "alsa:CLIENT:PORT" connects a port of our own to the named
// destination (numbers or names, as the ALSA tools accept them) and sends each message
// to it at once, without queueing.

#include "platform/MidiDeviceBackends.h"

#include <alsa/asoundlib.h>

namespace MidiDevice::Backend {

namespace {

// These deleters free the sequencer and the byte encoder on every early return of openAlsa, as
// well as when the port goes.
struct SeqCloser {
    void operator()(snd_seq_t* p) const { snd_seq_close(p); }
};
struct CoderFreer {
    void operator()(snd_midi_event_t* p) const { snd_midi_event_free(p); }
};
using SeqHandle = std::unique_ptr<snd_seq_t, SeqCloser>;
using CoderHandle = std::unique_ptr<snd_midi_event_t, CoderFreer>;

// ALSA prints its own diagnostics to standard error, for instance on every attempt to
// open a sequencer that the machine does not have. The result codes say it all.
void quietAlsaDiagnostics(const char*, int, const char*, int, const char*, ...) {}

// Opens the default sequencer for output only and names our client; null when the machine has no
// sequencer.
SeqHandle openSequencer()
{
    // The static initialiser runs once, so the silencing handler is installed a single time even
    // with concurrent callers.
    static const bool quiet = [] { return snd_lib_error_set_handler(quietAlsaDiagnostics) == 0; }();
    (void)quiet;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        return nullptr;
    snd_seq_set_client_name(seq, "LumoPlayer");
    return SeqHandle(seq);
}

class AlsaPort : public Port {
public:
    AlsaPort(SeqHandle seq, CoderHandle coder, int ownPort, QObject* callback)
        : Port(callback), seq_(std::move(seq)), coder_(std::move(coder)), ownPort_(ownPort)
    {
    }

protected:
    uint32_t sendShort(const uint8_t* bytes, int length) override
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The encoder is reset so that bytes left from an earlier message cannot combine with this
        // one; each call passes one complete message.
        snd_midi_event_reset_encode(coder_.get());
        if (snd_midi_event_encode(coder_.get(), bytes, length, &ev) < 0)
            return InvalidParameter;
        // The encoder can take the bytes without yielding an event; that case counts as an invalid
        // message.
        if (ev.type == SND_SEQ_EVENT_NONE)
            return InvalidParameter;
        return output(ev);
    }

    uint32_t sendLong(const uint8_t* bytes, int length) override
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The event only points at the caller's bytes; output() sends it directly, before this
        // returns.
        snd_seq_ev_set_sysex(&ev, length, const_cast<uint8_t*>(bytes));
        return output(ev);
    }

    uint32_t resetDevice() override
    {
        // Events still buffered for output are dropped first, so nothing sent earlier sounds after
        // the reset.
        snd_seq_drop_output(seq_.get());
        for (uint8_t channel = 0; channel < 16; ++channel) {
            // Sustain off comes first so that notes held by the pedal are also ended by
            // all-notes-off: 32 messages over 16 channels.
            const uint8_t sustainOff[3] = {uint8_t(0xB0 | channel), 64, 0};
            const uint8_t allNotesOff[3] = {uint8_t(0xB0 | channel), 123, 0};
            if (sendShort(sustainOff, 3) != NoError || sendShort(allNotesOff, 3) != NoError)
                return Error;
        }
        return NoError;
    }

private:
    uint32_t output(snd_seq_event_t& ev)
    {
        // Sent from our own port to all its subscribers (the connected destination), directly
        // rather than through a queue.
        snd_seq_ev_set_source(&ev, ownPort_);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        return snd_seq_event_output_direct(seq_.get(), &ev) < 0 ? Error : NoError;
    }

    SeqHandle seq_;
    CoderHandle coder_;
    const int ownPort_;
};

}  // namespace

uint32_t openAlsa(std::unique_ptr<Port>& port, const QString& argument, QObject* callback)
{
    SeqHandle seq = openSequencer();
    if (!seq)
        return NoSequencer;
    snd_seq_addr_t dest;
    // argument is what follows "alsa:", e.g. "20:0", or a client name with its port, in the form
    // snd_seq_parse_address accepts.
    if (snd_seq_parse_address(seq.get(), &dest, argument.toUtf8().constData()) < 0)
        return NoSuchPort;
    // Readable and subscribable, so the destination can be connected to it as a subscriber.
    const int ownPort =
        snd_seq_create_simple_port(seq.get(), "MIDI out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (ownPort < 0)
        return Error;
    if (snd_seq_connect_to(seq.get(), ownPort, dest.client, dest.port) < 0)
        return NoSuchPort;
    snd_midi_event_t* coder = nullptr;
    // A 16-byte encoder buffer is enough for short messages; system-exclusive data never passes
    // through the encoder.
    if (snd_midi_event_new(16, &coder) < 0)
        return NoMemory;
    port = std::make_unique<AlsaPort>(std::move(seq), CoderHandle(coder), ownPort, callback);
    return NoError;
}

QList<AlsaPortInfo> alsaOutputPorts()
{
    QList<AlsaPortInfo> ports;
    SeqHandle seq = openSequencer();
    if (!seq)
        return ports;
    // Our own client id, so that the listing does not offer our own port.
    const int self = snd_seq_client_id(seq.get());

    snd_seq_client_info_t* client;
    snd_seq_port_info_t* info;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&info);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq.get(), client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        // The system client and our own client are skipped.
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(info, id);
        snd_seq_port_info_set_port(info, -1);
        while (snd_seq_query_next_port(seq.get(), info) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(info);
            const unsigned wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            // Only ports that others may write to and subscribe to, and that are not marked as not
            // exported.
            if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            const int portId = snd_seq_port_info_get_port(info);
            // Example: port 0 of client 128 gets the spec "alsa:128:0" and the name "client name:
            // port name".
            ports.append({QStringLiteral("alsa:%1:%2").arg(id).arg(portId),
                          QStringLiteral("%1: %2").arg(QString::fromUtf8(snd_seq_client_info_get_name(client)),
                                                       QString::fromUtf8(snd_seq_port_info_get_name(info)))});
        }
    }
    return ports;
}

}  // namespace MidiDevice::Backend
