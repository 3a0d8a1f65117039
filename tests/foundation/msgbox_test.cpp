/*
 * Tests the message-box service that InitializeBxTools starts and FinalizeBxTools ends, mostly on
 * forms built by BxMsgBox->CreateMessageForm without running them. Expected geometry is recomputed
 * from the box font through Metrics and mulDiv, so each layout rule is checked with the same
 * rounding. Modal runs are driven from inside their own event loop: zero-delay timers
 * (whenBoxShown, QTimer::singleShot) click a button or send a key once exec or ShowMessageBox is
 * spinning. Further cases cover Ctrl+C copying to the clipboard, placement over a main window,
 * boxes raised from a worker thread, the LUMO_MESSAGE_LOG hook, and the state left by start-up and
 * shutdown.
 */
#include "foundation/TBxTools_MsgBox.h"

#include "common/TestEnv.h"
#include "platform/UserMessage.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

// Every expected title starts with this display name and, except for mtCustom, ends with " - " and
// the type's suffix.
const QString appTitle = QStringLiteral("ミルテラ SMF試聴プレーヤー");

class MsgBoxTest : public testing::Test {
protected:
    // Fixes the display name and a 12-pixel font so that titles and measured sizes come out the
    // same on every run, then starts the service that BxMsgBox points at.
    void SetUp() override
    {
        QApplication::setApplicationDisplayName(appTitle);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        QApplication::setFont(font);
        InitializeBxTools();
    }
    void TearDown() override
    {
        // LUMO_MESSAGE_LOG is cleared because, while it is set, boxes are written to the log
        // rather than shown, which would change every later test.
        FinalizeBxTools();
        qunsetenv("LUMO_MESSAGE_LOG");
    }

    // The unique_ptr deletes the form at scope end; the form is only built, never run, so its
    // sizes can be read directly.
    std::unique_ptr<TBxMessageForm> create(const QString& text, TBxMsgDlgType type, TBxMsgDlgButtons buttons,
                                           TBxMsgDlgBtn defaultButton = mbOK)
    {
        return std::unique_ptr<TBxMessageForm>(BxMsgBox->CreateMessageForm(text, type, buttons, defaultButton));
    }
};

// Rounds a*b/c to the nearest integer by doubling the numerator and adding c before dividing by
// 2c, e.g. mulDiv(10, 7, 4) = (140 + 4) / 8 = 18, where 17.5 rounds up.
int mulDiv(int a, int b, int c)
{
    return (a * b * 2 + c) / (2 * c);
}  // positive values only

// The sizes the layout derives from the box font's average character size.
struct Metrics {
    explicit Metrics(const QFont& font)
    {
        const QFontMetrics fm(font);
        // cx is the average width of the 52 ASCII letters, truncated; cy is the full font height.
        cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
        cy = fm.height();
    }
    int cx, cy;
    // Horizontal sizes are in quarters of cx and vertical ones in eighths of cy; with cx 7 and cy
    // 14, hm is 14, vm 14, hs 18, vs 18, bw 88, bh 25 and bs 7. The tests use hm/vm as the outer
    // margins, hs as the icon-to-text gap, vs as the gap above the buttons, bw/bh as the button
    // size and bs as the gap between buttons.
    int hm() const { return mulDiv(8, cx, 4); }
    int vm() const { return mulDiv(8, cy, 8); }
    int hs() const { return mulDiv(10, cx, 4); }
    int vs() const { return mulDiv(10, cy, 8); }
    int bw() const { return mulDiv(50, cx, 4); }
    int bh() const { return mulDiv(14, cy, 8); }
    int bs() const { return mulDiv(4, cx, 4); }
};

QStringList names(const QList<QPushButton*>& buttons)
{
    // Button object names in list order, so a button set compares as a plain string list.
    QStringList result;
    for (const QPushButton* b : buttons)
        result << b->objectName();
    return result;
}

// Runs check on the next modal box as soon as it is shown (from inside its modal loop).
void whenBoxShown(std::function<void(TBxMessageForm*)> check)
{
    // The timer is on the heap so it outlives this call; with interval 0 it fires on each pass of
    // whatever event loop runs next, including the modal loop of exec.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (auto* box = qobject_cast<TBxMessageForm*>(QApplication::activeModalWidget())) {
            // Stopped and scheduled for deletion before check runs, so check runs once even if it
            // spins the event loop itself.
            timer->stop();
            timer->deleteLater();
            check(box);
        }
    });
    timer->start(0);
}

