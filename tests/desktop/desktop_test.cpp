// Desktop integration: the installed files pass the desktop's validators, the audition file's
// MIME type is known by name and by content, xdg-open starts the player on an audition file,
// the programs answer --help and --version, and the Debian package holds what it should.
// The files are installed into a folder of the test's own and found through XDG_DATA_HOME.

#include "app/LumoPlayer.h"

#include "common/TestEnv.h"
#include "common/audition_site.h"
#include "common/player_process.h"
#include "common/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

namespace {

using namespace E2E;

// The application id names the desktop entry, metainfo and icon files, so each installed path
// below is built from it, e.g. applications/io.github.lumoplayer.LumoPlayer.desktop.
const QString AppId = QStringLiteral("io.github.lumoplayer.LumoPlayer");
// The type compared against both the per-file type queries and the default-handler query.
const QString AuditionType = QStringLiteral("application/x-kpla");

// Result of one external tool run; exitCode stays -1 and err holds a "did not end" note when the
// tool timed out or crashed, so an assertion of exit code 0 then fails with that note.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects its exit code and both outputs decoded as UTF-8. The
// default timeout is 120 s; the package test passes a longer one.
ToolRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
            int timeoutMs = 120000)
{
    QProcess process;
    // With no environment given, QProcess keeps its default and the child inherits the test's own
    // environment.
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun result;
    // A timeout and a crash are treated alike: the child is killed, then waited for so no process
    // outlives the call, and its partial output is dropped.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not end: ") + program;
        return result;
    }
    // The outputs are read only after the process has ended, so they are complete.
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The project installed into a prefix of the test's own, with the desktop's databases made
// for it as a package's installation makes them.
class Installed : public testing::Test {
protected:
    // Installs the build with cmake --install into a fresh prefix, then builds the MIME and
    // desktop databases there; each test relies on both, so any failing step aborts the test
    // before it starts.
    void SetUp() override
    {
        prefix = TestEnv::makeDir(QStringLiteral("prefix"));
        const ToolRun install =
            run(QStringLiteral("cmake"),
                {QStringLiteral("--install"), QStringLiteral(LUMO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        ASSERT_EQ(install.exitCode, 0) << qPrintable(install.err);
        environment = QProcessEnvironment::systemEnvironment();
        // XDG_DATA_HOME makes the xdg tools look in the prefix's share folder, where the installed
        // entry and MIME package are.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), prefix + QStringLiteral("/share"));
        // Pins the other data folders to /usr/share, so nothing from the caller's own
        // XDG_DATA_DIRS takes part in the lookups.
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        // With prefix/bin first on PATH, the desktop entry's Exec line finds the freshly installed
        // player rather than another copy.
        environment.insert(QStringLiteral("PATH"),
                           prefix + QStringLiteral("/bin:") + environment.value(QStringLiteral("PATH")));
        // Without XDG_CURRENT_DESKTOP, xdg-mime and xdg-open take their generic path instead of
        // handing off to one desktop's own tool.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        // update-mime-database compiles share/mime/packages into the lookup files xdg-mime reads;
        // without it the audition type would be unknown.
        ASSERT_EQ(
            run(QStringLiteral("update-mime-database"), {prefix + QStringLiteral("/share/mime")}, environment).exitCode,
            0);
        // update-desktop-database writes the cache mapping MIME types to desktop entries, which
        // the default-handler query reads.
        ASSERT_EQ(run(QStringLiteral("update-desktop-database"), {prefix + QStringLiteral("/share/applications")},
                      environment)
                      .exitCode,
                  0);
    }

    // Path below the prefix's share folder, e.g. installed("mime") gives prefix + "/share/mime".
    QString installed(const QString& path) const { return prefix + QStringLiteral("/share/") + path; }

    QString prefix;
    QProcessEnvironment environment;
};

TEST_F(Installed, FilesPassTheDesktopValidators)
{
    const ToolRun desktop =
        run(QStringLiteral("desktop-file-validate"), {installed(QStringLiteral("applications/%1.desktop").arg(AppId))});
    EXPECT_EQ(desktop.exitCode, 0) << qPrintable(desktop.out + desktop.err);
    // desktop-file-validate can exit with 0 while printing hints, so any standard output at all
    // fails the test.
    EXPECT_TRUE(desktop.out.isEmpty()) << qPrintable(desktop.out);
    const ToolRun metainfo =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             installed(QStringLiteral("metainfo/%1.metainfo.xml").arg(AppId))});
    EXPECT_EQ(metainfo.exitCode, 0) << qPrintable(metainfo.out + metainfo.err);

    // Each of the four programs needs its installed binary and a gzipped man page in section 1.
    for (const QString& program : {QStringLiteral("LumoPlayer"), QStringLiteral("kpla"), QStringLiteral("smfplay"),
                                   QStringLiteral("lumo-reg")}) {
        EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/bin/") + program)) << qPrintable(program);
        EXPECT_TRUE(QFile::exists(installed(QStringLiteral("man/man1/%1.1.gz").arg(program)))) << qPrintable(program);
    }
    // The hicolor theme gets one scalable SVG and two fixed-size PNGs, each named after the
    // application id.
    for (const QString& icon : {QStringLiteral("scalable/apps/%1.svg"), QStringLiteral("48x48/apps/%1.png"),
                                QStringLiteral("128x128/apps/%1.png")})
        EXPECT_TRUE(QFile::exists(installed(QStringLiteral("icons/hicolor/") + icon.arg(AppId)))) << qPrintable(icon);
}

TEST_F(Installed, AuditionFilesAreKnownByNameAndByContentAndOpenWithThePlayer)
{
    const QDir files(TestEnv::makeDir(QStringLiteral("files")));
    AuditionSite site;
    // Only the type of this file is queried here, so the unreachable address in it is never
    // fetched.
    const QString audition = site.auditionFile(QStringLiteral("song"), QStringLiteral("http://127.0.0.1:9/a.zip"), 30);
    // The copy loses the file's own name and extension, so its row can only match by the file's
    // content.
    ASSERT_TRUE(QFile::copy(audition, files.filePath(QStringLiteral("renamed.bin"))));
    ZipFixture::writeFile(files.filePath(QStringLiteral("tune.mid")), ZipFixture::smallSong());
    // tune.bin likewise checks that a MIDI file is recognised by content, while tune.mid checks
    // the name.
    ZipFixture::writeFile(files.filePath(QStringLiteral("tune.bin")), ZipFixture::smallSong());

    const struct {
        QString file;
        QString type;
    } rows[] = {
        {audition, AuditionType},
        {files.filePath(QStringLiteral("renamed.bin")), AuditionType},  // by its content alone
        {files.filePath(QStringLiteral("tune.mid")), QStringLiteral("audio/midi")},
        {files.filePath(QStringLiteral("tune.bin")), QStringLiteral("audio/midi")},
    };
    for (const auto& row : rows) {
        const ToolRun query = run(QStringLiteral("xdg-mime"),
                                  {QStringLiteral("query"), QStringLiteral("filetype"), row.file}, environment);
        // Only the part before any ';' is compared, so extra parameters in the tool's answer do
        // not matter.
        EXPECT_EQ(query.out.trimmed().section(QLatin1Char(';'), 0, 0), row.type) << qPrintable(row.file + query.err);
    }
    // The default handler comes from the cache built in SetUp, so this checks the entry's MimeType
    // line was registered.
    const ToolRun handler = run(QStringLiteral("xdg-mime"),
                                {QStringLiteral("query"), QStringLiteral("default"), AuditionType}, environment);
    EXPECT_EQ(handler.out.trimmed(), AppId + QStringLiteral(".desktop")) << qPrintable(handler.err);
}

// What a browser does with an audition link: xdg-open on the file starts the installed player
// from its desktop entry, on a real X server; the song is played to its end.
TEST_F(Installed, XdgOpenPlaysAnAuditionFile)
{
    // 0 marks "no server yet"; the loop tries display numbers 150 to 249 and stops at the first
    // that works.
    int display = 0;
    QProcess xvfb;
    for (int candidate = 150; candidate < 250 && display == 0; ++candidate) {
        // A lock file means another X server holds that number.
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate)))
            continue;
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral(":%1").arg(candidate), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
        // The server counts as ready only once its socket appears within 10 s; otherwise it is
        // killed and the next number tried.
        if (xvfb.waitForStarted()
            && waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate)); }, 10000))
            display = candidate;
        else
            xvfb.kill();
    }
    ASSERT_NE(display, 0) << "no X server";

    AuditionSite site;
    const QString capture = TestEnv::rootDir() + QStringLiteral("/xdg-open.capture");
    // Starts from the installed environment, so xdg-open finds the prefix's desktop entry and
    // binary.
    QProcessEnvironment player = environment;
    player.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    // Removing the Qt platform and Wayland variables leaves the Xvfb display as the only one the
    // player can use.
    player.remove(QStringLiteral("QT_QPA_PLATFORM"));
    player.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The capture device writes the MIDI the player sends into the file read back after xdg-open
    // returns.
    player.insert(QStringLiteral("LUMO_MIDI_MAPPER"), QStringLiteral("Device=capture:") + capture);
    player.insert(QStringLiteral("LUMO_MESSAGE_LOG"), messageLogPath());
    // Neither proxy variable may reach the player, so no proxy from the test's environment stands
    // between it and the local audition site.
    for (const char* name : {"http_proxy", "HTTP_PROXY"})
        player.remove(QString::fromLatin1(name));
    const ToolRun open =
        run(QStringLiteral("xdg-open"), {site.publish(QStringLiteral("song"), Songs::beats(3), 0)}, player);
    // Xvfb is stopped only after xdg-open has returned, whatever the outcome.
    xvfb.terminate();
    xvfb.waitForFinished();
    EXPECT_EQ(open.exitCode, 0) << qPrintable(open.err);
    EXPECT_TRUE(heardKey(readCapture(capture), 96)) << "the song was not played to its end";
    // Any message the player wrote to the log named by LUMO_MESSAGE_LOG fails the test and is
    // shown joined by '|'.
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join(QLatin1Char('|')));
}

