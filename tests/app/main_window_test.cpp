#include "ui/MainForm.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"
#include "platform/SettingsStore.h"
#include "vavadiza/VavadizaWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString ApplicationTitle = QStringLiteral("ミルテラ SMF試聴プレーヤー");

// A window of an instance started without a file, as the process entry creates it.
TEST(MainWindowTest, IsABorderlessTopmostPanelThatOtherInstancesCanFind)
{
    TInstanceState instance;
    instance.AtomName = QStringLiteral("LumoPlayerAtom");
    instance.InstanceAtom = AtomTable::add(instance.AtomName);
    instance.ApplicationWindow = std::make_unique<WindowEntry>(ApplicationTitle);
    {
        TFormMain form(instance);
        EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(form.size(), QSize(422, 138));
        EXPECT_TRUE(form.WatchTakeOver);
        EXPECT_FALSE(form.AutoClose);
        EXPECT_NE(form.MonitorThread(), nullptr);

        form.move(120, 80);
        form.show();
        const WindowHandle main = WindowDirectory::userData(WindowDirectory::findWindow(ApplicationTitle));
        ASSERT_EQ(main, form.Handle());
        EXPECT_EQ(WindowDirectory::windowRect(main), QRect(120, 80, 422, 138));
        EXPECT_TRUE(WindowDirectory::windowInfo(main)->visible);
    }
    // Destroyed without a close: the monitor thread has still been stopped and the window
    // has left the directory.
    EXPECT_EQ(WindowDirectory::windows().size(), 1);
}

// The monitor thread notices the deleted atom, hides the window and closes it.
TEST(MainWindowTest, StepsAsideWhenTheAtomIsDeleted)
{
    TInstanceState instance;
    instance.AtomName = QStringLiteral("LumoPlayerAtom");
    instance.InstanceAtom = AtomTable::add(instance.AtomName);
    TFormMain form(instance);
    bool closed = false;
    QObject::connect(&form, &TFormMain::Closed, [&] { closed = true; });
    form.show();
    AtomTable::remove(instance.InstanceAtom);

    QElapsedTimer timer;
    timer.start();
    bool hidden = false;
    while (!closed && timer.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
        hidden = hidden || !form.isVisible();
    }
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(closed);
    EXPECT_EQ(form.MonitorThread(), nullptr);
    EXPECT_EQ(instance.InstanceAtom.load(), 0) << "nothing left for the end of the process to delete";
}

}  // namespace


// The window's own components: the proxy of its settings reaches HTTP when the window is
// created, and an audition file read through the window fills its fields and labels.
TEST(MainWindowTest, ResolvesTheProxyAndReadsAnAuditionFile)
{
    using namespace SettingsStore;
    const QString settings = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");
    TestHives::putUserValue(settings, QStringLiteral("ProxyEnable"), ValueType::DWord, encodeDWord(1));
    TestHives::putUserValue(settings, QStringLiteral("ProxyServer"), ValueType::String, encodeString(QStringLiteral("proxy.example")));
    TestHives::putUserValue(settings, QStringLiteral("ProxyPort"), ValueType::String, encodeString(QStringLiteral("8080")));

    VavadizaFile content;
    content.VavadizaTitle = QStringLiteral("さくら & 桜");
    content.VavadizaArtist = QStringLiteral("Artist");
    content.VavadizaUrl = QStringLiteral("http://127.0.0.1/a.zip");
    content.PlayLimit = 45;
    const QString path = TestEnv::makeDir(QStringLiteral("files")) + QStringLiteral("/song.kpla");
    VavadizaWriter::SaveToFile(content, path);

    TInstanceState instance;
    TFormMain form(instance);
    EXPECT_EQ(form.HTTP.Proxy, (TProxyParameters{QStringLiteral("proxy.example"), 8080}));

    form.ReadVavadizaFile(path);
    EXPECT_EQ(form.VavadizaTitle, content.VavadizaTitle);
    EXPECT_EQ(form.VavadizaArtist, content.VavadizaArtist);
    EXPECT_EQ(form.VavadizaUrl, content.VavadizaUrl);
    EXPECT_EQ(form.PlayLimit, 45);
    EXPECT_EQ(form.SongTitle->text(), content.VavadizaTitle);
    EXPECT_EQ(form.ArtistName->text(), content.VavadizaArtist);

    // A file that cannot be read leaves the fields empty and raises for the caller.
    EXPECT_THROW(form.ReadVavadizaFile(path + QStringLiteral(".missing")), EFileOpen);
    EXPECT_TRUE(form.VavadizaTitle.isEmpty());
    EXPECT_EQ(form.PlayLimit, 0);
}