QString readLog(const QString& path)
{
    QFile f(path);
    // A log that cannot be opened reads as an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST_F(MsgBoxTest, ShortMessageGeometry)
{
    const QString text = QStringLiteral("ファイルを開けません");
    auto form = create(text, mtError, BxButtonBit(mbOK));
    const Metrics m(form->font());
    // The text is measured the way the box lays it out: wrapped to half the primary screen's
    // width, with tabs expanded.
    const QRect textRect = QFontMetrics(form->font())
                               .boundingRect(QRect(0, 0, QGuiApplication::primaryScreen()->geometry().width() / 2, 0),
                                             Qt::TextWordWrap | Qt::TextExpandTabs, text);
    // The height formula below takes the 32-pixel icon as the tallest item in the top row, which
    // holds only while the text is one short line.
    ASSERT_LT(textRect.height(), 32);

    // The top row is the text plus the icon and the hs gap; the box is at least one button wide.
    // With text width 100 and cx 7: iw = 100 + 32 + 18 = 150, width = max(150, 88) + 28 = 178.
    const int iw = textRect.width() + 32 + m.hs();
    const int width = std::max(iw, m.bw()) + 2 * m.hm();
    EXPECT_EQ(form->size(), QSize(width, 32 + m.bh() + m.vs() + 2 * m.vm()));
    EXPECT_EQ(form->windowTitle(), appTitle + QStringLiteral(" - エラー"));

    auto* image = form->findChild<QLabel*>(QStringLiteral("Image"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->geometry(), QRect(m.hm(), m.vm(), 32, 32));
    EXPECT_FALSE(image->pixmap().isNull());

    EXPECT_EQ(form->Message()->objectName(), QStringLiteral("Message"));
    // The text starts right of the icon and 5 pixels below the top margin.
    EXPECT_EQ(form->Message()->geometry(),
              QRect(m.hm() + 32 + m.hs(), m.vm() + 5, textRect.width(), textRect.height()));

    ASSERT_EQ(names(form->Buttons()), QStringList{QStringLiteral("OK")});
    QPushButton* ok = form->Buttons().first();
    // The single button is centred horizontally and sits below the icon, the top margin and the vs
    // gap.
    EXPECT_EQ(ok->geometry(), QRect((width - m.bw()) / 2, 32 + m.vm() + m.vs(), m.bw(), m.bh()));
    EXPECT_EQ(form->DefaultButton(), ok);
    // With only OK in the set, OK is both the default and the Esc button.
    EXPECT_EQ(form->CancelButton(), ok);
    EXPECT_TRUE(ok->isDefault());
}

TEST_F(MsgBoxTest, EmptyMessageKeepsIconHeight)
{
    // Empty text measures 0 wide, so the width comes from the icon and gap alone and the height
    // still from the icon.
    auto form = create(QString(), mtError, BxButtonBit(mbOK));
    const Metrics m(form->font());
    EXPECT_EQ(form->height(), 32 + m.bh() + m.vs() + 2 * m.vm());
    EXPECT_EQ(form->width(), std::max(32 + m.hs(), m.bw()) + 2 * m.hm());
    EXPECT_EQ(form->Buttons().first()->y(), 32 + m.vm() + m.vs());
}

TEST_F(MsgBoxTest, LongMessageWrapsAtHalfTheScreen)
{
    const int halfScreen = QGuiApplication::primaryScreen()->geometry().width() / 2;
    QString text;
    // Sixty words with spaces force wrapping; the line break and tab that follow are checked in
    // the next test.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    text += QStringLiteral("\nlast\tline");
    auto form = create(text, mtError, BxButtonBit(mbOK));
    const Metrics m(form->font());
    const QRect message = form->Message()->geometry();

    EXPECT_LE(message.width(), halfScreen);
    // Wrapping fills a line close to the limit, so the text is wider than three quarters of half
    // the screen but never wider than half.
    EXPECT_GT(message.width(), halfScreen * 3 / 4);
    EXPECT_GT(message.height(), 3 * QFontMetrics(form->font()).height());
    // No max with bw here, because the wrapped text is far wider than a button.
    EXPECT_EQ(form->width(), message.width() + 32 + m.hs() + 2 * m.hm());
    // The box grows downwards: the button row sits below the text.
    EXPECT_EQ(form->Buttons().first()->y(), message.height() + m.vm() + m.vs());

    // A single word wider than the limit widens the box instead of being broken.
    const QString word(halfScreen / 4, QLatin1Char('W'));
    // A run of halfScreen/4 'W's holds no break point, so it stays on one line.
    auto wide = create(word, mtError, BxButtonBit(mbOK));
    EXPECT_GT(wide->Message()->width(), halfScreen);
}

TEST_F(MsgBoxTest, LineBreaksKeptAndTabsExpanded)
{
    const QFontMetrics fm(QApplication::font("QMessageBox"));
    auto one = create(QStringLiteral("ab"), mtError, BxButtonBit(mbOK));
    auto two = create(QStringLiteral("a\nb"), mtError, BxButtonBit(mbOK));
    // A second line adds exactly one line spacing, and each line holds a single letter, so the
    // two-line text is taller and narrower.
    EXPECT_EQ(two->Message()->height(), one->Message()->height() + fm.lineSpacing());
    EXPECT_LT(two->Message()->width(), one->Message()->width());

    auto spaced = create(QStringLiteral("a b"), mtError, BxButtonBit(mbOK));
    auto tabbed = create(QStringLiteral("a\tb"), mtError, BxButtonBit(mbOK));
    // The tab is expanded to a tab stop, wider than the space plus two more spaces.
    EXPECT_GT(tabbed->Message()->width(), spaced->Message()->width() + 2 * fm.horizontalAdvance(QLatin1Char(' ')));
}

TEST_F(MsgBoxTest, CustomTypeHasNoIconAndPlainTitle)
{
    auto form = create(QStringLiteral("x"), mtCustom, BxButtonBit(mbOK));
    const Metrics m(form->font());
    // mtCustom has no Image label, so the text starts at the left margin instead of after the
    // icon.
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Image")), nullptr);
    EXPECT_EQ(form->windowTitle(), appTitle);
    EXPECT_EQ(form->Message()->x(), m.hm());

    const struct {
        TBxMsgDlgType type;
        const char* suffix;
    } titled[] = {{mtWarning, "警告"}, {mtError, "エラー"}, {mtInformation, "情報"}, {mtConfirmation, "確認"}};
    for (const auto& row : titled) {
        auto f = create(QStringLiteral("x"), row.type, BxButtonBit(mbOK));
        EXPECT_EQ(f->windowTitle(), appTitle + QStringLiteral(" - ") + QString::fromUtf8(row.suffix));
        EXPECT_NE(f->findChild<QLabel*>(QStringLiteral("Image")), nullptr);
    }

    // SetBxApplicationTitle replaces the display name in titles.
    SetBxApplicationTitle(QStringLiteral("T"));
    EXPECT_EQ(create(QStringLiteral("x"), mtError, BxButtonBit(mbOK))->windowTitle(), QStringLiteral("T - エラー"));
    // An empty title goes back to the display name, which the later tests expect.
    SetBxApplicationTitle(QString());
}

TEST_F(MsgBoxTest, RightToLeftMirrorsTheMessage)
{
    // Only creation sees right-to-left; the direction is restored at once so no other test is
    // mirrored.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    auto form = create(QStringLiteral("abc"), mtError, BxButtonBit(mbOK));
    QApplication::setLayoutDirection(Qt::LeftToRight);
    const Metrics m(form->font());
    const QRect message = form->Message()->geometry();
    // The left-to-right offset hm + 32 + hs is measured from the right edge instead of the left.
    EXPECT_EQ(message.x(), form->width() - (m.hm() + 32 + m.hs()) - message.width());
}

// Help is placed before Cancel; Retry is the default with Abort/Retry/Ignore, and neither Abort
// nor Ignore is ever the cancel button.
TEST_F(MsgBoxTest, ButtonOrderDefaultAndCancel)
{
    const struct {
        TBxMsgDlgButtons set;
        QStringList order;
        const char* defaultName;  // nullptr: no default button
        const char* cancelName;   // nullptr: Esc presses nothing
    } rows[] = {
        {BxButtonBit(mbOK) | BxButtonBit(mbHelp), {"OK", "Help"}, "OK", "OK"},
        {BxButtonBit(mbOK) | BxButtonBit(mbCancel) | BxButtonBit(mbHelp), {"OK", "Help", "Cancel"}, "OK", "Cancel"},
        {BxButtonBit(mbYes) | BxButtonBit(mbNo) | BxButtonBit(mbCancel), {"Yes", "No", "Cancel"}, "Yes", "Cancel"},
        {BxButtonBit(mbYes) | BxButtonBit(mbNo), {"Yes", "No"}, "Yes", "No"},
        {BxButtonBit(mbAbort) | BxButtonBit(mbRetry) | BxButtonBit(mbIgnore),
         {"Abort", "Retry", "Ignore"},
         "Retry",
         nullptr},
        {BxButtonBit(mbAbort) | BxButtonBit(mbIgnore), {"Abort", "Ignore"}, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.order.join(QLatin1Char(',')).toStdString());
        auto form = create(QStringLiteral("?"), mtConfirmation, row.set);
        EXPECT_EQ(names(form->Buttons()), row.order);
        EXPECT_EQ(form->DefaultButton() ? form->DefaultButton()->objectName() : QString(),
                  row.defaultName ? QString::fromLatin1(row.defaultName) : QString());
        EXPECT_EQ(form->CancelButton() ? form->CancelButton()->objectName() : QString(),
                  row.cancelName ? QString::fromLatin1(row.cancelName) : QString());

        // One centred row, left to right in creation order, BS apart.
        const Metrics m(form->font());
        const QList<QPushButton*>& b = form->Buttons();
        // All buttons share the first one's width, which the step check below relies on.
        const int bw = b.first()->width();
        for (int i = 1; i < b.size(); ++i) {
            EXPECT_EQ(b[i]->x(), b[i - 1]->x() + bw + m.bs());
            EXPECT_EQ(b[i]->y(), b[0]->y());
        }
        // Total width of the row: e.g. three buttons of 88 with bs 7 give 264 + 14 = 278, centred
        // by halving what is left.
        const int gw = int(b.size()) * bw + (int(b.size()) - 1) * m.bs();
        EXPECT_EQ(b.first()->x(), (form->width() - gw) / 2);
    }
}

TEST_F(MsgBoxTest, CallerDefaultReplacesComputedOne)
{
    // A default that is in the set replaces the computed Yes and moves the isDefault flag; the
    // mbOK that create passes by default leaves the computed choice when OK is absent, as the
    // Yes/No rows above show.
    auto form = create(QStringLiteral("?"), mtConfirmation, BxButtonBit(mbYes) | BxButtonBit(mbNo), mbNo);
    ASSERT_NE(form->DefaultButton(), nullptr);
    EXPECT_EQ(form->DefaultButton()->objectName(), QStringLiteral("No"));
    EXPECT_TRUE(form->DefaultButton()->isDefault());
    EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("Yes"))->isDefault());
}