// --help and --version answer on standard output with status 0; a wrong command line gets
// status 2 and its usage on standard error.
TEST(ProgramsTest, AnswerHelpVersionAndWrongCommandLines)
{
    // Each row is one command line with its expected exit status and the expected start of its
    // output.
    const struct {
        const char* program;
        QStringList arguments;
        int exitCode;
        const char* output;  // the start of standard output, or of standard error for status 2
    } rows[] = {
        {"LumoPlayer", {"--help"}, 0, "Usage: LumoPlayer [FILE.kpla]"},
        {"LumoPlayer", {"--version"}, 0, "LumoPlayer " LUMO_VERSION},
        {"LumoPlayer", {"--play-it"}, 2, "LumoPlayer: unknown option --play-it"},
        {"kpla", {"--help"}, 0, "Usage: kpla make"},
        {"kpla", {"--version"}, 0, "kpla " LUMO_VERSION},
        {"kpla", {}, 2, "Usage: kpla make"},
        {"kpla", {"play"}, 2, "Usage: kpla make"},
        {"smfplay", {"--help"}, 0, "Usage: smfplay"},
        {"smfplay", {"--version"}, 0, "smfplay " LUMO_VERSION},
        {"smfplay", {}, 2, "Usage: smfplay"},
        {"smfplay", {"--limit", "soon", "a.mid"}, 2, "Usage: smfplay"},
        {"lumo-reg", {"--help"}, 0, "Usage: lumo-reg query"},
        {"lumo-reg", {"--version"}, 0, "lumo-reg " LUMO_VERSION},
        {"lumo-reg", {}, 2, "Usage: lumo-reg query"},
    };
    for (const auto& row : rows) {
        // Labels every failure with the command line, e.g. "kpla play".
        SCOPED_TRACE(std::string(row.program) + " " + row.arguments.join(QLatin1Char(' ')).toStdString());
        // No environment is passed, so each program runs with the test's own.
        const ToolRun result = run(TestEnv::programPath(QString::fromLatin1(row.program)), row.arguments);
        EXPECT_EQ(result.exitCode, row.exitCode);
        // Status 2 rows are checked on standard error, the others on standard output; only a
        // prefix is compared, so text after it may vary.
        const QString& text = row.exitCode == 2 ? result.err : result.out;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(row.output))) << qPrintable(text);
    }
    // Asking the player for help starts no instance: it waits at no gate and registers nothing.
    EXPECT_FALSE(QDir(NamedObjects::runtimeFolder()).entryList(QDir::Files).contains(QStringLiteral("atoms.lock")));
    EXPECT_TRUE(StartOrder::running(OrderName).isEmpty());
}

