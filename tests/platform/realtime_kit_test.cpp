// The timing thread of a desktop user's player, who has no right to real-time scheduling of
// his own, gets it through RealtimeKit.

#include "common/TestEnv.h"
#include "common/realtime_kit_session.h"
#include "platform/ProcStat.h"
#include "smf/smf_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The scheduling policy of every thread of a process (field 41 of each task's stat).
QList<int> threadPolicies(qint64 pid)
{
    QList<int> policies;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray policy =
            ProcStat::Field(ProcStat::FieldsFrom3(tasks.filePath(task) + QStringLiteral("/stat")), 41);
        if (!policy.isEmpty())
            policies << policy.toInt();
    }
    return policies;
}

}  // namespace

TEST(RealtimeKitTest, UsersTimingThreadRunsRealTimeThroughRealtimeKit)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root, to start rtkit-daemon and to run the player as the user nobody";
    RealtimeKitSession session(TestEnv::makeDir(QStringLiteral("realtime-kit")));
    if (!QFile::exists(QStringLiteral("/usr/libexec/rtkit-daemon")))
        GTEST_SKIP() << "rtkit is not installed (scripts/setup installs it)";
    ASSERT_TRUE(session.Start()) << qPrintable(session.Error());

    // A folder of the user's own, with a copy of smfplay that the user can reach whatever
    // the build folder's permissions.
    // The case's folder and the process's folder above it (both private) let the user pass.
    for (const QString& folder : {TestEnv::rootDir(), QFileInfo(TestEnv::rootDir()).path()})
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0711), 0);
    const QString home = TestEnv::makeDir(QStringLiteral("nobody"));
    const QString smfplay = home + QStringLiteral("/smfplay");
    ASSERT_TRUE(QFile::copy(TestEnv::programPath(QStringLiteral("smfplay")), smfplay));
    const QByteArray song = smftest::file(
        96, {smftest::track(smftest::bytes({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}) + smftest::endOfTrack())});
    QFile songFile(home + QStringLiteral("/song.mid"));
    ASSERT_TRUE(songFile.open(QIODevice::WriteOnly) && songFile.write(song) == song.size());
    songFile.close();
    for (const QString& path : {home, smfplay, songFile.fileName()})
        ASSERT_EQ(chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    struct Row {
        const char* name;
        bool realtimeKit;
    };
    for (const Row& row : {Row{"with RealtimeKit", true}, Row{"without a system bus", false}}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            environment.insert(QString::fromLatin1(name), home);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           row.realtimeKit ? session.Address() : QStringLiteral("unix:path=%1/none").arg(home));
        QProcess player;
        player.setProcessEnvironment(environment);
        player.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                      QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"), smfplay,
                      QStringLiteral("--device"), QStringLiteral("capture:/dev/null"), songFile.fileName()});
        ASSERT_TRUE(player.waitForStarted(10000)) << row.name;
        bool realTime = false;
        while (!player.waitForFinished(50))
            for (int policy : threadPolicies(player.processId()))
                realTime = realTime || policy == SCHED_FIFO || policy == SCHED_RR;
        EXPECT_EQ(player.exitCode(), 0) << row.name << ": " << player.readAllStandardError().constData();
        EXPECT_EQ(realTime, row.realtimeKit) << row.name;
    }
}