TEST_F(MsgBoxTest, ButtonWidthCacheOutlivesTheFont)
{
    // mbNoToAll has the longest caption here, so its width decides the width of the whole row.
    const TBxMsgDlgButtons set = BxButtonBit(mbNoToAll) | BxButtonBit(mbOK);
    QFont big = QApplication::font();
    big.setPixelSize(40);
    QApplication::setFont(big);
    auto first = create(QStringLiteral("a"), mtError, set);
    const int bigWidth = first->Buttons().first()->width();
    // Widths are cached per button kind when buttons are made; mbYes was never made, so it reads
    // 0.
    EXPECT_EQ(bigWidth, BxCachedButtonWidth(mbNoToAll));
    EXPECT_EQ(BxCachedButtonWidth(mbYes), 0);

    QFont small = QApplication::font();
    small.setPixelSize(10);
    QApplication::setFont(small);
    auto second = create(QStringLiteral("a"), mtError, set);
    // The cached width is wider than the small font's bw, so the match below shows the cache, not
    // a new measurement, set the width.
    EXPECT_GT(bigWidth, Metrics(second->font()).bw());
    EXPECT_EQ(second->Buttons().first()->width(), bigWidth);

    // The cache ends with the message-box service, so a new service measures afresh.
    FinalizeBxTools();
    EXPECT_EQ(BxCachedButtonWidth(mbNoToAll), 0);
    // Restarted so TearDown has a service to finalize.
    InitializeBxTools();
}

