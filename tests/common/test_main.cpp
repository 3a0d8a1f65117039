#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

// Every test process runs in folders of its own: fresh XDG_CONFIG_HOME, XDG_RUNTIME_DIR
// and TMPDIR under one temporary root that is removed at exit.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    auto root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumo-test-XXXXXX"));
    if (!root->isValid()) {
        fprintf(stderr, "cannot create the test folder: %s\n", qPrintable(root->errorString()));
        return 2;
    }
    const QString base = root->path();
    for (const char* sub : {"config", "runtime", "tmp", "etc"})
        QDir(base).mkpath(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(base + QStringLiteral("/runtime")).constData(), 0700);

    qputenv("LUMO_TEST_ROOT", QFile::encodeName(base));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + QStringLiteral("/runtime")));
    qputenv("TMPDIR", QFile::encodeName(base + QStringLiteral("/tmp")));
    // Tests run as root in CI: keep the machine-wide hive out of /etc as well.
    qputenv("LUMO_MACHINE_HIVE", QFile::encodeName(base + QStringLiteral("/etc/machine.hive")));
    // The programs show their Japanese source texts unless a test asks for a language, and
    // never the proxy of the desktop the tests run in.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "KDE_FULL_SESSION"})
        qunsetenv(name);
    qputenv("LANG", "C.UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
