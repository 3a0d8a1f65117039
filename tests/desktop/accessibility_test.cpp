// What a screen reader finds of the player, over a real AT-SPI bus (the accessibility bus of a
// D-Bus session of the test's own, read with pyatspi as Orca reads it): the window while an
// audition plays, and the proxy settings dialog opened by pressing its button.

#include "common/audition_site.h"
#include "common/desktop_session.h"
#include "common/player_process.h"

#include "common/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace E2E;

// Every node of a tree, depth first.
void collect(const QJsonObject& node, QList<QJsonObject>& into)
{
    into.append(node);
    for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray())
        collect(child.toObject(), into);
}

QString role(const QJsonObject& node)
{
    return node.value(QStringLiteral("role")).toString();
}
QString name(const QJsonObject& node)
{
    return node.value(QStringLiteral("name")).toString();
}

TEST(AccessibilityTest, WindowWhileAnAuditionPlaysAndTheProxyDialog)
{
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << qPrintable(session.error());
    ASSERT_FALSE(session.startX().isEmpty());

    AuditionSite site;
    const QString audition = site.publish(QStringLiteral("song"), Songs::beats(60), 60);
    QProcessEnvironment player;
    player.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    player.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    player.insert(QStringLiteral("LUMO_MIDI_MAPPER"),
                  QStringLiteral("Device=capture:") + TestEnv::rootDir() + QStringLiteral("/a11y.capture"));
    player.insert(QStringLiteral("LUMO_MESSAGE_LOG"), messageLogPath());
    const std::unique_ptr<QProcess> program =
        session.start(TestEnv::programPath(QStringLiteral("LumoPlayer")), {audition}, player);
    ASSERT_TRUE(program->waitForStarted());

    const std::unique_ptr<QProcess> reader = session.start(QStringLiteral(LUMO_TEST_SOURCE_DIR "/desktop/a11y_dump.py"),
                                                           {QStringLiteral("再生中"), QStringLiteral("プロキシ設定")});
    const bool read = reader->waitForFinished(120000);
    program->terminate();
    program->waitForFinished(30000);
    ASSERT_TRUE(read && reader->exitCode() == 0) << reader->readAllStandardError().toStdString();
    const QJsonObject trees = QJsonDocument::fromJson(reader->readAllStandardOutput()).object();
    EXPECT_TRUE(loggedMessages().isEmpty()) << qPrintable(loggedMessages().join('|'));

    // The window: a window whose children say the song, the state and the buttons, in the
    // order of reading; nothing else, the debug controls beyond its edge least of all.
    const QJsonObject window = trees.value(QStringLiteral("window")).toObject();
    EXPECT_EQ(role(window), QStringLiteral("frame"));
    EXPECT_EQ(name(window), QStringLiteral("LUMO試聴プレーヤー"));
    QStringList children;
    for (const QJsonValue& child : window.value(QStringLiteral("children")).toArray())
        children << role(child.toObject()) + QLatin1Char(':') + name(child.toObject()) + QLatin1Char(':')
                        + child.toObject().value(QStringLiteral("description")).toString();
    // role:name:description; a button's description is its tooltip.
    EXPECT_EQ(children.join('|'),
              QStringLiteral("label:夜明けのうた:曲名|label:山田 花子:アーティスト|status bar:再生中:|"
                             "push button:停止:停止|push button:プロキシ設定:プロキシ設定|"
                             "push button:閉じる:閉じる"));
    QList<QJsonObject> nodes;
    collect(window, nodes);
    EXPECT_EQ(nodes.size(), 7) << "pictures and debug controls stay out of the tree";

    // The dialog: every field is named by its label, every control has a name.
    const QJsonObject dialog = trees.value(QStringLiteral("dialog")).toObject();
    EXPECT_EQ(role(dialog), QStringLiteral("dialog"));
    EXPECT_EQ(name(dialog), QStringLiteral("プロキシ サーバーの設定"));
    QList<QJsonObject> controls;
    collect(dialog, controls);
    QStringList named;
    for (const QJsonObject& control : controls) {
        if (role(control) == QLatin1String("text") || role(control) == QLatin1String("check box")
            || role(control) == QLatin1String("push button"))
            named << role(control) + QLatin1Char(':') + name(control);
    }
    EXPECT_EQ(named.join('|'),
              QStringLiteral("text:アドレス:|text:ポート:|check box:独自にプロキシサーバーの設定を行う|"
                             "push button:OK|push button:キャンセル"));
}

}  // namespace
