#include "TestEnv.h"

#include "platform/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

namespace TestEnv {
namespace {

std::unique_ptr<QTemporaryDir> processRoot;
QString caseRoot;
int caseCount = 0;

// Whether path, taken as it is written, names something strictly below folder.
bool writtenInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

// The entry that path names, with its parent folder resolved through any links, when it
// lies strictly below folder also after that; empty otherwise. A link on the way could
// otherwise lead a removal anywhere.
QString resolvedInside(const QString& path, const QString& folder)
{
    if (!writtenInside(path, folder))
        return {};
    const QFileInfo entry(QDir::cleanPath(path));
    const QString parent = entry.absoluteDir().canonicalPath();
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (parent.isEmpty() || base.isEmpty())
        return {};
    if (parent != base && !parent.startsWith(base + QLatin1Char('/')))
        return {};
    return parent + QLatin1Char('/') + entry.fileName();
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes path, which must lie below folder. Links are removed, never followed.
bool removeBelow(const QString& path, const QString& folder, bool folders)
{
    if (!writtenInside(path, folder)) {
        ADD_FAILURE() << "refused to remove \"" << qPrintable(path) << "\": not inside the test's folder "
                      << qPrintable(folder);
        return false;
    }
    if (!QFileInfo::exists(QFileInfo(QDir::cleanPath(path)).absolutePath()))
        return true;  // its folder is gone: so is the entry
    const QString entry = resolvedInside(path, folder);
    if (entry.isEmpty()) {
        ADD_FAILURE() << "refused to remove \"" << qPrintable(path) << "\": a link leads outside the test's folder "
                      << qPrintable(folder);
        return false;
    }
    if (!exists(entry))
        return true;
    if (isFolder(entry)) {
        if (!folders)
            return false;
        QDir(entry).removeRecursively();  // does not follow the links it meets
    } else {
        QFile::remove(entry);
    }
    return !exists(entry);
}

}  // namespace

QString rootDir()
{
    return caseRoot;
}
QString configDir()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}
QString cacheDir()
{
    return qEnvironmentVariable("XDG_CACHE_HOME");
}
QString runtimeDir()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}
QString tempDir()
{
    return qEnvironmentVariable("TMPDIR");
}

QString programPath(const QString& name)
{
    return QStringLiteral(LUMO_BIN_DIR "/") + name;
}

QStringList tempDirEntries()
{
    return QDir(tempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString makeDir(const QString& name)
{
    const QString path = QDir::cleanPath(rootDir() + QLatin1Char('/') + name);
    if (QDir::isAbsolutePath(name) || !writtenInside(path, rootDir()))
        qFatal("TestEnv::makeDir: \"%s\" is not a folder inside the test's folder", qPrintable(name));
    QDir().mkpath(path);
    return path;
}

bool removeTree(const QString& path)
{
    return removeBelow(path, rootDir(), true);
}

bool removeFile(const QString& path)
{
    return removeBelow(path, rootDir(), false);
}

namespace {

// Makes the folders below root and points the environment at them.
void useFolders(const QString& root)
{
    for (const char* sub : {"config", "cache", "runtime", "tmp", "etc"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(root + QStringLiteral("/runtime")).constData(), 0700);

    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
    // Tests run as root in CI: keep the machine-wide hive out of /etc as well.
    qputenv("LUMO_MACHINE_HIVE", QFile::encodeName(root + QStringLiteral("/etc/machine.hive")));
    // Nor does a test reach the machine's sound: the error sound of a message box goes to a
    // sound server that is not there (nothing starts one in its place), and no other sound
    // system is tried. A test that wants to hear it starts its own server and says where.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(root + QStringLiteral("/no-sound-server")));
    qputenv("CANBERRA_DRIVER", "pulse");
    // The settings store keeps its hives open: the next use opens the files below root.
    SettingsStore::resetHives();
}

}  // namespace

bool startProcess()
{
    processRoot = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumo-test-XXXXXX"));
    if (!processRoot->isValid()) {
        fprintf(stderr, "cannot create the test folder: %s\n", qPrintable(processRoot->errorString()));
        return false;
    }
    // What runs outside the cases (the application object, static objects) has folders too.
    useFolders(processRoot->filePath(QStringLiteral("process")));
    return true;
}

void beginCase()
{
    caseRoot = processRoot->filePath(QStringLiteral("case-%1").arg(++caseCount));
    useFolders(caseRoot);
}

void endCase()
{
    useFolders(processRoot->filePath(QStringLiteral("process")));
    removeBelow(caseRoot, processRoot->path(), true);
    caseRoot.clear();
}

void endProcess()
{
    processRoot.reset();
}

}  // namespace TestEnv
