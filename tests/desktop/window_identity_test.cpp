// Docks match the player's window to its launcher: on a real X server the window's WM_CLASS
// is the desktop entry's StartupWMClass, and the window carries the application's icon.

#include "common/desktop_session.h"
#include "common/player_process.h"

#include "common/TestEnv.h"

#include <QFile>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

namespace {

using namespace E2E;

// Deleter for xcb replies, which are allocated with malloc and released with free.
struct XcbFree {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// Interns an atom by name, creating it if absent; a failed reply gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads a property of the given type, up to 1 << 20 32-bit units; a missing reply or a type
// mismatch gives empty bytes.
QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 20), nullptr));
    if (!reply)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QString startupWMClass()
{
    // The entry is read from the source tree, so the test compares against the file that gets
    // installed.
    QFile entry(QStringLiteral(LUMO_TEST_SOURCE_DIR "/../desktop/io.github.lumoplayer.LumoPlayer.desktop"));
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("StartupWMClass="))
            return QString::fromUtf8(line.mid(15));
    return {};
}

TEST(WindowIdentityTest, WmClassMatchesTheDesktopEntryAndTheWindowHasTheIcon)
{
    DesktopSession session;
    const QString display = session.startX();
    ASSERT_FALSE(display.isEmpty());
    QProcessEnvironment player;
    player.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const std::unique_ptr<QProcess> program =
        session.start(TestEnv::programPath(QStringLiteral("LumoPlayer")), {}, player);
    ASSERT_TRUE(program->waitForStarted());

    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    // Without a usable connection none of the queries below could run.
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netWmIcon = atom(c, "_NET_WM_ICON");
    QByteArray wmClass, icon;
    // Without a window manager the player's windows are children of the root window; its
    // main window is the one that is mapped.
    waitUntil(
        [&] {
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
            if (!tree)
                return false;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                XcbReply<xcb_get_window_attributes_reply_t> attributes(
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
                if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                    continue;
                wmClass = property(c, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
                icon = property(c, children[i], netWmIcon, XCB_ATOM_CARDINAL);
                // The first mapped child decides; the wait repeats until that window has its
                // WM_CLASS set.
                return !wmClass.isEmpty();
            }
            return false;
        },
        30000);
    // The connection is closed and the player stopped before the checks, so a failing assertion
    // leaves nothing running.
    xcb_disconnect(c);
    program->terminate();
    program->waitForFinished(30000);

    // WM_CLASS: instance name and class name, each ended by a NUL.
    const QList<QByteArray> names = wmClass.split('\0');
    // WM_CLASS holds "instance\0class\0", so splitting yields at least two parts and the class is
    // the second.
    ASSERT_GE(names.size(), 2) << wmClass.toStdString();
    EXPECT_EQ(QString::fromLatin1(names.at(1)), startupWMClass());
    EXPECT_EQ(names.at(1), QByteArray("LumoPlayer"));
    // _NET_WM_ICON: width, height and pixels, for each size; a 48-pixel one among them.
    ASSERT_GE(icon.size(), 8);
    bool has48 = false;
    // Walks the entries: an 8-byte header plus width × height 4-byte pixels, e.g. a 48 × 48 icon
    // takes 8 + 48 × 48 × 4 = 9224 bytes; format-32 values arrive in the client's byte order.
    for (qsizetype at = 0; at + 8 <= icon.size();) {
        const quint32 width = *reinterpret_cast<const quint32*>(icon.constData() + at);
        const quint32 height = *reinterpret_cast<const quint32*>(icon.constData() + at + 4);
        has48 = has48 || (width == 48 && height == 48);
        at += 8 + qsizetype(width) * height * 4;
    }
    EXPECT_TRUE(has48);
}

}  // namespace
