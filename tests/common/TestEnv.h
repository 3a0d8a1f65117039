#pragma once

#include <QString>
#include <QStringList>

// The private folders of one test process. test_main creates them before anything else
// runs and points XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR at them, so no test ever
// touches the real user's settings or runtime files; they are removed when the process ends.
namespace TestEnv {

QString rootDir();     // parent of the three folders below
QString configDir();   // XDG_CONFIG_HOME
QString runtimeDir();  // XDG_RUNTIME_DIR (mode 0700)
QString tempDir();     // TMPDIR

// Full path of a program built by this project (LumoPlayer, kpla, smfplay, lumo-reg, ...).
QString programPath(const QString& name);

// Names of the entries in TMPDIR, for tests that must leave no temporary file behind.
QStringList tempDirEntries();

// A fresh empty folder under rootDir(), for tests that need more than one. name is relative
// and stays inside rootDir().
QString makeDir(const QString& name);

// Removal for tests. Only what lies inside the test's folder is removed: an empty or
// relative path, a path that leads outside it (also through "..") and the folder itself are
// refused with a test failure, and the result is false. removeTree removes a folder with
// everything in it (a link in it is removed, never followed); removeFile removes one entry
// that is not a folder. Both answer true when the path is gone afterwards.
bool removeTree(const QString& path);
bool removeFile(const QString& path);

}  // namespace TestEnv
