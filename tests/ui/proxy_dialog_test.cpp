/*
 * Drives the proxy settings dialog with Qt calls against a fresh settings hive for each test. It
 * checks the dialog's layout, its placement over an owner, how it fills from and writes back to
 * the user profile, and when it agrees to close. The fixture points the message log variable at a
 * file, so each message the dialog shows can be read back in order. It also builds the profile
 * before any dialog is made from it. Closing is tried by OK, Cancel, Escape or the close box, and
 * success is judged only by whether the dialog is still visible.
 */
#include "ui/ProxyDialog.h"

#include "foundation/TBxCtrl.h"
#include "foundation/TBxTools_MsgBox.h"
#include "foundation/TBxTools_Profile.h"

#include "common/TestEnv.h"
#include "common/TestHives.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace SettingsStore;

namespace {

// The dialog over a loaded user profile; messages go to a log file instead of a box.
class ProxyDialogTest : public ::testing::Test {
protected:
    // Order matters: the log variable is set and the tools are initialized before the profile
    // exists, and the profile is loaded before any test builds a dialog over it.
    void SetUp() override
    {
        const QString dir = TestHives::useFresh(QStringLiteral("dialog"));
        log_ = dir + QStringLiteral("/messages.log");
        qputenv("LUMO_MESSAGE_LOG", QFile::encodeName(log_));
        InitializeBxTools();
        profile_ = std::make_unique<TBxUserProfile>();
        profile_->SetRootKey(QStringLiteral("Karvell\\LumoVavadiza"));
        profile_->Loaded();
    }
    // Undoes SetUp in reverse: the profile goes first, while the tools it was built on still
    // stand, and the hives are reset last.
    void TearDown() override
    {
        profile_.reset();
        FinalizeBxTools();
        qunsetenv("LUMO_MESSAGE_LOG");
        resetHives();
    }

    // A missing log means nothing was shown, so the result is an empty list rather than a failure.
    QStringList messages() const
    {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Each message ends with a record separator and a newline, so the text after the last one
        // is empty; SkipEmptyParts drops it, and two messages give exactly two entries.
        QStringList list = QString::fromUtf8(f.readAll()).split(QStringLiteral("\x1e\n"), Qt::SkipEmptyParts);
        return list;
    }
    // Returns nullopt when the value was never written, which lets a test tell "stored empty"
    // apart from "not stored".
    std::optional<QString> stored(const char* name)
    {
        TBxRegistry* s = profile_->SettingsRegistry();
        if (!s->HasValueName(QString::fromLatin1(name)))
            return std::nullopt;
        // ProxyEnable is read as an integer and turned into text, so a stored true compares equal
        // to "1" and a stored false to "0".
        if (QByteArray(name) == "ProxyEnable")
            return QString::number(s->ReadInteger(QString::fromLatin1(name)));
        return s->ReadString(QString::fromLatin1(name));
    }

    QString log_;
    std::unique_ptr<TBxUserProfile> profile_;
};

enum class CloseBy { Ok, Cancel, Escape, CloseBox };

// Tries to close the dialog one way; true when it closed.
bool closeDialog(TDlgProxy& dlg, CloseBy how)
{
    // The dialog is shown first so that isVisible afterwards reflects whether the close attempt
    // was accepted.
    dlg.show();
    switch (how) {
    case CloseBy::Ok: dlg.btnRegist->click(); break;
    case CloseBy::Cancel: dlg.btnCancel->click(); break;
    case CloseBy::Escape: {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &esc);
        break;
    }
    case CloseBy::CloseBox: dlg.close(); break;
    }
    return !dlg.isVisible();
}

