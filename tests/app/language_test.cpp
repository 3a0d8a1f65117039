// The player speaks the user's language: the Japanese source texts under Japanese and C/POSIX
// locales, English under English ones; a server's own text as it came.

#include "common/audition_site.h"
#include "common/loopback_http_server.h"
#include "common/player_process.h"

#include "common/TestHives.h"
#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"
#include "platform/Translations.h"
#include "ui/MainForm.h"
#include "ui/ProxyDialog.h"
#include "ui/SkinWidgets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace E2E;

// A failed run's message, under each locale: the window stays with it until it is closed.
TEST(LanguageTest, FailedRunsMessageInTheUsersLanguage)
{
    AuditionSite site;
    const QString unreachable = site.auditionFile(
        QStringLiteral("song"), QStringLiteral("http://127.0.0.1:%1/a.zip").arg(LoopbackHttpServer::unusedPort()), 30);
    const QString busy = site.publishReply(  // "混雑" in code page 932
        QStringLiteral("busy"), LoopbackHttpServer::reply(200, {"Content-Type: text/plain"}, "\x8d\xac\x8e\x47"));
    const QString japanese = QStringLiteral("試聴データのダウンロードでエラーが発生しました。(-1)");
    const struct {
        QMap<QString, QString> environment;
        QString message;
    } rows[] = {
        {{{"LANG", "C"}}, japanese},
        {{{"LANG", "POSIX"}}, japanese},
        {{{"LANG", "ja_JP.UTF-8"}}, japanese},
        {{{"LANG", "en_US.UTF-8"}}, QStringLiteral("An error occurred while downloading the audition data. (-1)")},
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}},
         QStringLiteral("An error occurred while downloading the audition data. (-1)")},
    };
    const auto shown = [](const QString& audition, const QMap<QString, QString>& environment) {
        TestEnv::removeFile(messageLogPath());
        Player player({audition}, environment);
        EXPECT_TRUE(player.started());
        EXPECT_TRUE(waitUntil([] { return !loggedMessages().isEmpty(); }));
        player.signal(SIGTERM);
        EXPECT_TRUE(player.waitFinished());
        return loggedMessages();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(qPrintable(row.environment.values().join(' ')));
        EXPECT_EQ(shown(unreachable, row.environment), QStringList{row.message});
    }
    // The server's own text stays as it came, also in English.
    EXPECT_EQ(shown(busy, {{"LANG", "en_US.UTF-8"}}), QStringList{QStringLiteral("混雑")});
    TestEnv::removeFile(messageLogPath());  // the tests after this one start without messages
}

// The window's and the dialog's texts, tooltips and accessible names in English.
TEST(LanguageTest, WindowAndDialogInEnglish)
{
    TestHives::useFresh(QStringLiteral("language"));
    InitializeBxTools();
    ASSERT_TRUE(Translations::Use(QStringLiteral("en")));
    {
        TInstanceCoordinator instance(QStringLiteral("LumoPlayer"));
        TFormMain form(instance);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("LUMO Audition Player"));
        for (const auto& [panel, text] : {std::pair{form.stop_button_panel, "Stop"},
                                          {form.close_button_panel, "Close"},
                                          {form.proxy_button_panel, "Proxy settings"}}) {
            EXPECT_EQ(panel->accessibleName(), QLatin1String(text));
            EXPECT_EQ(panel->toolTip(), QLatin1String(text));
        }
        {
            TDlgProxy dialog(&form, *form.UserProfile);
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Proxy Server Settings"));
            EXPECT_EQ(dialog.Label2->text(), QStringLiteral("Address:"));
            EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Port:"));
            EXPECT_EQ(dialog.ProxyEnable->text(), QStringLiteral("Use my own proxy server settings"));
            EXPECT_EQ(dialog.btnCancel->text(), QStringLiteral("Cancel"));
        }
        form.close();
    }
    Translations::Use(QStringLiteral("ja"));
    FinalizeBxTools();
    SettingsStore::resetHives();
}

}  // namespace
