/*
 * Sets up a fuzzing process: a temporary root, placed in shared memory when that is writable, gets
 * folders for the config, runtime and temp variables and a machine hive file. A QCoreApplication
 * is then created. start must run before scratchFolder, which dereferences root.
 */
#include "FuzzEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace FuzzEnvironment {
namespace {

std::unique_ptr<QTemporaryDir> root;

}  // namespace

void start(int* argc, char*** argv)
{
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    root = std::make_unique<QTemporaryDir>(base + QStringLiteral("/lumo-fuzz-XXXXXX"));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(variable, QFile::encodeName(scratchFolder(QString::fromLatin1(variable))));
    qputenv("LUMO_MACHINE_HIVE",
            QFile::encodeName(scratchFolder(QStringLiteral("etc")) + QStringLiteral("/machine.hive")));
    // Never destroyed: inputs may still post events to it while the process ends.
    new QCoreApplication(*argc, *argv);
}

QString scratchFolder(const QString& name)
{
    QDir dir(root->path());
    // Creates any missing parents and does nothing if the folder already exists.
    dir.mkpath(name);
    return dir.filePath(name);
}

}  // namespace FuzzEnvironment
