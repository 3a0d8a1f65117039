// smfplay: plays a Standard MIDI File (or the first "*.mid" member of a ZIP archive)
// through the player and port that the main window uses, and exits when the song ends.
//
//   smfplay [--device SPEC] [--limit S] [--soundfont SF2] [--audio-file WAV] FILE.mid|FILE.zip
//   smfplay --probe [--device SPEC] [--soundfont SF2]
//
// SPEC is a device as the MIDI mapper names it: synth, alsa:CLIENT:PORT, capture:PATH.
// --limit S is the player's play limit: the fade-out starts once S - 4 whole seconds have
// elapsed and takes 5 seconds, so the song ends about S + 1 seconds in. --audio-file
// makes the synthesizer write its sound to a file instead of the sound card. --probe only
// opens the device as the player would (for the synthesizer: with its audio output) and
// says whether that works.
//
// Exit status: 0 when the song has been played, 1 on any failure (the message goes to
// standard error), also when the device could not take a message, 2 for a wrong command
// line.

#include "net/Extract.h"
#include "platform/Exception.h"
#include "platform/MidiDevice.h"
#include "platform/MidiMapper.h"
#include "platform/MidiMapperSettings.h"
#include "platform/ProgramInfo.h"
#include "platform/Translations.h"
#include "platform/UserMessage.h"
#include "smf/midi_out.h"
#include "smf/smf_play.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

std::atomic<bool> interrupted{false};

void onSignal(int)
{
    interrupted.store(true);
}

const QString Usage = QStringLiteral(
    "Usage: smfplay [--device SPEC] [--limit S] [--soundfont SF2] [--audio-file WAV] FILE.mid|FILE.zip\n"
    "  or:  smfplay --probe [--device SPEC] [--soundfont SF2]\n");

// The help as it prints, line for line.
// clang-format off
const QString Help = Usage + QStringLiteral(
    "Plays a Standard MIDI File, or the first *.mid member of a ZIP archive, through the\n"
    "player's own engine and MIDI output, and ends when the song has ended.\n"
    "\n"
    "  --device SPEC      the MIDI output: synth (the built-in synthesizer), alsa:CLIENT:PORT\n"
    "                     (an ALSA sequencer port) or capture:PATH (each message appended to\n"
    "                     PATH); by default the one the player's settings name\n"
    "  --limit S          the player's play limit: the fade-out starts S - 4 seconds in and\n"
    "                     lasts 5 seconds, so the song ends about S + 1 seconds in\n"
    "  --soundfont SF2    the synthesizer's SoundFont\n"
    "  --audio-file WAV   the synthesizer writes its sound to WAV instead of the sound card\n"
    "  --probe            only open the device as the player would, and say whether it works\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when the song has been played (or, with --probe, the device opens), 1 on\n"
    "any failure (the message goes to standard error), also when the device did not take a\n"
    "message, 2 for a wrong command line.\n");
// clang-format on

int usage()
{
    return ProgramInfo::UsageError(QStringLiteral("smfplay"), Usage);
}

void fail(const QString& message)
{
    std::fprintf(stderr, "smfplay: %s\n", message.toLocal8Bit().constData());
}

