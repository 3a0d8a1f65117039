// kpla: makes and inspects audition files with the player's own reader and writer.
//
//   kpla make --title T --artist A --url U --limit S OUT
//   kpla show FILE
//   kpla check FILE   downloads and extracts the audition data as the player does, reads
//                     the MIDI data and prints a one-line summary; on failure prints the
//                     message the player would show
//
// Exit status: 0 on success, 1 when the operation fails (its message goes to standard
// error), 2 for a usage error. A new subcommand is one function plus one row in Commands.

#include "foundation/TBxTools_Profile.h"
#include "net/DesktopProxy.h"
#include "net/DownloadVavadizaData.h"
#include "net/HttpClient.h"
#include "net/ProxySetup.h"
#include "platform/Exception.h"
#include "platform/ProgramInfo.h"
#include "platform/Translations.h"
#include "smf/smf_unit.h"
#include "vavadiza/VavadizaFile.h"
#include "vavadiza/VavadizaWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = ProgramInfo::ExitUsage;

void writeUtf8(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

int usageError(const QString& message)
{
    writeUtf8(stderr, QStringLiteral("kpla: %1\n").arg(message));
    return ExitUsage;
}

// What a subcommand is called with: its arguments (its own name first) and its synopsis.
struct Invocation {
    QStringList arguments;
    QString synopsis;
};

// Parses the invocation into `parser`; on a usage error prints it, sets `exitCode` and
// returns false. `positional` is the exact number of positional arguments wanted.
bool parseArguments(QCommandLineParser& parser, const Invocation& call, qsizetype positional, int& exitCode)
{
    if (!parser.parse(call.arguments)) {
        exitCode = usageError(parser.errorText());
        return false;
    }
    if (parser.positionalArguments().size() != positional) {
        exitCode = usageError(QStringLiteral("usage: kpla %1").arg(call.synopsis));
        return false;
    }
    return true;
}

int commandMake(const Invocation& call)
{
    QCommandLineParser parser;
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Song title."), QStringLiteral("T"));
    const QCommandLineOption artist(QStringLiteral("artist"), QStringLiteral("Artist name."), QStringLiteral("A"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("Address of the audition data."),
                                 QStringLiteral("U"));
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("Play limit in seconds, 0 to 255."),
                                   QStringLiteral("S"), QStringLiteral("0"));
    parser.addOptions({title, artist, url, limit});
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("File to write."));
    int exitCode = 0;
    if (!parseArguments(parser, call, 1, exitCode))
        return exitCode;

    bool ok = false;
    const int seconds = parser.value(limit).toInt(&ok);
    if (!ok || seconds < 0 || seconds > 255)
        return usageError(QStringLiteral("--limit takes 0 to 255 seconds, not \"%1\"").arg(parser.value(limit)));

    VavadizaFile content;
    content.VavadizaTitle = parser.value(title);
    content.VavadizaArtist = parser.value(artist);
    content.VavadizaUrl = parser.value(url);
    content.PlayLimit = seconds;
    VavadizaWriter::SaveToFile(content, parser.positionalArguments().first());
    return 0;
}

int commandShow(const Invocation& call)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Audition file to read."));
    int exitCode = 0;
    if (!parseArguments(parser, call, 1, exitCode))
        return exitCode;

    const VavadizaFile file = VavadizaFile::LoadFromFile(parser.positionalArguments().first());
    writeUtf8(stdout,
              QStringLiteral("title: %1\nartist: %2\nurl: %3\nlimit: %4\n")
                  .arg(file.VavadizaTitle, file.VavadizaArtist, file.VavadizaUrl, QString::number(file.PlayLimit)));
    return 0;
}

// Playing time of a merged song up to its last event, following its tempo changes
// (120 BPM until the first one); a song with a time-code division plays at its frame rate.
double songSeconds(const TSmfSong& song)
{
    if (song.Count() == 0 || song.Division == 0)
        return 0;
    if (song.TimeCodeDivision()) {
        const auto& events = song.Tracks(0)->Items();
        const long double ticksPerSecond = song.TicksPerSecond();
        return events.empty() || ticksPerSecond <= 0 ? 0 : double(events.back()->Time / ticksPerSecond);
    }
    double microseconds = 0;
    double usPerQuarter = 500000;
    int64_t lastTick = 0;  // wide, so that the step between any two times fits
    for (const auto& event : song.Tracks(0)->Items()) {
        microseconds += double(event->Time - lastTick) * usPerQuarter / song.Division;
        lastTick = event->Time;
        const auto* meta = dynamic_cast<const TSmfMeta*>(event.get());
        if (meta && meta->IsMeta(0x51) && meta->Data.size() >= 3) {
            const uint32_t tempo = (uint32_t(uint8_t(meta->Data[0])) << 16) | (uint32_t(uint8_t(meta->Data[1])) << 8)
                                   | uint8_t(meta->Data[2]);
            if (tempo > 0)
                usPerQuarter = tempo;
        }
    }
    return microseconds / 1e6;
}