// PreferredPlatform is called in-process on hand-built environments: a Wayland session or
// WAYLAND_DISPLAY together with DISPLAY gives "xcb"; an explicit QT_QPA_PLATFORM, no DISPLAY, or
// an X11 session gives an empty string.
TEST(ProgramsTest, PlayerAsksForXWaylandOnAWaylandSessionUnlessToldOtherwise)
{
    const struct {
        QMap<QString, QString> environment;
        QString platform;
    } rows[] = {
        {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, "xcb"},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, ""},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, ""},  // no XWayland
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, ""},
    };
    for (const auto& row : rows) {
        // An empty environment, not the system one, so only the row's variables are seen.
        QProcessEnvironment environment;
        for (auto it = row.environment.begin(); it != row.environment.end(); ++it)
            environment.insert(it.key(), it.value());
        EXPECT_EQ(LumoPlayer::PreferredPlatform(environment), row.platform)
            << qPrintable(row.environment.keys().join(' '));
    }
}

// Regression: without a display the player aborted with a core and Qt's lines. It says so in
// one line and exits with status 1, before it takes part in the instance rules.
TEST(ProgramsTest, PlayerWithoutADisplaySaysSoInOneLineAndEnds)
{
    AuditionSite site;
    const QString audition = site.auditionFile(QStringLiteral("song"), QStringLiteral("http://127.0.0.1:9/a.zip"), 30);
    const struct {
        QMap<QString, QString> environment;
        QString expected;
    } rows[] = {
        {{}, "LumoPlayer: no display to show the window on (DISPLAY is not set)\n"},
        {{{"DISPLAY", ":249"}}, "LumoPlayer: cannot open the display :249 to show the window on\n"},
        {{{"QT_QPA_PLATFORM", "xcb"}}, "LumoPlayer: no display to show the window on (DISPLAY is not set)\n"},
    };
    for (const auto& row : rows) {
        // Every environment is tried both without arguments and with an audition file, and both
        // runs must end the same way.
        for (const QStringList& arguments : {QStringList{}, QStringList{audition}}) {
            SCOPED_TRACE(qPrintable(row.environment.keys().join(' ') + QLatin1Char(' ') + arguments.join(' ')));
            // Display-related variables are cleared from the system environment before the row's
            // own are added, so the machine's session cannot supply a display.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
                environment.remove(QString::fromLatin1(name));
            for (auto it = row.environment.begin(); it != row.environment.end(); ++it)
                environment.insert(it.key(), it.value());
            const ToolRun result = run(TestEnv::programPath(QStringLiteral("LumoPlayer")), arguments, environment);
            EXPECT_EQ(result.exitCode, 1);
            // The whole of standard error must equal the one line, newline included, so any
            // further output fails the row.
            EXPECT_EQ(result.err, row.expected);
        }
    }
    // After all six runs no instance is listed as running and the gate and mutex are free.
    EXPECT_TRUE(StartOrder::running(OrderName).isEmpty());
    expectGateAndMutexFree();
}