TEST_F(ProxyDialogTest, LayoutAsDesigned)
{
    TDlgProxy dlg(nullptr, *profile_);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("プロキシ サーバーの設定"));
    EXPECT_EQ(dlg.size(), QSize(357, 210));
    EXPECT_EQ(dlg.ProxyEnable->geometry(), QRect(21, 58, 204, 17));
    EXPECT_EQ(dlg.ProxyGroup->geometry(), QRect(16, 60, 321, 89));
    EXPECT_EQ(dlg.ProxyServer->geometry(), QRect(72, 37, 121, 21));
    EXPECT_EQ(dlg.ProxyPort->geometry(), QRect(262, 37, 41, 21));
    EXPECT_EQ(dlg.btnRegist->geometry(), QRect(164, 164, 81, 25));
    EXPECT_EQ(dlg.btnCancel->geometry(), QRect(262, 164, 75, 25));
    EXPECT_EQ(dlg.btnRegist->text(), QStringLiteral("OK"));
    EXPECT_EQ(dlg.btnCancel->text(), QStringLiteral("キャンセル"));
    EXPECT_TRUE(dlg.btnRegist->isDefault());
    EXPECT_EQ(dlg.ProxyPort->CharType(), ctNumber);
    EXPECT_EQ(dlg.Label2->parentWidget(), dlg.ProxyGroup);
    EXPECT_EQ(dlg.ProxyEnable->nextInFocusChain(), dlg.ProxyServer);
    EXPECT_EQ(dlg.ProxyServer->nextInFocusChain(), dlg.ProxyPort);
    EXPECT_EQ(dlg.ProxyPort->nextInFocusChain(), dlg.btnRegist);
    EXPECT_EQ(dlg.btnRegist->nextInFocusChain(), dlg.btnCancel);

    // Opened with ProxyEnable off: the group's edits and labels are disabled; checking
    // the box enables all four, and the texts stay.
    EXPECT_FALSE(dlg.ProxyEnable->isChecked());
    // Label2 and Label3 follow the group's edits: they are disabled together while the box is off
    // and enabled together once it is clicked.
    for (QWidget* w : {static_cast<QWidget*>(dlg.ProxyServer), static_cast<QWidget*>(dlg.ProxyPort),
                       static_cast<QWidget*>(dlg.Label2), static_cast<QWidget*>(dlg.Label3)})
        EXPECT_FALSE(w->isEnabled()) << qPrintable(w->objectName());
    dlg.ProxyEnable->click();
    for (QWidget* w : {static_cast<QWidget*>(dlg.ProxyServer), static_cast<QWidget*>(dlg.ProxyPort),
                       static_cast<QWidget*>(dlg.Label2), static_cast<QWidget*>(dlg.Label3)})
        EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
}

TEST_F(ProxyDialogTest, OpensCentredOnItsOwner)
{
    // The owner is frameless, so its frame geometry is the 401x300 rectangle set here; the
    // dialog's frame centre must match that centre.
    QWidget owner(nullptr, Qt::Window | Qt::FramelessWindowHint);
    owner.setGeometry(100, 80, 401, 300);
    owner.show();
    TDlgProxy dlg(&owner, *profile_);
    dlg.show();
    const QRect frame = dlg.frameGeometry();
    EXPECT_EQ(frame.center(), owner.frameGeometry().center());
}

TEST_F(ProxyDialogTest, FillsFromTheStoredSettings)
{
    // The values are written before the dialog is built, because the dialog reads the profile when
    // it is constructed.
    TBxRegistry* s = profile_->SettingsRegistry();
    s->WriteBool(QStringLiteral("ProxyEnable"), true);
    s->WriteString(QStringLiteral("ProxyServer"), QStringLiteral("proxy.example"));
    s->WriteString(QStringLiteral("ProxyPort"), QStringLiteral("3128"));
    TDlgProxy dlg(nullptr, *profile_);
    EXPECT_TRUE(dlg.ProxyEnable->isChecked());
    EXPECT_TRUE(dlg.ProxyServer->isEnabled());
    EXPECT_EQ(dlg.ProxyServer->text(), QStringLiteral("proxy.example"));
    EXPECT_EQ(dlg.ProxyPort->text(), QStringLiteral("3128"));
}

