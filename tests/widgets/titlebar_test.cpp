/*
 * Tests for TzTitleBar, a component that lets a form be dragged by spots outside any title bar and
 * can turn a form's title bar on or off. Each test builds a form, creates the bar as a child of it
 * (or of one of its widgets), sets options, and only then calls Loaded(). sendMouse sends
 * synthetic mouse events straight to the form's native QWindow, so the tests see what the
 * component does with raw window input. The checks cover four things: creation needs a form among
 * the owners, which points count as drag spots, press-move-release dragging, and how SetTitleBar
 * treats borderless, framed and tool windows, counted through OnChange.
 */
#include "widgets/Mystd.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts and accepts the presses it receives, so a test can tell that a press on the panel reached
// it instead of starting a drag.
class Panel : public QFrame {
public:
    using QFrame::QFrame;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

// A borderless form like the player's main window: a picture and a label straight on the
// form, a panel with a picture inside, an edit box, a button and a line shape.
struct Form {
    // The children lie apart so that each test point hits one widget: the label covers x 60..160
    // and y 10..30, the button x 220..280 and y 100..130, and the line x 10..210 and y 180..183,
    // so (250, 20) hits none of them.
    Form()
    {
        form->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        form->setGeometry(100, 100, 300, 200);
        auto* picture = new QLabel(form.get());
        picture->setGeometry(10, 10, 40, 40);
        auto* label = new QLabel(QStringLiteral("title"), form.get());
        label->setGeometry(60, 10, 100, 20);
        panel = new Panel(form.get());
        panel->setGeometry(10, 100, 80, 60);
        auto* inPanel = new QLabel(panel);
        inPanel->setGeometry(5, 5, 30, 30);
        auto* edit = new QLineEdit(form.get());
        edit->setGeometry(120, 100, 80, 20);
        auto* button = new QPushButton(QStringLiteral("b"), form.get());
        button->setGeometry(220, 100, 60, 30);
        auto* line = new QFrame(form.get());
        line->setFrameShape(QFrame::HLine);
        line->setGeometry(10, 180, 200, 3);
    }
    // The form owns every child through Qt parenting, and each test's TzTitleBar is created with
    // new as a child too, so all of them are destroyed with this pointer.
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    Panel* panel = nullptr;
};

void sendMouse(QWindow* window, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton)
{
    const QPoint global = window->mapToGlobal(local);
    // A release reports no held buttons; a press or move reports the left button held whatever
    // `button` is, and a move carries NoButton as its own button, as Qt does for drag moves.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

TEST(TitleBar, NeedsAFormAmongItsOwners)
{
    QObject plain;
    try {
        TzTitleBar bar(&plain);
        FAIL() << "created without a form";
    } catch (const EComponentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("NoForm"));
    }

    Form f;
    // The panel is not a window, so the bar is expected to find the top-level form by walking up
    // the owner chain.
    auto* bar = new TzTitleBar(f.panel);  // owned by a child: the form is found upward
    EXPECT_EQ(bar->OwnerForm(), f.form.get());
}

TEST(TitleBar, DragSpotDecision)
{
    Form f;
    auto* bar = new TzTitleBar(f.form.get());
    bar->SetTitleBarOnFormShow(false);
    bar->Loaded();

    const struct {
        QPoint at;
        bool drags;
        const char* what;
    } rows[] = {
        {{250, 20}, true, "background"},       {{20, 20}, true, "picture on the form"},
        {{80, 15}, true, "label on the form"}, {{50, 181}, true, "line shape"},
        {{50, 150}, false, "panel"},           {{20, 110}, false, "picture inside the panel"},
        {{130, 105}, false, "edit box"},       {{230, 110}, false, "button"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(bar->IsDragSpot(row.at), row.drags) << row.what;

    // With this switched off, even the bare background of a borderless form stops being a drag
    // spot.
    bar->SetAllowMoveWhitoutTitle(false);
    EXPECT_FALSE(bar->IsDragSpot({250, 20}));
}

TEST(TitleBar, PressOnBackgroundMovesTheWindowAndPanelsKeepTheirPresses)
{
    Form f;
    auto* bar = new TzTitleBar(f.form.get());
    bar->SetTitleBarOnFormShow(false);
    bar->Loaded();
    f.form->show();
    QWindow* window = f.form->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint start = f.form->pos();

    // Without a window manager the component moves the window itself.
    sendMouse(window, QEvent::MouseButtonPress, {250, 20});
    EXPECT_TRUE(bar->Moving());
    sendMouse(window, QEvent::MouseMove, {265, 12});
    // The move goes from (250, 20) to (265, 12), so the expected offset is 265 - 250 = 15 and 12 -
    // 20 = -8.
    EXPECT_EQ(f.form->pos(), start + QPoint(15, -8));
    sendMouse(window, QEvent::MouseButtonRelease, {265, 12});
    EXPECT_FALSE(bar->Moving());
    const QPoint moved = f.form->pos();
    // After the release, a move must leave the window where it is.
    sendMouse(window, QEvent::MouseMove, {300, 40});
    EXPECT_EQ(f.form->pos(), moved);

    sendMouse(window, QEvent::MouseButtonPress, {50, 150});
    EXPECT_EQ(f.panel->presses, 1);
    EXPECT_FALSE(bar->Moving());
    sendMouse(window, QEvent::MouseMove, {70, 170});
    sendMouse(window, QEvent::MouseButtonRelease, {70, 170});
    EXPECT_EQ(f.form->pos(), moved);

    // The right button never drags.
    sendMouse(window, QEvent::MouseButtonPress, {250, 20}, Qt::RightButton);
    EXPECT_FALSE(bar->Moving());
}

TEST(TitleBar, BorderlessFormIsLeftAlone)
{
    Form f;
    const Qt::WindowFlags before = f.form->windowFlags();
    auto* bar = new TzTitleBar(f.form.get());
    int changes = 0;
    QObject::connect(bar, &TzTitleBar::OnChange, [&](QObject* sender) {
        EXPECT_EQ(sender, bar);
        ++changes;
    });
    // Loaded() runs with TitleBarOnFormShow still true, but the form is frameless, so there is no
    // title bar to restore.
    bar->Loaded();  // TitleBarOnFormShow is true, but there is no border to put it in
    bar->SetTitleBar(true);
    EXPECT_EQ(f.form->windowFlags(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(bar->HasTitleBar());
    EXPECT_TRUE(bar->IsDragSpot({250, 20}));
}

TEST(TitleBar, SetTitleBarOnAFramedForm)
{
    QWidget form;
    form.setGeometry(50, 60, 200, 120);
    form.show();
    auto* bar = new TzTitleBar(&form);
    int changes = 0;
    QObject::connect(bar, &TzTitleBar::OnChange, [&] { ++changes; });
    EXPECT_TRUE(bar->HasTitleBar());
    EXPECT_FALSE(bar->IsDragSpot({100, 60}));  // a form with a title bar is not dragged by its client area

    bar->SetTitleBarOnFormShow(false);
    bar->Loaded();
    EXPECT_FALSE(bar->HasTitleBar());
    // Hiding the title bar is expected to keep the frame flags, and the form stays shown at the
    // same size.
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);  // the border stays
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.size(), QSize(200, 120));
    EXPECT_TRUE(bar->IsDragSpot({100, 60}));

    // The hook follows the re-created native window.
    const QPoint start = form.pos();
    sendMouse(form.windowHandle(), QEvent::MouseButtonPress, {100, 60});
    sendMouse(form.windowHandle(), QEvent::MouseMove, {110, 70});
    sendMouse(form.windowHandle(), QEvent::MouseButtonRelease, {110, 70});
    // The drag runs from (100, 60) to (110, 70), which gives an offset of (10, 10).
    EXPECT_EQ(form.pos(), start + QPoint(10, 10));

    // Asking for the state the form already has is still expected to emit OnChange.
    bar->SetTitleBar(false);  // nothing to do, still reported
    EXPECT_EQ(changes, 2);
    bar->SetTitleBar(true);
    EXPECT_TRUE(bar->HasTitleBar());
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(bar->IsDragSpot({100, 60}));
}

TEST(TitleBar, ToolWindowKeepsItsDecoration)
{
    // A Qt::Tool window keeps its flags when SetTitleBar(false) is called, yet OnChange is still
    // emitted once.
    QWidget form(nullptr, Qt::Tool);
    auto* bar = new TzTitleBar(&form);
    int changes = 0;
    QObject::connect(bar, &TzTitleBar::OnChange, [&] { ++changes; });
    const Qt::WindowFlags before = form.windowFlags();
    bar->SetTitleBar(false);
    EXPECT_EQ(form.windowFlags(), before);
    EXPECT_EQ(changes, 1);
}

}  // namespace
