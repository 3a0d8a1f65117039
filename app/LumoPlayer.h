#pragma once

#include <QProcessEnvironment>
#include <QString>

// The process entry of the player: decides whether it was started with an audition file,
// coordinates with the instances already running, runs the main window until it closes and
// gives back what it holds, on every path.
namespace LumoPlayer {

// The file-name part of the program's path, extension included ("LumoPlayer").
QString ExeFileNameOf(const QString& programPath);

// Whether argument 1 names an audition file: its last five characters, with A to Z
// lower-cased, are ".kpla" (a shorter argument is compared whole), or it names an existing
// file that begins with the audition file header, whatever its name (the desktop hands such
// a file to the player by its content).
bool IsAuditionFileArgument(const QString& argument);

// The platform the player asks Qt for, given the environment: on a Wayland session with
// XWayland at hand "xcb", unless QT_QPA_PLATFORM names one; else empty (Qt's own choice).
// Native Wayland lets a program neither keep a window on top nor place it, and the player
// needs both (a newer instance opens where the older one stood).
QString PreferredPlatform(const QProcessEnvironment& environment);

// Runs the program; the result is the process's exit code.
int Run(int argc, char** argv);

}  // namespace LumoPlayer
