/*
 * Tests TzColorBtn and its gradient kind TzGradBtn mostly through Render(), whose QImage pixels
 * are compared, and through events sent straight to the widgets: mouse presses, moves and
 * releases, enter and leave, and keys sent to the focus widget. Focus and dialog-key tests use the
 * shown, active Window, because widgets in an inactive window do not take focus. The tests cover
 * gradient stripes and rings, bevel and frame lines, the disabled caption, the focus rectangle,
 * click rules for mouse and keys, default and cancel buttons, accelerators, modal results and the
 * default settings.
 */
#include "widgets/zAnimate.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <vector>

// Qt's own entry to the shortcut map for a key press (what its test library uses): the way a
// real key press goes before it reaches the focus widget.
bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods, const QString& text,
                                  bool autorep, ushort count);

namespace {

QRgb rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}
QRgb hex(const char* s)
{
    // QImage::pixel returns opaque pixels with a full alpha byte, so the alpha is added to the six
    // hex digits: "fefaf0" becomes 0xfffefaf0.
    return 0xff000000u | QString::fromLatin1(s).toUInt(nullptr, 16);
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint at)
{
    // Held buttons follow Qt's convention: none after a release and the left one otherwise, while
    // a move carries no button of its own.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers at once, so the widget's state can be checked right after the call
    // returns.
    QApplication::sendEvent(w, &e);
}

// Sends a key to the focus widget, which passes what it does not take on to its parents.
void sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
             bool autoRepeat = false)
{
    QWidget* target = QApplication::focusWidget();
    // An ASSERT in a void helper only returns from the helper; the calling test goes on but is
    // already marked as failed.
    ASSERT_NE(target, nullptr);
    QKeyEvent e(type, key, mods, text, autoRepeat);
    QApplication::sendEvent(target, &e);
}

void clickKey(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    sendKey(QEvent::KeyPress, key, mods, text);
    sendKey(QEvent::KeyRelease, key, mods, text);
}

