#pragma once

#include <QString>
#include <QStringList>

// The private folders of one test case. The test main gives every case, also when a whole
// test program runs in one process, a fresh folder of its own below the process's temporary
// root and points XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR and the machine
// hive at folders in it, so no case ever touches the real user's settings or runtime files
// or sees what an earlier case left behind. The folder is removed when the case ends.
namespace TestEnv {

QString rootDir();     // this case's folder: parent of the folders below
QString configDir();   // XDG_CONFIG_HOME
QString cacheDir();    // XDG_CACHE_HOME
QString runtimeDir();  // XDG_RUNTIME_DIR (mode 0700)
QString tempDir();     // TMPDIR

// Full path of a program built by this project (LumoPlayer, kpla, smfplay, lumo-reg, ...).
QString programPath(const QString& name);

// Names of the entries in TMPDIR, for tests that must leave no temporary file behind.
QStringList tempDirEntries();

// A fresh empty folder under rootDir(), for tests that need more than one. name is relative
// and stays inside rootDir().
QString makeDir(const QString& name);

// Removal for tests. Only what lies inside this case's folder is removed: an empty or
// relative path, a path that leads outside it (also through "..") and the folder itself are
// refused with a test failure, and the result is false. removeTree removes a folder with
// everything in it (a link in it is removed, never followed); removeFile removes one entry
// that is not a folder. Both answer true when the path is gone afterwards.
bool removeTree(const QString& path);
bool removeFile(const QString& path);

// For the test main only.
bool startProcess();  // creates the process's temporary root
void beginCase();     // a fresh folder for the case that starts, and the environment for it
void endCase();       // removes the case's folder
void endProcess();    // removes the process's temporary root

}  // namespace TestEnv