TEST_F(MsgBoxTest, ButtonsCloseWithTheirResult)
{
    const struct {
        TBxMsgDlgBtn kind;
        const char* caption;
        int result;
    } rows[] = {
        {mbYes, "はい(&Y)", 6},
        {mbNo, "いいえ(&N)", 7},
        {mbOK, "OK", 1},
        {mbCancel, "キャンセル", 2},
        {mbAbort, "中止(&A)", 3},
        {mbRetry, "再試行(&R)", 4},
        {mbIgnore, "無視(&I)", 5},
        {mbAll, "すべて(&A)", 8},
        {mbNoToAll, "すべていいえ(&O)", 9},
        {mbYesToAll, "すべてはい(&A)", 10},
        {mbClose, "閉じる(&C)", 11},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        std::unique_ptr<TBxMessageForm> form(BxMsgBox->CreateMessageForm(
            QStringLiteral("?"), mtConfirmation, BxButtonBit(row.kind) | BxButtonBit(mbHelp), mbOK));
        QPushButton* button = form->findChild<QPushButton*>(BxButtonName(row.kind));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(row.caption));
        // The click is queued so that it runs inside exec's loop; exec then returns the result
        // that this kind of button closes with.
        QTimer::singleShot(0, button, &QPushButton::click);
        EXPECT_EQ(form->exec(), row.result);
    }
}