// In each row, a refusal shows exactly one message and stores nothing. The Escape row has the box
// unchecked, so the address and port pair is checked even while proxying is off.
TEST_F(ProxyDialogTest, ClosingRulesAndWhatIsStored)
{
    const struct {
        const char* label;
        bool enable;
        QString address;
        QString port;
        CloseBy how;
        bool closes;
        QString message;
        bool stores;
        QString storedAddress;
    } rows[] = {
        {"blanks trimmed, OK stores", true, QStringLiteral(" \t proxy.example  "), QStringLiteral("8080"), CloseBy::Ok,
         true, QString(), true, QStringLiteral("proxy.example")},
        {"address without port refuses OK",
         true,
         QStringLiteral("proxy"),
         QString(),
         CloseBy::Ok,
         false,
         QStringLiteral("ポートを入力してください。"),
         false,
         {}},
        {"address without port refuses Cancel",
         true,
         QStringLiteral("proxy"),
         QString(),
         CloseBy::Cancel,
         false,
         QStringLiteral("ポートを入力してください。"),
         false,
         {}},
        {"address without port refuses Esc",
         false,
         QStringLiteral("proxy"),
         QString(),
         CloseBy::Escape,
         false,
         QStringLiteral("ポートを入力してください。"),
         false,
         {}},
        {"port without address refuses the close box",
         true,
         QStringLiteral("   "),
         QStringLiteral("80"),
         CloseBy::CloseBox,
         false,
         QStringLiteral("アドレスを入力してください。"),
         false,
         {}},
        {"both empty: OK stores empty strings", false, QString(), QString(), CloseBy::Ok, true, QString(), true,
         QString()},
        {"both empty: Cancel closes", true, QString(), QString(), CloseBy::Cancel, true, QString(), false, {}},
        {"complete pair: Cancel stores nothing",
         true,
         QStringLiteral("p"),
         QStringLiteral("1"),
         CloseBy::Cancel,
         true,
         QString(),
         false,
         {}},
        {"complete pair: close box stores nothing",
         true,
         QStringLiteral("p"),
         QStringLiteral("1"),
         CloseBy::CloseBox,
         true,
         QString(),
         false,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // TearDown and SetUp around each row give it an empty hive and an empty log. The previous
        // row's dialog, which holds a reference to the profile, is destroyed at the end of its
        // iteration, before TearDown resets that profile.
        TearDown();
        SetUp();
        TDlgProxy dlg(nullptr, *profile_);
        dlg.ProxyEnable->setChecked(row.enable);
        dlg.ProxyServer->setText(row.address);
        dlg.ProxyPort->setText(row.port);
        EXPECT_EQ(closeDialog(dlg, row.how), row.closes);
        const QStringList shown = messages();
        if (row.message.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('|')));
        } else {
            EXPECT_EQ(shown, QStringList{row.message});
        }
        if (row.stores) {
            EXPECT_EQ(stored("ProxyEnable"), QString::number(row.enable ? 1 : 0));
            EXPECT_EQ(stored("ProxyServer"), row.storedAddress);
            EXPECT_EQ(stored("ProxyPort"), row.port);
        } else {
            EXPECT_FALSE(stored("ProxyEnable"));
            EXPECT_FALSE(stored("ProxyServer"));
            EXPECT_FALSE(stored("ProxyPort"));
        }
        if (!row.closes) {
            // Refused: still open, the address trimmed, the field named gets the focus
            // when it can take it.
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.ProxyServer->text(), row.address.trimmed());
            // Both fields are cleared before reject, because an empty pair is allowed to close;
            // otherwise the dialog could refuse this close as well and stay open into the next
            // row.
            dlg.ProxyServer->clear();
            dlg.ProxyPort->clear();
            dlg.reject();
        }
    }
}

TEST_F(ProxyDialogTest, RefusalFocusesTheFieldNamed)
{
    TDlgProxy dlg(nullptr, *profile_);
    dlg.show();
    // The window is activated so that focus moves can take effect; without that, focusWidget may
    // not follow the dialog's refusal.
    dlg.activateWindow();
    dlg.ProxyEnable->setChecked(true);
    dlg.ProxyServer->setText(QStringLiteral("proxy"));
    dlg.ProxyServer->setFocus();
    dlg.btnRegist->click();
    EXPECT_TRUE(dlg.isVisible());
    // The address was filled but the port was empty, so the refusal moves the focus from the
    // address field to the port field.
    EXPECT_EQ(dlg.focusWidget(), dlg.ProxyPort);
}

// A write that fails must not lose what the user typed: the message is shown and the
// dialog stays open.
TEST_F(ProxyDialogTest, FailedWriteKeepsTheDialogOpen)
{
    TDlgProxy dlg(nullptr, *profile_);
    dlg.ProxyEnable->setChecked(true);
    dlg.ProxyServer->setText(QStringLiteral("proxy"));
    dlg.ProxyPort->setText(QStringLiteral("8080"));
    // Making the user hive read-only makes the dialog's first write fail; the message names
    // ProxyEnable, the value written first.
    setHiveLocation(Hive::User, hivePath(Hive::User), /*writable=*/false);  // the profile's keys are gone
    EXPECT_FALSE(closeDialog(dlg, CloseBy::Ok));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("'ProxyEnable' の設定に失敗しました")});
    EXPECT_EQ(dlg.ProxyServer->text(), QStringLiteral("proxy"));
    // Cancel still closes after the failed OK, because cancelling writes nothing and a complete
    // address and port pair is allowed to close.
    EXPECT_TRUE(closeDialog(dlg, CloseBy::Cancel));
}

}  // namespace