int commandCheck(const Invocation& call)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Audition file to check."));
    int exitCode = 0;
    if (!parseArguments(parser, call, 1, exitCode))
        return exitCode;

    // The proxy comes from the player's own settings, else from the system's, as in a
    // playback run; then the audition file is read.
    THttpClient http;
    TBxUserProfile profile;
    profile.SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
    profile.Loaded();
    proxySetup(profile, http.Proxy);

    const VavadizaFile file = VavadizaFile::LoadFromFile(parser.positionalArguments().first());
    std::unique_ptr<QBuffer> stream = DownloadVavadizaData(http, file.VavadizaUrl);

    // The player rewinds the stream, reads it and merges the tracks into one.
    stream->seek(0);
    TSmfSong song(nullptr);
    song.LoadFromStream(*stream);
    const int32_t format = song.Format;
    const int tracks = song.Count();
    qsizetype events = 0;
    for (int i = 0; i < tracks; ++i)
        events += song.Tracks(i)->Count();
    song.MergeTracks();

    writeUtf8(stdout, QStringLiteral("title: %1; artist: %2; format: %3; tracks: %4; events: %5; seconds: %6\n")
                          .arg(file.VavadizaTitle, file.VavadizaArtist)
                          .arg(format)
                          .arg(tracks)
                          .arg(events)
                          .arg(songSeconds(song), 0, 'f', 1));
    return 0;
}

struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(const Invocation& call);
};

constexpr Command Commands[] = {
    {"make", "make --title T --artist A --url U --limit S OUT", commandMake},
    {"show", "show FILE", commandShow},
    {"check", "check FILE", commandCheck},
};

QString usageText()
{
    QString text;
    for (const Command& command : Commands)
        text += QStringLiteral("%1 kpla %2\n")
                    .arg(&command == Commands ? QStringLiteral("Usage:") : QStringLiteral("  or: "),
                         QLatin1String(command.synopsis));
    return text;
}

int usage()
{
    return ProgramInfo::UsageError(QStringLiteral("kpla"), usageText());
}

QString helpText()
{
    return usageText()
           + QStringLiteral(
               "Makes and inspects the audition files (.kpla) that the player is started with, with\n"
               "the player's own reader and writer.\n"
               "\n"
               "  make         write an audition file: title, artist, the address of the audition\n"
               "               data (a ZIP archive holding a Standard MIDI File) and the play limit\n"
               "               in seconds (0 to 255; 0 means no limit)\n"
               "  show         print the four fields of an audition file\n"
               "  check        download and extract the audition data as the player does, read the\n"
               "               MIDI data and print a one-line summary of the song, or the message\n"
               "               the player would show\n"
               "  --help       show this help and exit\n"
               "  --version    show the version and exit\n"
               "\n"
               "Exit status: 0 on success, 1 when the operation fails (its message goes to standard\n"
               "error), 2 for a wrong command line.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    DesktopProxy::AdoptProxyVariablesWithoutScheme();  // before any thread starts
    QCoreApplication app(argc, argv);
    Translations::Install();  // the player's messages in the user's language
    // What kpla check prints is the player's own message, as the user would read it; the
    // download's log line with the reason behind it shows only when QT_LOGGING_RULES asks
    // for it ("lumo.net.warning=true").
    QLoggingCategory::setFilterRules(QStringLiteral("lumo.net.warning=false"));
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    if (const std::optional<int> status = ProgramInfo::Answer(QStringLiteral("kpla"), arguments.first(), helpText()))
        return *status;

    for (const Command& command : Commands) {
        if (arguments.first() != QLatin1String(command.name))
            continue;
        try {
            return command.run({arguments, QLatin1String(command.synopsis)});
        } catch (const Exception& error) {
            writeUtf8(stderr, error.message() + QLatin1Char('\n'));
            return ExitFailure;
        }
    }
    return usage();
}