// A shown, active window holding the buttons under test.
struct Window {
    Window()
    {
        // The window is shown and made active first, so that setFocus on its children takes
        // effect.
        window->setGeometry(0, 0, 400, 200);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    // Children added to a shown window must be shown themselves.
    template <class T>
    T* add(T* child)
    {
        child->show();
        return child;
    }
    // A default member initialiser runs before the constructor body, so the constructor can
    // already use the window.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

std::unique_ptr<TzGradBtn> gradButton(QSize size, QColor from, QColor to, TzFillType fill, int bands)
{
    auto b = std::make_unique<TzGradBtn>();
    b->resize(size);
    b->SetFlat(true);  // no bevel over the face
    b->SetColor(from);
    b->SetEndColor(to);
    b->SetFillType(fill);
    b->SetBands(bands);
    return b;
}

TEST(GradButton, VerticalStripesRowByRow)
{
    // 4 stripes over rows 0..7; the last row and column (height - 1, width - 1) are left to
    // the bevel and stay as the fresh image is.
    auto b = gradButton({20, 9}, QColor(10, 20, 30), QColor(110, 20, 0), gVert, 3);
    const QImage image = b->Render();
    const QRgb rows[] = {rgb(10, 20, 30), rgb(10, 20, 30), rgb(43, 20, 20), rgb(43, 20, 20),   rgb(77, 20, 10),
                         rgb(77, 20, 10), rgb(110, 20, 0), rgb(110, 20, 0), rgb(255, 255, 255)};
    for (int y = 0; y < 9; ++y)
        for (int x : {0, 10, 18})
            EXPECT_EQ(image.pixel(x, y), rows[y]) << x << "," << y;
    EXPECT_EQ(image.pixel(19, 3), rgb(255, 255, 255));
}

TEST(GradButton, SeventyFiveBandsOnAThirtyThreePixelButton)
{
    // The player's debug button: cream to sky blue, 76 stripes over 32 rows, so many stripes
    // get no row and the colour still steps towards the end colour row by row.
    auto b = gradButton({89, 33}, QColor(255, 251, 240), QColor(166, 202, 240), gVert, 75);
    const QImage image = b->Render();
    const char* rows[32] = {"fefaf0", "fbf9f0", "f9f8f0", "f6f6f0", "f3f4f0", "f0f3f0", "edf1f0", "ebf0f0",
                            "e7eef0", "e5edf0", "e3ebf0", "dfe9f0", "dde8f0", "d9e6f0", "d7e5f0", "d4e3f0",
                            "d1e2f0", "cee0f0", "ccdff0", "c8ddf0", "c6dcf0", "c2daf0", "c0d8f0", "bed7f0",
                            "bad5f0", "b8d4f0", "b5d2f0", "b2d1f0", "afcff0", "accdf0", "aaccf0", "a7cbf0"};
    // Sampled at column 44, mid-width, away from the edge lines.
    for (int y = 0; y < 32; ++y)
        EXPECT_EQ(image.pixel(44, y), hex(rows[y])) << "row " << y;
}

TEST(GradButton, HorizontalStripesColumnByColumn)
{
    auto b = gradButton({9, 20}, QColor(10, 20, 30), QColor(110, 20, 0), gHorz, 3);
    const QImage image = b->Render();
    const QRgb columns[] = {rgb(10, 20, 30), rgb(10, 20, 30), rgb(43, 20, 20), rgb(43, 20, 20),   rgb(77, 20, 10),
                            rgb(77, 20, 10), rgb(110, 20, 0), rgb(110, 20, 0), rgb(255, 255, 255)};
    // The same stripes as the vertical case, turned: columns 0 to 7 step through the colours and
    // column 8 stays white.
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(image.pixel(x, 10), columns[x]) << x;
}

TEST(GradButton, CenterRingsFromEdgeToMiddle)
{
    // n = min(75, 10 div 2, 8 div 2) = 4 rings of one pixel inside the client area shrunk by one.
    auto b = gradButton({11, 9}, QColor(0, 0, 0), QColor(200, 100, 40), gCenter, 75);
    const QImage image = b->Render();
    // Ring i lies i quarters of the way from black to the end colour; for example, ring(2) is
    // (100, 50, 20), half of (200, 100, 40).
    const auto ring = [](int i) { return rgb(50 * i, 25 * i, 10 * i); };
    const QRgb white = rgb(255, 255, 255);
    // Columns 1 to 9 are the shrunk client area. The innermost ring 3 spans three columns in this
    // 9-wide row but only one row in the 7-high column below.
    const QRgb middleRow[] = {white,   ring(0), ring(1), ring(2), ring(3), ring(3),
                              ring(3), ring(2), ring(1), ring(0), white};
    for (int x = 0; x < 11; ++x)
        EXPECT_EQ(image.pixel(x, 4), middleRow[x]) << x;
    const QRgb middleColumn[] = {white, ring(0), ring(1), ring(2), ring(3), ring(2), ring(1), ring(0), white};
    for (int y = 0; y < 9; ++y)
        EXPECT_EQ(image.pixel(5, y), middleColumn[y]) << y;
}

TEST(GradButton, PlainFillsAndUnpaintedKinds)
{
    auto same = gradButton({20, 9}, QColor(1, 2, 3), QColor(1, 2, 3), gVert, 3);
    // Equal colours skip the stripes and fill the whole button, even the last row and column that
    // a gradient leaves white.
    EXPECT_EQ(same->Render().pixel(19, 8), rgb(1, 2, 3));  // plain fill covers everything

    auto diagonal = gradButton({20, 9}, QColor(1, 2, 3), QColor(90, 90, 90), gDiagLeft, 3);
    // gDiagLeft paints no face, so the centre stays white.
    EXPECT_EQ(diagonal->Render().pixel(10, 4), rgb(255, 255, 255));

    // Degenerate settings paint a face instead of dividing by zero.
    auto noBands = gradButton({20, 9}, QColor(1, 2, 3), QColor(90, 90, 90), gVert, 0);
    EXPECT_EQ(noBands->Render().pixel(10, 4), rgb(1, 2, 3));
    auto tiny = gradButton({2, 2}, QColor(1, 2, 3), QColor(90, 90, 90), gCenter, 75);
    // A 2x2 button leaves no room for rings, so the start colour fills it instead.
    EXPECT_EQ(tiny->Render().pixel(0, 0), rgb(1, 2, 3));
}

TEST(GradButton, PressedFaceShiftsOnePixel)
{
    auto b = gradButton({20, 9}, QColor(10, 20, 30), QColor(110, 20, 0), gVert, 3);
    b->SetFlat(false);
    const QImage up = b->Render();
    sendMouse(b.get(), QEvent::MouseButtonPress, {10, 4});
    ASSERT_TRUE(b->Pressed());
    const QImage down = b->Render();
    // Only the inner area is compared, away from the bevel lines, which differ between the up and
    // down looks.
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 16; ++x)
            EXPECT_EQ(down.pixel(x + 1, y + 1), up.pixel(x, y)) << x << "," << y;
}

TEST(ColorButton, BevelAndFrame)
{
    // Distinct colours for face, shadow and highlight make each bevel line recognisable by its
    // colour.
    const QRgb face = rgb(200, 0, 0), shadow = rgb(0, 0, 200), light = rgb(0, 200, 0), black = rgb(0, 0, 0);
    TzColorBtn b;
    b.resize(20, 10);
    b.SetColor(QColor(face));
    b.SetShadowColor(QColor(shadow));
    b.SetHighLightColor(QColor(light));

    // Row 5 from the left edge and from the right edge (w = 19).
    const auto left = [&](int x) { return b.Render().pixel(x, 5); };
    // Both lambdas render again on every call, so the checks after SetDefault and after the press
    // see the new state.
    const auto top = [&](int y) { return b.Render().pixel(10, y); };
    // From the outside in: a shadow line, the highlight, then the face. On the far side a shadow
    // line sits inside a black one, and the vertical pass gives the same order.
    EXPECT_EQ((std::vector<QRgb>{left(0), left(1), left(2), left(17), left(18), left(19)}),
              (std::vector<QRgb>{shadow, light, face, face, shadow, black}));
    EXPECT_EQ((std::vector<QRgb>{top(0), top(1), top(2), top(7), top(8), top(9)}),
              (std::vector<QRgb>{shadow, light, face, face, shadow, black}));

    // dlFrame on a Default button: a black frame, the bevel one pixel further in.
    b.SetDefaultLook(dlFrame);
    b.SetDefault(true);
    // The black frame takes the outermost pixel on both sides, pushing each bevel line one pixel
    // inward.
    EXPECT_EQ((std::vector<QRgb>{left(0), left(1), left(2), left(3), left(16), left(17), left(18), left(19)}),
              (std::vector<QRgb>{black, shadow, light, face, face, shadow, black, black}));
    // Cleared again so that the pressed check below sees the plain bevel without the frame.
    b.SetDefault(false);

    // Pressed: the light and black lines change places.
    b.SetDefaultLook(dlNone);
    sendMouse(&b, QEvent::MouseButtonPress, {10, 5});
    EXPECT_EQ((std::vector<QRgb>{left(0), left(1), left(18), left(19)}),
              (std::vector<QRgb>{shadow, black, shadow, light}));
}

TEST(ColorButton, FlatBevelFollowsThePointerAndTracking)
{
    TzColorBtn b;
    b.resize(20, 10);
    b.SetColor(QColor(200, 0, 0));
    b.SetFlat(true);
    // Pixel (19, 5) is black only while the bevel is drawn, so it shows whether the flat button
    // has one.
    const auto hasBevel = [&] { return b.Render().pixel(19, 5) == qRgb(0, 0, 0); };
    EXPECT_FALSE(hasBevel());

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(b.mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(&b, &enter);
    EXPECT_TRUE(b.PointerOver());
    EXPECT_TRUE(hasBevel());

    // A press tracked outside keeps the bevel; the pointer leaving meanwhile changes nothing.
    sendMouse(&b, QEvent::MouseButtonPress, {5, 5});
    sendMouse(&b, QEvent::MouseMove, {50, 50});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    EXPECT_TRUE(b.Tracking());
    // Outside the button the press is still tracked but no longer shown as pressed.
    EXPECT_FALSE(b.Pressed());
    EXPECT_TRUE(hasBevel());

    sendMouse(&b, QEvent::MouseButtonRelease, {50, 50});
    QApplication::sendEvent(&b, &leave);
    // Once the release has ended tracking, leaving removes the bevel again.
    EXPECT_FALSE(hasBevel());
}

TEST(ColorButton, DisabledCaptionIsEmbossed)
{
    TzColorBtn b;
    b.resize(89, 33);
    b.SetColor(QColor(0, 0, 100));
    // A large bold caption makes sure glyph pixels fall inside the sampled area.
    QFont font = b.font();
    font.setPixelSize(20);
    font.setBold(true);
    b.setFont(font);
    b.SetCaption(QStringLiteral("MW"));
    const auto colours = [&] {
        QSet<QRgb> seen;
        const QImage image = b.Render();
        // Samples the inner area, away from the bevel lines, so only face and caption colours are
        // collected.
        for (int y = 5; y < 28; ++y)
            for (int x = 5; x < 84; ++x)
                seen.insert(image.pixel(x, y));
        return seen;
    };
    QSet<QRgb> enabled = colours();
    EXPECT_TRUE(enabled.contains(qRgb(0, 0, 0)));
    EXPECT_FALSE(enabled.contains(qRgb(128, 128, 128)));

    b.setEnabled(false);
    QSet<QRgb> disabled = colours();
    EXPECT_TRUE(disabled.contains(qRgb(128, 128, 128)));
    EXPECT_TRUE(disabled.contains(qRgb(255, 255, 255)));
    EXPECT_FALSE(disabled.contains(qRgb(0, 0, 0)));

    int clicks = 0;
    QObject::connect(&b, &TzColorBtn::clicked, [&] { ++clicks; });
    sendMouse(&b, QEvent::MouseButtonPress, {10, 10});
    sendMouse(&b, QEvent::MouseButtonRelease, {10, 10});
    // A disabled button neither shows the press nor emits clicked.
    EXPECT_FALSE(b.Pressed());
    EXPECT_EQ(clicks, 0);
}

TEST(ColorButton, FocusRectangleIsDottedInsetThree)
{
    Window w;
    auto* b = w.add(new TzColorBtn(w.window.get()));
    b->SetColor(QColor(0, 0, 100));
    b->SetDefaultLook(dlNone);
    // The dotted focus colour is the bitwise inverse of the face: 255 - 0, 255 - 0 and 255 - 100.
    const QRgb face = qRgb(0, 0, 100), inverted = qRgb(255, 255, 155);
    EXPECT_EQ(b->Render().pixel(3, 3), face);
    b->setFocus();
    ASSERT_TRUE(b->hasFocus());
    const QImage image = b->Render();
    // Dots alternate along the rectangle three pixels in: (3, 3) and (5, 3) are inverted, (4, 3)
    // keeps the face, and (2, 2) outside the rectangle is untouched.
    EXPECT_EQ(image.pixel(3, 3), inverted);
    EXPECT_EQ(image.pixel(4, 3), face);
    EXPECT_EQ(image.pixel(5, 3), inverted);
    EXPECT_EQ(image.pixel(3, 5), inverted);
    EXPECT_EQ(image.pixel(2, 2), face);
    b->SetShowFocus(false);
    EXPECT_EQ(b->Render().pixel(3, 3), face);
}

TEST(ColorButton, MouseClicksOnlyWhenReleasedInside)
{
    TzColorBtn b;
    int clicks = 0;
    QObject::connect(&b, &TzColorBtn::clicked, [&] { ++clicks; });

    sendMouse(&b, QEvent::MouseButtonPress, {10, 10});
    // A press inside both shows the button as pressed and starts tracking the mouse until the
    // release.
    EXPECT_TRUE(b.Pressed() && b.Tracking());
    sendMouse(&b, QEvent::MouseButtonRelease, {10, 10});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b.Pressed() || b.Tracking());

    sendMouse(&b, QEvent::MouseButtonPress, {10, 10});
    // Moving outside clears Pressed but keeps tracking; coming back to (20, 10) inside shows the
    // button pressed again.
    sendMouse(&b, QEvent::MouseMove, {200, 10});
    EXPECT_FALSE(b.Pressed());
    sendMouse(&b, QEvent::MouseMove, {20, 10});
    EXPECT_TRUE(b.Pressed());
    sendMouse(&b, QEvent::MouseMove, {20, -3});
    // Released above the top edge, so there is no click, yet tracking ends anyway.
    sendMouse(&b, QEvent::MouseButtonRelease, {20, -3});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b.Tracking());
}