TEST_F(MsgBoxTest, HelpLeavesTheBoxOpen)
{
    std::unique_ptr<TBxMessageForm> form(
        BxMsgBox->CreateMessageForm(QStringLiteral("?"), mtError, BxButtonBit(mbOK) | BxButtonBit(mbHelp), mbOK));
    // The Help button passes HelpContext out through helpRequested instead of closing the box.
    form->HelpContext = 42;
    int asked = -1;
    QObject::connect(form.get(), &TBxMessageForm::helpRequested, [&](int context) { asked = context; });
    QTimer::singleShot(0, [&] {
        form->findChild<QPushButton*>(QStringLiteral("Help"))->click();
        EXPECT_TRUE(form->isVisible());
        // Esc presses the cancel button, which is OK here.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(form->Buttons().first(), &esc);
    });
    // Esc closed the box with OK's result, and Help had not closed it before.
    EXPECT_EQ(form->exec(), mrOk);
    EXPECT_EQ(asked, 42);
}

TEST_F(MsgBoxTest, EscWithoutCancelButtonKeepsTheBoxOpen)
{
    std::unique_ptr<TBxMessageForm> form(
        BxMsgBox->CreateMessageForm(QStringLiteral("?"), mtWarning, BxButtonBit(mbAbort) | BxButtonBit(mbRetry), mbOK));
    QTimer::singleShot(0, [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &esc);
        EXPECT_TRUE(form->isVisible());
        form->findChild<QPushButton*>(QStringLiteral("Retry"))->click();
    });
    EXPECT_EQ(form->exec(), mrRetry);
}

TEST_F(MsgBoxTest, CtrlCCopiesTheBoxText)
{
    auto form = create(QStringLiteral("M"), mtError, BxButtonBit(mbOK));
    const QString dashes = QString(27, QLatin1Char('-'));
    // Dashed lines frame the title, the message and the captions; each caption is followed by
    // three spaces, and the empty last element gives the text a closing CRLF.
    const QString expected = QStringList{dashes, appTitle + QStringLiteral(" - エラー"),
                                         dashes, QStringLiteral("M"),
                                         dashes, QStringLiteral("OK   "),
                                         dashes, QString()}
                                 .join(QStringLiteral("\r\n"));

    const struct {
        Qt::KeyboardModifiers modifiers;
        bool copies;
    } rows[] = {
        {Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::AltModifier, false},
        {Qt::NoModifier, false},
        {Qt::ControlModifier, true},
    };
    for (const auto& row : rows) {
        // The clipboard is reset on each row, so an unwanted copy would show as a change.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_C, row.modifiers);
        QApplication::sendEvent(form->Buttons().first(), &key);  // the box sees keys before its controls
        EXPECT_EQ(QApplication::clipboard()->text(), row.copies ? expected : QStringLiteral("before"))
            << int(row.modifiers);
    }

    // Accelerator marks are dropped from the captions, which follow in creation order.
    auto yesNo =
        create(QStringLiteral("Q"), mtConfirmation, BxButtonBit(mbYes) | BxButtonBit(mbNo) | BxButtonBit(mbCancel));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    // Sent to the box itself here, not to a button.
    QApplication::sendEvent(yesNo.get(), &key);
    EXPECT_TRUE(
        QApplication::clipboard()->text().contains(QStringLiteral("\r\nはい(Y)   いいえ(N)   キャンセル   \r\n")));
}

