#include "TestEnv.h"

#include <QDir>

namespace TestEnv {

QString rootDir() { return qEnvironmentVariable("LUMO_TEST_ROOT"); }
QString configDir() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
QString runtimeDir() { return qEnvironmentVariable("XDG_RUNTIME_DIR"); }
QString tempDir() { return qEnvironmentVariable("TMPDIR"); }

QString programPath(const QString& name) { return QStringLiteral(LUMO_BIN_DIR "/") + name; }

QStringList tempDirEntries()
{
    return QDir(tempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString makeDir(const QString& name)
{
    QDir root(rootDir());
    root.mkpath(name);
    return root.filePath(name);
}

}  // namespace TestEnv