TEST(ColorButton, KeyboardOnTheFocusedButton)
{
    Window w;
    auto* b = w.add(new TzColorBtn(w.window.get()));
    auto* edit = w.add(new QLineEdit(w.window.get()));
    edit->move(0, 50);
    int clicks = 0;
    QObject::connect(b, &TzColorBtn::clicked, [&] { ++clicks; });
    b->setFocus();
    ASSERT_TRUE(b->hasFocus());

    sendKey(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_TRUE(b->Pressed());
    // An auto-repeat release belongs to the key still held down and must not click.
    sendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);  // key repeat
    EXPECT_EQ(clicks, 0);
    sendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b->Pressed());

    clickKey(Qt::Key_Return);
    // Return and keypad Enter each click the focused button on their own, bringing the count to 3.
    clickKey(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, 3);

    // Losing the focus between Space down and up cancels the click.
    sendKey(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    edit->setFocus();
    EXPECT_FALSE(b->Pressed());
    b->setFocus();
    sendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(clicks, 3);

    // A mouse press under way: Space up does not click.
    sendKey(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The mouse press under way takes over, so the later Space release does not count as a click.
    sendMouse(b, QEvent::MouseButtonPress, {10, 10});
    sendKey(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(clicks, 3);
}

TEST(ColorButton, DialogKeysAndAccelerator)
{
    Window w;
    auto* ok = w.add(new TzColorBtn(w.window.get()));
    ok->SetCaption(QStringLiteral("&Go"));
    ok->SetDefault(true);
    auto* cancel = w.add(new TzColorBtn(w.window.get()));
    cancel->SetCaption(QStringLiteral("Stop"));
    cancel->SetCancel(true);
    cancel->move(100, 0);
    auto* edit = w.add(new QLineEdit(w.window.get()));
    edit->move(0, 50);
    int okClicks = 0, cancelClicks = 0;
    QObject::connect(ok, &TzColorBtn::clicked, [&] { ++okClicks; });
    QObject::connect(cancel, &TzColorBtn::clicked, [&] { ++cancelClicks; });

    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    // With focus on a non-button widget, the Default button takes the default role and answers
    // Return.
    EXPECT_TRUE(ok->ActsAsDefault());
    clickKey(Qt::Key_Return);
    EXPECT_EQ(okClicks, 1);
    clickKey(Qt::Key_Return, Qt::ShiftModifier);  // dialog keys only without modifiers
    EXPECT_EQ(okClicks, 1);
    clickKey(Qt::Key_Escape);
    EXPECT_EQ(cancelClicks, 1);

    // Typing into the edit box is not an accelerator; Alt with the character is.
    clickKey(Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(edit->text(), QStringLiteral("g"));
    // The shortcut-override path returns true when the accelerator is taken: ok clicks and the
    // edit receives no character.
    EXPECT_TRUE(qt_sendShortcutOverrideEvent(edit, 0, Qt::Key_G, Qt::AltModifier, QStringLiteral("g"), false, 1));
    EXPECT_EQ(okClicks, 2);
    EXPECT_EQ(edit->text(), QStringLiteral("g"));

    // With the focus on another colour button, that one answers Enter.
    cancel->setFocus();
    // Focus on another colour button takes the default role away from ok.
    EXPECT_FALSE(ok->ActsAsDefault());
    clickKey(Qt::Key_Return);
    EXPECT_EQ(okClicks, 2);
    // Return clicked the focused cancel button rather than the Default one.
    EXPECT_EQ(cancelClicks, 2);
    // ... and a plain accelerator character clicks, since a button takes no characters.
    clickKey(Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    EXPECT_EQ(okClicks, 3);
}

TEST(ColorButton, ClickGivesTheDialogItsModalResult)
{
    QDialog dialog;
    auto* b = new TzColorBtn(&dialog);
    b->SetModalResult(7);
    int clicks = 0;
    QObject::connect(b, &TzColorBtn::clicked, [&] { ++clicks; });
    // Queued with zero delay so that Click runs inside exec's event loop; the modal result 7 ends
    // the dialog and becomes exec's return value.
    QTimer::singleShot(0, b, &TzColorBtn::Click);
    EXPECT_EQ(dialog.exec(), 7);
    EXPECT_EQ(clicks, 1);
}

TEST(ColorButton, DefaultsAndOnPaint)
{
    TzGradBtn b;
    EXPECT_EQ(b.size(), QSize(89, 33));
    EXPECT_EQ(b.Bands(), 75);
    EXPECT_EQ(b.FillType(), gVert);
    EXPECT_EQ(b.DefaultLook(), dlBold);
    EXPECT_EQ(b.HorzAlign(), zbha_Center);
    EXPECT_EQ(b.Alignment(), taCenter);
    EXPECT_TRUE(b.ShowFocus());
    EXPECT_EQ(b.focusPolicy(), Qt::StrongFocus);
    int paints = 0;
    QObject::connect(&b, &TzColorBtn::OnPaint, [&](QObject* sender) {
        EXPECT_EQ(sender, &b);
        ++paints;
    });
    // grab() paints the widget once off-screen, so exactly one OnPaint, with the button as sender,
    // is expected.
    b.grab();
    EXPECT_EQ(paints, 1);
}

}  // namespace