// The Debian package that CPack makes of this build.
TEST(PackageTest, HoldsTheProgramsTheirDesktopFilesAndWhatTheyNeedAtRunTime)
{
    // The package goes into a folder of its own so exactly one .deb can be found; packing gets 170
    // s instead of the default 120 s.
    const QString out = TestEnv::makeDir(QStringLiteral("package"));
    const ToolRun pack = run(QStringLiteral("cpack"),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                              QStringLiteral(LUMO_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), out},
                             {}, 170000);
    ASSERT_EQ(pack.exitCode, 0) << qPrintable(pack.out + pack.err);
    const QStringList debs = QDir(out).entryList({QStringLiteral("lumoplayer_*.deb")});
    ASSERT_EQ(debs.size(), 1);
    const QString deb = QDir(out).filePath(debs.first());

    // dpkg-deb --contents lists one entry per line with the path last; matching " path\n" keeps a
    // longer path that merely contains it from counting.
    const ToolRun contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    ASSERT_EQ(contents.exitCode, 0);
    for (const QString& path :
         {QStringLiteral("./usr/bin/LumoPlayer"), QStringLiteral("./usr/bin/kpla"), QStringLiteral("./usr/bin/smfplay"),
          QStringLiteral("./usr/bin/lumo-reg"), QStringLiteral("./usr/share/applications/%1.desktop").arg(AppId),
          QStringLiteral("./usr/share/mime/packages/%1.xml").arg(AppId),
          QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(AppId),
          QStringLiteral("./usr/share/icons/hicolor/scalable/apps/%1.svg").arg(AppId),
          QStringLiteral("./usr/share/icons/hicolor/48x48/apps/%1.png").arg(AppId),
          QStringLiteral("./usr/share/icons/hicolor/128x128/apps/%1.png").arg(AppId),
          QStringLiteral("./usr/share/man/man1/LumoPlayer.1.gz"), QStringLiteral("./usr/share/man/man1/lumo-reg.1.gz"),
          QStringLiteral("./usr/share/doc/lumoplayer/copyright"),
          QStringLiteral("./usr/share/doc/lumoplayer/changelog.gz")})
        EXPECT_TRUE(contents.out.contains(QLatin1Char(' ') + path + QLatin1Char('\n'))) << qPrintable(path);
    // No benchmark or helper binary may be listed in the package.
    EXPECT_FALSE(contents.out.contains(QStringLiteral("timing_compare"))) << "benchmarks and helpers stay out";

    // The Depends field is read with dpkg-deb -f and checked by substring, alternatives included
    // as written, e.g. "a | b | c".
    const QString depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")}).out;
    for (const char* needed :
         {"fonts-noto-cjk | fonts-ipafont-gothic | fonts-vlgothic", "qt6-qpa-plugins", "libqt6widgets6", "libqt6svg6",
          "libfluidsynth3", "libcurl4", "libzip4", "libsqlite3-0", "libcanberra0"})
        EXPECT_TRUE(depends.contains(QLatin1String(needed))) << needed << " in " << qPrintable(depends);
    EXPECT_FALSE(depends.contains(QLatin1String("soundfont"))) << "a MIDI device plays without one";
    // Any Japanese font serves: the package installs with the smallest.
    const QString recommends =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Recommends")}).out;
    // Recommended packages are checked the same way as Depends, by substring of the Recommends
    // field.
    for (const char* wanted : {"timgm6mb-soundfont | fluid-soundfont-gm", "libproxy1-plugin-gsettings",
                               "libproxy1-plugin-kconfig", "libproxy1-plugin-webkit", "sound-theme-freedesktop"})
        EXPECT_TRUE(recommends.contains(QLatin1String(wanted))) << wanted << " in " << qPrintable(recommends);
}

}  // namespace
