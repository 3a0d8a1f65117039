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

// A fresh empty folder under rootDir(), for tests that need more than one.
QString makeDir(const QString& name);

}  // namespace TestEnv
