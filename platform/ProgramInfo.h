#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>

// What every program of the project answers to --help and --version (the manual pages are
// made from it): the help on standard output, or "<program> <version>", with exit status 0.
// A wrong command line gets the usage on standard error and exit status 2.
namespace ProgramInfo {

inline constexpr int ExitUsage = 2;

inline QString Version()
{
    return QStringLiteral(LUMO_VERSION);
}

// When argument asks for the help or the version: prints it and gives the exit status.
inline std::optional<int> Answer(const QString& program, const QString& argument, const QString& help)
{
    QString text;
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
        text = help;
    else if (argument == QLatin1String("--version"))
        text = QStringLiteral("%1 %2\n").arg(program, Version());
    else
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}

// Prints usage (the help's first lines) on standard error and gives the exit status.
inline int UsageError(const QString& program, const QString& usage, const QString& problem = {})
{
    QString text;
    if (!problem.isEmpty())
        text += program + QStringLiteral(": ") + problem + QLatin1Char('\n');
    text += usage;
    text += QStringLiteral("Try '%1 --help' for more.\n").arg(program);
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return ExitUsage;
}

}  // namespace ProgramInfo
