#include "common/TestEnv.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Gives every test case folders of its own, also when a whole test program runs in one
// process, so that no case sees what another one left behind.
class FoldersPerCase : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { TestEnv::beginCase(); }
    void OnTestEnd(const testing::TestInfo&) override { TestEnv::endCase(); }
};

}  // namespace

// Every test process runs in folders of its own below one temporary root that is removed at
// exit: fresh XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR folders per case.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!TestEnv::startProcess())
        return 2;
    testing::UnitTest::GetInstance()->listeners().Append(new FoldersPerCase);
    // The programs show their Japanese source texts unless a test asks for a language, and
    // never the proxy of the desktop the tests run in.
    for (const char* name :
         {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        qunsetenv(name);
    qputenv("LANG", "C.UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    TestEnv::endProcess();
    return result;
}
