/*
 * Tests TBxFormPosition together with TBxUserProfile: a window's position, state and, for some
 * kinds, size are written under a per-window section of the settings store when the window is
 * destroyed, and read back once both components have loaded. Each test starts on a fresh hive with
 * a 1280×1024 virtual screen; open builds a window the way the program does, and stored, store and
 * keyExists read or seed DWord values straight through SettingsStore. The cases cover fallbacks
 * for missing or mistyped values, minimized state, clamping to the screen, owner-relative
 * coordinates, section naming, and which of window, profile and position must load or go first.
 */
#include "foundation/TBxTools_FormPosition.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace SettingsStore;

namespace {

// Values saved through a profile rooted at Karvell\LumoVavadiza are read here, one subkey per
// section.
const QString SettingsKey = QStringLiteral("Software\\Karvell\\LumoVavadiza\\Settings");

// A window as the program builds one: a user profile, then a position component, both
// "loaded" once the window's parts exist. Destroying the window saves the position.
struct TestWindow {
    // The profile and the position are created with the form as parent, so resetting form destroys
    // them both, and that is what saves the position.
    std::unique_ptr<QWidget> form;
    TBxUserProfile* profile = nullptr;
    TBxFormPosition* position = nullptr;
};

class PositionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh hive per test keeps earlier saves from being restored; the fixed virtual screen
        // makes clamping the same on any display.
        TestHives::useFresh(QStringLiteral("position"));
        SetVirtualScreenSizeOverride(QSize(1280, 1024));
    }
    void TearDown() override
    {
        SetVirtualScreenSizeOverride(std::nullopt);
        resetHives();
    }

    // The main window's set-up: pkPoint, defaults (20, 20), borderless, 200 x 100.
    static void mainWindowSettings(TBxFormPosition& p)
    {
        p.Kind = pkPoint;
        p.DefaultLeft = 20;
        p.DefaultTop = 20;
    }

    static TestWindow open(const QString& objectName = QStringLiteral("FormMain"),
                           const std::function<void(TBxFormPosition&)>& configure = mainWindowSettings,
                           Qt::WindowFlags flags = Qt::FramelessWindowHint, QWidget* owner = nullptr,
                           std::optional<QSize> fixedSize = std::nullopt)
    {
        TestWindow w;
        // Qt::Window keeps the widget a top-level window even when it has an owner.
        w.form = std::make_unique<QWidget>(owner, flags | Qt::Window);
        w.form->setObjectName(objectName);
        // Restoring must replace this design position with the defaults or the stored values.
        w.form->setGeometry(100, 100, 200, 100);  // where the design put it
        if (fixedSize)
            w.form->setFixedSize(*fixedSize);
        // The profile is rooted and linked before configure runs, and it is loaded before the
        // position, so the position restores in the second Loaded call.
        w.profile = new TBxUserProfile(w.form.get());
        w.profile->SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
        w.position = new TBxFormPosition(w.form.get());
        w.position->SetUserProfile(w.profile);
        configure(*w.position);
        w.profile->Loaded();
        w.position->Loaded();
        return w;
    }

    static std::optional<int> stored(const QString& section, const char* name)
    {
        // An empty section reads the settings key itself.
        Key k = 0;
        const QString path = section.isEmpty() ? SettingsKey : SettingsKey + QLatin1Char('\\') + section;
        if (openKey(CurrentUser, path, Access::Read, &k) != Status::Success)
            return std::nullopt;
        ValueType type{};
        QByteArray data;
        const Status st = queryValue(k, QString::fromLatin1(name), &type, &data);
        closeKey(k);
        // Returns nullopt for a missing key, a missing value or a value that is not a DWord, so
        // "never written" can be told apart from 0.
        if (st != Status::Success || type != ValueType::DWord)
            return std::nullopt;
        return int(decodeDWord(data));
    }
    static void store(const QString& section, const char* name, int value)
    {
        Key k = 0;
        ASSERT_EQ(createKey(CurrentUser, SettingsKey + QLatin1Char('\\') + section, Access::AllAccess, &k),
                  Status::Success);
        // A negative value passes through uint32 and comes back negative through the int cast in
        // stored, which the -30 row relies on.
        ASSERT_EQ(setValue(k, QString::fromLatin1(name), ValueType::DWord, encodeDWord(std::uint32_t(value))),
                  Status::Success);
        closeKey(k);
    }
    static bool keyExists(const QString& path)
    {
        Key k = 0;
        if (openKey(CurrentUser, path, Access::Read, &k) != Status::Success)
            return false;
        closeKey(k);
        return true;
    }
};

