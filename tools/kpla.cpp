// kpla: makes and inspects audition files with the player's own reader and writer.
//
//   kpla make --title T --artist A --url U --limit S OUT
//   kpla show FILE
//
// Exit status: 0 on success, 1 when the operation fails (its message goes to standard
// error), 2 for a usage error. A new subcommand is one function plus one row in kCommands.

#include "platform/Exception.h"
#include "vavadiza/VavadizaFile.h"
#include "vavadiza/VavadizaWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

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
    writeUtf8(stdout, QStringLiteral("title: %1\nartist: %2\nurl: %3\nlimit: %4\n")
                          .arg(file.VavadizaTitle, file.VavadizaArtist, file.VavadizaUrl,
                               QString::number(file.PlayLimit)));
    return 0;
}

struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(const Invocation& call);
};

constexpr Command kCommands[] = {
    {"make", "make --title T --artist A --url U --limit S OUT", commandMake},
    {"show", "show FILE", commandShow},
};

int usage()
{
    QString text = QStringLiteral("usage:\n");
    for (const Command& command : kCommands)
        text += QStringLiteral("  kpla %1\n").arg(QLatin1String(command.synopsis));
    writeUtf8(stderr, text);
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();

    for (const Command& command : kCommands) {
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