TEST_F(MsgBoxTest, ShowMessageBoxRunsAnErrorBoxWithOk)
{
    QString title;
    QStringList buttons;
    whenBoxShown([&](TBxMessageForm* box) {
        title = box->windowTitle();
        buttons = names(box->Buttons());
        box->Buttons().first()->click();
    });
    // With both extra arguments 0, ShowMessageBox runs an error box with OK and Help and returns
    // the result of the button clicked.
    EXPECT_EQ(BxMsgBox->ShowMessageBox(QStringLiteral("failed"), 0, 0), mrOk);
    EXPECT_EQ(title, appTitle + QStringLiteral(" - エラー"));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Help")}));
}

TEST_F(MsgBoxTest, PlacedOverTheMainWindowAndKeptOnScreen)
{
    QWidget main;
    main.setGeometry(300, 200, 100, 80);
    main.show();
    // -1 for left and top centres the box over the shown main window; other values give the
    // frame's top-left directly.
    const auto placeOf = [](const QString& text, int left, int top) {
        QRect placed;
        whenBoxShown([&](TBxMessageForm* box) {
            placed = box->frameGeometry();
            box->Buttons().first()->click();
        });
        BxMsgBox->ShowMessageForm(text, mtError, BxButtonBit(mbOK), -1, left, top, QString(), mbOK);
        return placed;
    };

    const QRect centred = placeOf(QStringLiteral("short"), -1, -1);
    // The frame's size is unknown until the box is on screen: centred within its margins.
    EXPECT_LE((centred.center() - main.frameGeometry().center()).manhattanLength(), 6);

    EXPECT_EQ(placeOf(QStringLiteral("short"), 17, 23).topLeft(), QPoint(17, 23));

    // Centred over a small window at the screen's corner, a wide box would hang off the screen.
    main.move(0, 0);
    const QRect wide =
        placeOf(QString(60, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("word ")), -1, -1);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(wide)) << wide.x() << "," << wide.y();
}

TEST_F(MsgBoxTest, WorkerThreadQueuesTheBoxAndDoesNotWait)
{
    // Off the GUI thread the box is queued and the call returns mrNone at once.
    std::thread worker([] { EXPECT_EQ(BxMsgBox->ShowMessageBox(QStringLiteral("from worker")), mrNone); });
    worker.join();  // returned without any box having been run
    QString shown;
    whenBoxShown([&](TBxMessageForm* box) {
        shown = box->Message()->text();
        box->Buttons().first()->click();
    });
    // Running the main thread's events shows the queued box; whenBoxShown's timer, already
    // waiting, clicks it from inside its modal loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringLiteral("from worker"));
}

TEST_F(MsgBoxTest, MessageLogHookRecordsInsteadOfShowing)
{
    const QString log = TestEnv::tempDir() + QStringLiteral("/messages.log");
    qputenv("LUMO_MESSAGE_LOG", QFile::encodeName(log));
    // With the log set, each message is appended followed by a 0x1E byte and a newline, and OK's
    // result is returned without showing a box.
    EXPECT_EQ(BxMsgBox->ShowMessageBox(QStringLiteral("一行目\n二行目")), mrOk);
    std::thread worker([] { UserMessage::show(QStringLiteral("from worker")); });
    // The worker's message is in the file as soon as join returns, without any main-thread event
    // processing.
    worker.join();
    EXPECT_EQ(readLog(log), QStringLiteral("一行目\n二行目\x1e\nfrom worker\x1e\n"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MsgBoxTest, StartUpAndShutdown)
{
    EXPECT_EQ(BxShortDateFormat(), QStringLiteral("yyyy/MM/dd"));
    EXPECT_EQ(TBxCursor::DatabaseWaitCursor(), Qt::WaitCursor);
    // BeginBusy sets an override cursor; FinalizeBxTools removes it, resets the busy count and
    // clears BxMsgBox.
    TBxCursor::BeginBusy();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    FinalizeBxTools();
    EXPECT_EQ(BxMsgBox, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(TBxCursor::BusyCount(), 0);
    InitializeBxTools();  // for TearDown
}

}  // namespace