TEST_F(PositionTest, FirstRunUsesDefaultsAndSavesAtExit)
{
    TestWindow w = open();
    // Reading creates the section key even though no values are in it yet.
    EXPECT_TRUE(keyExists(SettingsKey + QStringLiteral("\\Main")));  // made while trying to read it
    EXPECT_EQ(w.form->pos(), QPoint(20, 20));
    // The defaults (20, 20) are used and are not written at start-up.
    EXPECT_FALSE(stored(QStringLiteral("Main"), "Left"));
    w.form->move(333, 222);
    w.form.reset();
    EXPECT_EQ(stored(QStringLiteral("Main"), "WindowState"), 0);
    EXPECT_EQ(stored(QStringLiteral("Main"), "Left"), 333);
    EXPECT_EQ(stored(QStringLiteral("Main"), "Top"), 222);
    // pkPoint saves no size.
    EXPECT_FALSE(stored(QStringLiteral("Main"), "Width"));
}

TEST_F(PositionTest, StoredValuesAndTheirFallbacks)
{
    const struct {
        const char* label;
        std::optional<int> left, top, state;
        bool leftAsString;
        QPoint expected;
        bool minimized;
    } rows[] = {
        {"stored position", 400, 300, 0, false, QPoint(400, 300), false},
        {"negative left becomes 0", -30, 40, 0, false, QPoint(0, 40), false},
        {"WindowState missing: defaults", 400, 300, std::nullopt, false, QPoint(20, 20), false},
        {"Top missing: defaults", 400, std::nullopt, 0, false, QPoint(20, 20), false},
        {"Left as REG_SZ: defaults", 400, 300, 0, true, QPoint(20, 20), false},
        {"minimized state restored", 400, 300, 1, false, QPoint(400, 300), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Calling SetUp again gives each row a fresh hive, so values seeded for one row never
        // reach the next.
        SetUp();
        if (row.left)
            store(QStringLiteral("Main"), "Left", *row.left);
        if (row.top)
            store(QStringLiteral("Main"), "Top", *row.top);
        if (row.state)
            store(QStringLiteral("Main"), "WindowState", *row.state);
        if (row.leftAsString) {
            Key k = 0;
            ASSERT_EQ(createKey(CurrentUser, SettingsKey + QStringLiteral("\\Main"), Access::AllAccess, &k),
                      Status::Success);
            setValue(k, QStringLiteral("Left"), ValueType::String, encodeString(QStringLiteral("400")));
            closeKey(k);
        }
        TestWindow w = open();
        EXPECT_EQ(w.form->pos(), row.expected);
        // WindowState 1 restores the window minimized; Left and Top are still applied.
        EXPECT_EQ(bool(w.form->windowState() & Qt::WindowMinimized), row.minimized);
        w.position->SaveStatus = false;  // keep the stored values for the next row's reading
    }
}

TEST_F(PositionTest, MinimizedAtExitWritesOnlyTheState)
{
    {
        TestWindow w = open();
        // Destroying this window saves (500, 60) with state 0.
        w.form->move(500, 60);
    }
    {
        TestWindow w = open();
        EXPECT_EQ(w.form->pos(), QPoint(500, 60));
        w.form->move(700, 70);
        // Minimized at exit, only WindowState is written, so the move to (700, 70) is not saved.
        w.form->setWindowState(Qt::WindowMinimized);
    }
    EXPECT_EQ(stored(QStringLiteral("Main"), "WindowState"), 1);
    EXPECT_EQ(stored(QStringLiteral("Main"), "Left"), 500);
    EXPECT_EQ(stored(QStringLiteral("Main"), "Top"), 60);
    TestWindow w = open();
    EXPECT_EQ(w.form->pos(), QPoint(500, 60));
    EXPECT_TRUE(w.form->windowState() & Qt::WindowMinimized);
}

TEST_F(PositionTest, BoundsOfResizableAndFixedWindows)
{
    auto bounds = [](TBxFormPosition& p) {
        // pkPosition stores the size as well as the position.
        p.Kind = pkPosition;
        p.FormName = QStringLiteral("Sized");
    };
    // A resizable window stored 1000 wide at left 500 on a 1280-wide virtual screen.
    store(QStringLiteral("Sized"), "Left", 500);
    store(QStringLiteral("Sized"), "Top", 10);
    store(QStringLiteral("Sized"), "Width", 1000);
    store(QStringLiteral("Sized"), "Height", 300);
    store(QStringLiteral("Sized"), "WindowState", 0);
    {
        TestWindow w = open(QStringLiteral("FormSized"), bounds, Qt::Window);
        // Width is cut to what fits right of the stored left: 1280 − 500 = 780; the left is kept.
        EXPECT_EQ(w.form->geometry(), QRect(500, 10, 780, 300));
        w.form->setGeometry(50, 60, 640, 480);
    }
    EXPECT_EQ(stored(QStringLiteral("Sized"), "Width"), 640);
    EXPECT_EQ(stored(QStringLiteral("Sized"), "Height"), 480);

    // A fixed border: the size is written but never read back.
    store(QStringLiteral("Sized"), "Width", 999);
    {
        TestWindow w = open(QStringLiteral("FormSized"), bounds, Qt::Window, nullptr, QSize(321, 123));
        EXPECT_EQ(w.form->size(), QSize(321, 123));
        // The position comes from the previous window's save at (50, 60), while the stored width
        // of 999 is ignored.
        EXPECT_EQ(w.form->pos(), QPoint(50, 60));
    }
    EXPECT_EQ(stored(QStringLiteral("Sized"), "Width"), 321);
    EXPECT_EQ(stored(QStringLiteral("Sized"), "Height"), 123);
}

TEST_F(PositionTest, OwnerRelativeCoordinates)
{
    QWidget owner(nullptr, Qt::Window);
    owner.setGeometry(300, 200, 400, 400);
    auto relative = [](TBxFormPosition& p) {
        p.Kind = pkPoint;
        p.Origin = poOwnerForm;
        p.DefaultLeft = 5;
        p.DefaultTop = -1;
    };
    {
        TestWindow w = open(QStringLiteral("dlgChild"), relative, Qt::Dialog, &owner);
        // Default left 5 is taken from the owner's x: 300 + 5 = 305; a negative default top keeps
        // the window's own top of 100.
        EXPECT_EQ(w.form->pos(), QPoint(305, 100));  // default left relative, negative top keeps its own
        w.form->move(310, 220);
    }
    // Saved relative to the owner: 310 − 300 = 10 and 220 − 200 = 20, under "Child", the object
    // name without its "dlg".
    EXPECT_EQ(stored(QStringLiteral("Child"), "Left"), 10);
    EXPECT_EQ(stored(QStringLiteral("Child"), "Top"), 20);
    {
        TestWindow w = open(QStringLiteral("dlgChild"), relative, Qt::Dialog, &owner);
        EXPECT_EQ(w.form->pos(), QPoint(310, 220));
        w.position->SaveStatus = false;
    }
    owner.move(100, 50);
    TestWindow w = open(QStringLiteral("dlgChild"), relative, Qt::Dialog, &owner);
    // After the owner moves to (100, 50), the same offsets give (110, 70).
    EXPECT_EQ(w.form->pos(), QPoint(110, 70));
    w.position->SaveStatus = false;

    // An origin window given to Restore takes the owner's place.
    w.position->Restore([] { return std::optional<QRect>(QRect(1000, 500, 10, 10)); });
    // The rectangle from the callback replaces the owner: 1000 + 10 and 500 + 20.
    EXPECT_EQ(w.form->pos(), QPoint(1010, 520));
}

TEST_F(PositionTest, SectionNames)
{
    TBxProfile profile(QStringLiteral("Karvell\\LumoVavadiza"), 0);
    const struct {
        const char* objectName;
        const char* formName;
        const char* section;
    } rows[] = {
        {"FormMain", "", "Main"}, {"dlgOptions", "", "Options"}, {"FrmAbout", "", "About"},      {"Form", "", ""},
        {"FORMDLGX", "", "DLGX"}, {"Other", "", "Other"},        {"FormMain", "Named", "Named"},
    };
    for (const auto& row : rows) {
        QWidget w;
        w.setObjectName(QString::fromLatin1(row.objectName));
        // One leading "Form", "dlg" or "Frm", in any case, is removed ("FORMDLGX" keeps "DLGX"),
        // "Form" alone leaves an empty section, and a non-empty FormName is used as it stands.
        EXPECT_EQ(profile.SectionName(&w, QString::fromLatin1(row.formName)), QString::fromLatin1(row.section))
            << row.objectName;
    }

    // An empty section puts the values straight into the settings key; OnGetName makes
    // one key per instance.
    {
        TestWindow w = open(QStringLiteral("Form"));
        w.form->move(1, 2);
    }
    EXPECT_EQ(stored(QString(), "Left"), 1);
    for (int instance = 1; instance <= 2; ++instance) {
        TestWindow w = open(QStringLiteral("FormMain"), [instance](TBxFormPosition& p) {
            mainWindowSettings(p);
            // The hook adds to the name it is given; the sections come out as Main1 and Main2.
            p.OnGetName = [instance](TBxFormPosition*, QString& name) {
                name += QStringLiteral("Main%1").arg(instance);
            };
        });
        w.form->move(10 * instance, 10 * instance);
    }
    EXPECT_EQ(stored(QStringLiteral("Main1"), "Left"), 10);
    EXPECT_EQ(stored(QStringLiteral("Main2"), "Left"), 20);
}

TEST_F(PositionTest, LifecycleRules)
{
    // SaveStatus false: nothing written, restoring still happens.
    store(QStringLiteral("Main"), "Left", 40);
    store(QStringLiteral("Main"), "Top", 50);
    store(QStringLiteral("Main"), "WindowState", 0);
    {
        TestWindow w = open(QStringLiteral("FormMain"), [](TBxFormPosition& p) {
            mainWindowSettings(p);
            // With SaveStatus false the window is restored from the stored (40, 50) but nothing is
            // written at exit.
            p.SaveStatus = false;
        });
        EXPECT_EQ(w.form->pos(), QPoint(40, 50));
        w.form->move(99, 99);
    }
    EXPECT_EQ(stored(QStringLiteral("Main"), "Left"), 40);

    // Saved exactly once, whoever goes first; the profile detaches what it saved.
    {
        TestWindow w = open();
        w.form->move(61, 62);
        // Deleting the profile first saves the position and detaches it; destroying the window
        // later does not save again, so Left stays 61.
        delete w.profile;
        EXPECT_TRUE(w.position->Saved());
        EXPECT_EQ(w.position->UserProfile(), nullptr);
        EXPECT_EQ(stored(QStringLiteral("Main"), "Left"), 61);
        w.form->move(71, 72);
    }
    EXPECT_EQ(stored(QStringLiteral("Main"), "Left"), 61);

    // Restore only once both have loaded, whichever finishes last.
    QWidget form(nullptr, Qt::Window);
    form.setObjectName(QStringLiteral("FormMain"));
    form.move(5, 5);
    auto* profile = new TBxUserProfile(&form);
    profile->SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
    auto* position = new TBxFormPosition(&form);
    position->SetUserProfile(profile);
    mainWindowSettings(*position);
    // The position loads first, but nothing is restored until the profile has loaded as well.
    position->Loaded();
    EXPECT_FALSE(position->Restored());
    profile->Loaded();
    EXPECT_TRUE(position->Restored());
    // The values come from the save at (61, 62) made when the profile was deleted.
    EXPECT_EQ(form.pos(), QPoint(61, 62));
    position->SaveStatus = false;

    // A component needs a window among its owners.
    QObject loose;
    try {
        // A component whose parent chain holds no window throws an Exception.
        TBxFormPosition orphan(&loose);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("このコンポーネントはTFormの派生クラスにしか使用できません"));
    }
    // A child widget's owner chain leads to its window.
    QWidget child(&form);
    TBxFormPosition onChild(&child);
    // Form() walks up from the child widget to its top-level window.
    EXPECT_EQ(onChild.Form(), &form);
    onChild.SaveStatus = false;

    // Restoring through a profile that has not loaded raises.
    QWidget other(nullptr, Qt::Window);
    TBxUserProfile unloaded;
    TBxFormPosition early(&other);
    early.SetUserProfile(&unloaded);
    try {
        // Restore through a profile that never had Loaded called throws.
        early.Restore();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("TBxProfileオブジェクトが作成されていません"));
    }
    early.SetUserProfile(nullptr);
}

}  // namespace

namespace {

// Regression: a position saved early and detached must not reach for its profile after
// the profile has gone.
TEST_F(PositionTest, SavedEarlyThenProfileDestroyedFirst)
{
    TestWindow w = open();
    // SaveOnce writes the position at the default (20, 20) and removes the position from the
    // profile's list.
    w.position->SaveOnce();
    EXPECT_FALSE(w.profile->FormPositions().contains(w.position));
    delete w.profile;
    EXPECT_EQ(w.position->UserProfile(), nullptr);
    w.form.reset();  // destroys the position
    // Left is still 20: destroying the window after the profile has gone does not save again.
    EXPECT_EQ(stored(QStringLiteral("Main"), "Left"), 20);
}

}  // namespace