// The file's MIDI data as a memory stream at position 0.
std::unique_ptr<QBuffer> loadMidiData(const QString& path)
{
    if (path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) {
        if (!QFileInfo(path).isFile())
            throw Exception(QStringLiteral("cannot open %1").arg(path));
        try {
            return extract(QFile::encodeName(path));
        } catch (const EFailureWithoutText&) {
            throw Exception(QStringLiteral("%1 holds no readable *.mid member").arg(path));
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(file.readAll());
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// Opens the mapper's device and closes it again: 0 when it opens, else 1 with its message.
int probe()
{
    std::unique_ptr<MidiDevice::Port> port;
    const uint32_t result = MidiDevice::Open(port, MidiDevice::Mapper, nullptr);
    if (result != MidiDevice::NoError) {
        QString text;
        if (!MidiDevice::ErrorText(result, text))
            text = QStringLiteral("error %1").arg(result);
        fail(QStringLiteral("%1: %2").arg(MidiMapper::DeviceSpec(), text));
        return 1;
    }
    std::printf("%s opens\n", MidiMapper::DeviceSpec().toLocal8Bit().constData());
    return 0;
}

}  // namespace

// The mapper's settings as smfplay sees them: a value given on the command line, else the
// stored one.
class CommandLineMapperSettings : public MidiMapper::Settings {
public:
    void SetValue(const QString& name, const QString& value) { given_.SetValue(name, value); }
    QString Value(const QString& name) const override
    {
        const QString value = given_.Value(name);
        return value.isEmpty() ? stored_.Value(name) : value;
    }

private:
    MidiMapper::MemorySettings given_;
    MidiMapperStoreSettings stored_;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Translations::Install();  // the player's messages in the user's language
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty()) {
        if (const std::optional<int> status = ProgramInfo::Answer(QStringLiteral("smfplay"), args.first(), Help))
            return *status;
    }

    QString device, soundFont, audioFile, path;
    int limit = 0;
    bool probing = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QStringLiteral("--device") && hasValue) {
            device = args[++i];
        } else if (a == QStringLiteral("--limit") && hasValue) {
            bool ok = false;
            limit = args[++i].toInt(&ok);
            if (!ok || limit < 0)
                return usage();
        } else if (a == QStringLiteral("--soundfont") && hasValue) {
            soundFont = args[++i];
        } else if (a == QStringLiteral("--audio-file") && hasValue) {
            audioFile = args[++i];
        } else if (a == QStringLiteral("--probe")) {
            probing = true;
        } else if (a.startsWith(QStringLiteral("--")) || !path.isEmpty()) {
            return usage();
        } else {
            path = a;
        }
    }
    if (path.isEmpty() != probing)
        return usage();

    // Options given here win; everything else comes from the mapper's stored settings.
    auto mapper = std::make_shared<CommandLineMapperSettings>();
    if (!device.isEmpty())
        mapper->SetValue(QStringLiteral("Device"), device);
    if (!soundFont.isEmpty())
        mapper->SetValue(QStringLiteral("SoundFont"), soundFont);
    if (!audioFile.isEmpty()) {
        mapper->SetValue(QStringLiteral("AudioDriver"), QStringLiteral("file"));
        mapper->SetValue(QStringLiteral("AudioFile"), audioFile);
    }
    MidiMapper::SetSettings(mapper);
    if (probing)
        return probe();

    // A failure inside the playback thread is reported here, and ends the run.
    std::atomic<bool> threadFailed{false};
    UserMessage::setHandler([&](const QString& text) {
        fail(text);
        threadFailed.store(true);
    });

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    int status = 0;
    {
        // Declared first, so that it outlives the player: the done notices of the playback
        // thread's last messages may still arrive while the player ends it.
        std::optional<TMidiOutDoneReceiver> receiver;
        TSmfPlayer player;
        receiver.emplace(player.MidiOut.get());
        try {
            std::unique_ptr<QBuffer> data = loadMidiData(path);
            data->seek(0);
            player.LoadFromStream(*data);
            player.MidiOut->CallBackWindowHandle = &*receiver;
            // The done notices are events of this, the main, thread: its waits keep them
            // flowing.
            player.SetWaitPump([&app] {
                if (QThread::currentThread() == app.thread())
                    QCoreApplication::processEvents();
            });
            if (limit > 0)
                player.PlayLimit = limit;
            player.OpenPort();
            player.Play();
        } catch (const Exception& e) {
            QString message = e.message();
            if (auto* port = dynamic_cast<const ESmfPlayer*>(&e); port && !player.MidiOut->LastError().isEmpty())
                message += QStringLiteral(" (%1)").arg(player.MidiOut->LastError());
            fail(message);
            return 1;
        }

        // The main thread keeps its events flowing (done notices of system-exclusive
        // messages, which wake it at once) and watches for the end of the song: a tenth of a
        // second is soon enough for that, and every wake-up costs the playback CPU time.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &app, [&] {
            if (interrupted.load()) {
                player.Stop();
                status = 1;
                app.quit();
            } else if (const QString refused = player.MidiOut->SendError(); !refused.isEmpty()) {
                // Nothing more will reach the device either: end now, not at the end of the song.
                fail(QStringLiteral("the MIDI device did not take a message: %1").arg(refused));
                player.Stop();
                status = 1;
                app.quit();
            } else if (threadFailed.load() || !player.ThreadRunning()) {
                // At the natural end the thread has silenced the port itself; after a
                // failure the song is still "playing" and needs the stop.
                if (threadFailed.load() || player.Playing.load()) {
                    status = 1;
                    player.Stop();
                }
                app.quit();
            }
        });
        watch.start(100);
        app.exec();
        player.MidiOut->CallBackWindowHandle = nullptr;
    }
    UserMessage::setHandler(nullptr);
    return status;
}
