#pragma once

#include <QString>

// What every fuzz target sets up once, before its first input.
namespace FuzzEnvironment {

// Points everything the program may write (settings, runtime files, temporary files) at a
// private folder that is removed at exit - on a memory file system where there is one - and
// creates the Qt application object that code processing events needs.
void start(int* argc, char*** argv);

// A new empty folder below the private one.
QString scratchFolder(const QString& name);

}  // namespace FuzzEnvironment
