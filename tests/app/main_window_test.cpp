#include "ui/MainForm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
