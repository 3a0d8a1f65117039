/*
 * Owner-drawn push buttons. For each paint, TzColorBtn draws a colour face, a bevel, an optional
 * black default frame, the caption and a dotted focus mark into an off-screen image, then copies
 * that image onto the widget. Mouse, Space, Enter, Escape and accelerator keys lead to Click,
 * which sets a dialog's result and emits clicked. TzGradBtn replaces only the face with stripes or
 * rings stepped from Color to EndColor. Each button filters key presses at its top-level window to
 * answer keys no control took. pressed_, tracking_ and pointerOver_ carry the press and hover
 * state from the event handlers to Paint.
 */
#include "zAnimate.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

#include <algorithm>
#include <cstdlib>

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    // The product is taken in 64 bits, so int inputs cannot overflow it.
    const long long n = static_cast<long long>(a) * b;
    // Rounds half away from zero: mulDiv(10,1,4) gives (20+4)/8 = 3 for 2.5, and mulDiv(-10,1,4)
    // gives -3. Every caller passes a positive c.
    const long long q = (2 * std::llabs(n) + std::llabs(c)) / (2 * std::llabs(c));
    return static_cast<int>(((n < 0) != (c < 0)) ? -q : q);
}

// One-pixel lines along two sides of the client area, inset by i from its edges; w and h
// are the last column and row.
void leftTop(QPainter& p, int i, int w, int h, const QColor& c)
{
    // A QRect built from two points includes both corners, so each fill is a one-pixel line: the
    // left column from row i to h-i, then the top row.
    p.fillRect(QRect(QPoint(i, i), QPoint(i, h - i)), c);
    p.fillRect(QRect(QPoint(i, i), QPoint(w - i, i)), c);
}

void rightBottom(QPainter& p, int i, int w, int h, const QColor& c)
{
    p.fillRect(QRect(QPoint(w - i, i), QPoint(w - i, h - i)), c);
    p.fillRect(QRect(QPoint(i, h - i), QPoint(w - i, h - i)), c);
}

// A dotted focus rectangle: every other pixel of the outline inverted.
void focusRect(QPainter& p, const QRect& r)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    p.save();
    // XOR with white inverts what lies beneath, so the dots show on any face colour.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const auto dot = [&](int x, int y) {
        // The parity of x+y puts the dots on alternate pixels along each side.
        if ((x + y) % 2 == 0)
            p.fillRect(QRect(x, y, 1, 1), Qt::white);
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        dot(x, r.top());
        // A one-row rectangle is drawn once only; a second XOR pass would erase the dots.
        if (r.bottom() != r.top())
            dot(x, r.bottom());
    }
    // The top and bottom rows were done above, so this loop covers only the rows between them.
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        dot(r.left(), y);
        if (r.right() != r.left())
            dot(r.right(), y);
    }
    p.restore();
}

bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// --- TzColorBtn ---

TzColorBtn::TzColorBtn(QWidget* parent) : QWidget(parent)
{
    // Face, highlight and shadow start from the application palette's Base, Light and Dark.
    const QPalette palette = QApplication::palette();
    color_ = palette.color(QPalette::Base);
    highLightColor_ = palette.color(QPalette::Light);
    shadowColor_ = palette.color(QPalette::Dark);
    resize(89, 33);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_Hover);
    // Without a parent, window() is the button itself and nothing is watched; ParentChange and
    // Show try again.
    watchWindow();
}

TzColorBtn::~TzColorBtn()
{
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
}

void TzColorBtn::SetCaption(const QString& caption)
{
    caption_ = caption;
    // Alt with the accelerator character is a window shortcut, so that it reaches the button
    // before a focused edit box can take the character.
    if (shortcutId_ != 0)
        releaseShortcut(shortcutId_);
    shortcutId_ = 0;
    // An empty sequence means the caption has no accelerator, so no shortcut is grabbed.
    const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
    if (!mnemonic.isEmpty())
        shortcutId_ = grabShortcut(mnemonic);
    update();
}

void TzColorBtn::SetColor(const QColor& color)
{
    color_ = color;
    update();
}

void TzColorBtn::SetShowFocus(bool value)
{
    showFocus_ = value;
    update();
}
void TzColorBtn::SetFlat(bool value)
{
    flat_ = value;
    update();
}
void TzColorBtn::SetAlignment(TzAlignment value)
{
    alignment_ = value;
    update();
}
void TzColorBtn::SetHighLightColor(const QColor& value)
{
    highLightColor_ = value;
    update();
}
void TzColorBtn::SetShadowColor(const QColor& value)
{
    shadowColor_ = value;
    update();
}
void TzColorBtn::SetMultipleLines(bool value)
{
    multipleLines_ = value;
    update();
}
void TzColorBtn::SetWordWrap(bool value)
{
    wordWrap_ = value;
    update();
}
void TzColorBtn::SetHorzAlign(TzHorzAlign value)
{
    horzAlign_ = value;
    update();
}
void TzColorBtn::SetDefaultLook(TzDefaultLook value)
{
    defaultLook_ = value;
    update();
}

void TzColorBtn::SetDefault(bool value)
{
    default_ = value;
    SetButtonStyle(ActsAsDefault());
    update();
}

void TzColorBtn::SetButtonStyle(bool isDefault)
{
    // Repaints only when the style actually changes.
    if (defaultStyle_ == isDefault)
        return;
    defaultStyle_ = isDefault;
    update();
}

bool TzColorBtn::ActsAsDefault() const
{
    // A focused button always acts as default. Otherwise only a Default button does, and only
    // while focus is not on another TzColorBtn.
    if (hasFocus())
        return true;
    const QWidget* focus = window()->focusWidget();
    return default_ && !qobject_cast<const TzColorBtn*>(focus);
}

bool TzColorBtn::focusedOrDefault() const
{
    // Unlike ActsAsDefault, this ignores where focus is: the frame or bold look shows on the
    // Default button even while another button has focus.
    return hasFocus() || default_;
}

QChar TzColorBtn::accelerator() const
{
    // "&&" is a literal ampersand and is skipped; the first single & gives the next character in
    // upper case. "Save && E&xit" yields 'X'. A trailing & yields none.
    for (qsizetype i = 0; i + 1 < caption_.size(); ++i) {
        if (caption_[i] != QLatin1Char('&'))
            continue;
        if (caption_[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption_[i + 1].toUpper();
    }
    return QChar();
}

void TzColorBtn::Click()
{
    // Press state is cleared and repainted at once, so the button is drawn raised before the
    // dialog closes or handlers run.
    pressed_ = false;
    tracking_ = false;
    pointerOver_ = false;
    repaint();
    // A modalResult_ of 0 leaves the dialog alone. A modal dialog is closed with done(); a
    // non-modal one only records the result.
    if (auto* dialog = qobject_cast<QDialog*>(window()); dialog && modalResult_ != 0) {
        if (dialog->isModal())
            dialog->done(modalResult_);
        else
            dialog->setResult(modalResult_);
    }
    emit clicked();
}

QImage TzColorBtn::Render()
{
    // A fresh off-screen image is white; faces that paint nothing leave it so.
    QImage bitmap(size(), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    QPainter canvas(&bitmap);
    Paint(canvas);
    return bitmap;
}

void TzColorBtn::PaintFace(QPainter& canvas, int, int)
{
    canvas.fillRect(rect(), color_);
}

void TzColorBtn::Paint(QPainter& canvas)
{
    // w and h are the last column and row, not the size.
    const int w = width() - 1;
    const int h = height() - 1;
    // The default frame takes the outer pixel, so f moves the bevel one pixel inward.
    const bool framed = defaultLook_ == dlFrame && focusedOrDefault();
    const int f = framed ? 1 : 0;

    PaintFace(canvas, w, h);

    // A flat button shows its bevel only while hovered and enabled, pressed or tracking a press.
    if (!flat_ || (pointerOver_ && isEnabled()) || pressed_ || tracking_) {
        // Raised: the shadow colour outside and the highlight inside on the left and top, black
        // outside and the shadow colour inside on the right and bottom. Pressed swaps the two
        // outer-and-inner colours to black inside on the left and top and the highlight outside on
        // the right and bottom.
        leftTop(canvas, f, w, h, shadowColor_);
        rightBottom(canvas, f + 1, w, h, shadowColor_);
        leftTop(canvas, f + 1, w, h, pressed_ ? QColor(Qt::black) : highLightColor_);
        rightBottom(canvas, f, w, h, pressed_ ? highLightColor_ : QColor(Qt::black));
    }

    if (framed) {
        canvas.fillRect(QRect(QPoint(0, 0), QPoint(w, 0)), Qt::black);
        canvas.fillRect(QRect(QPoint(0, h), QPoint(w, h)), Qt::black);
        canvas.fillRect(QRect(QPoint(0, 0), QPoint(0, h)), Qt::black);
        canvas.fillRect(QRect(QPoint(w, 0), QPoint(w, h)), Qt::black);
    }

    // 5-pixel margin around the caption; a press shifts it one pixel down and right.
    QRect textRect(QPoint(5, 5), QPoint(w - 5, h - 5));
    if (pressed_ && isEnabled())
        textRect.translate(1, 1);
    QFont captionFont = font();
    if (defaultLook_ == dlBold && focusedOrDefault())
        captionFont.setBold(true);
    canvas.setFont(captionFont);
    int flags = Qt::TextShowMnemonic;
    // horzAlign_ picks the vertical placement: zbha_Top, zbha_Bottom, or centred for any other
    // value.
    flags |= horzAlign_ == zbha_Top ? Qt::AlignTop : horzAlign_ == zbha_Bottom ? Qt::AlignBottom : Qt::AlignVCenter;
    flags |= alignment_ == taLeftJustify    ? Qt::AlignLeft
             : alignment_ == taRightJustify ? Qt::AlignRight
                                            : Qt::AlignHCenter;
    if (!multipleLines_)
        flags |= Qt::TextSingleLine;
    if (wordWrap_)
        flags |= Qt::TextWordWrap;
    // A disabled caption is embossed: a white copy one pixel down and right, with grey text over
    // it.
    if (isEnabled()) {
        canvas.setPen(palette().color(QPalette::WindowText));
        canvas.drawText(textRect, flags, caption_);
    } else {
        canvas.setPen(Qt::white);
        canvas.drawText(textRect.translated(1, 1), flags, caption_);
        canvas.setPen(QColor(128, 128, 128));
        canvas.drawText(textRect, flags, caption_);
    }

    if (hasFocus() && isEnabled() && showFocus_) {
        // The focus dots sit 3 pixels inside the edge, one more when the default frame is drawn.
        const int inset = f + 3;
        focusRect(canvas, QRect(QPoint(inset, inset), QPoint(width() - inset - 1, height() - inset - 1)));
    }
}

void TzColorBtn::paintEvent(QPaintEvent*)
{
    // The image covers every pixel, which is why the widget is marked as painting opaquely.
    // OnPaint fires after the copy.
    const QImage bitmap = Render();
    QPainter(this).drawImage(0, 0, bitmap);
    emit OnPaint(this);
}

void TzColorBtn::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Takes focus only when the focus policy includes clicks.
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    // tracking_ lasts until the release; meanwhile mouseMoveEvent keeps pressed_ equal to whether
    // the pointer is inside.
    pressed_ = true;
    tracking_ = true;
    update();
}

void TzColorBtn::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click presses the button as the first one did.
    mousePressEvent(event);
    // The signal is in addition to the press, so a double click also clicks once the button is
    // released.
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}

void TzColorBtn::mouseMoveEvent(QMouseEvent* event)
{
    if (!tracking_)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != pressed_) {
        pressed_ = inside;
        update();
    }
}

void TzColorBtn::mouseReleaseEvent(QMouseEvent* event)
{
    // A right release never clicks. When a context menu will be offered, the hover look is
    // dropped.
    if (event->button() == Qt::RightButton) {
        const Qt::ContextMenuPolicy policy = contextMenuPolicy();
        if (policy == Qt::CustomContextMenu || (policy == Qt::ActionsContextMenu && !actions().isEmpty())) {
            pointerOver_ = false;
            update();
        }
        return;
    }
    // A release with no tracked left press, such as one from a press that started elsewhere, is
    // ignored.
    if (event->button() != Qt::LeftButton || !tracking_)
        return;
    tracking_ = false;
    const bool inside = rect().contains(event->position().toPoint());
    pressed_ = false;
    update();
    // Dragging out before releasing cancels the click.
    if (inside)
        Click();
}

void TzColorBtn::enterEvent(QEnterEvent*)
{
    if (autoFocus_ && isEnabled() && !hasFocus())
        setFocus(Qt::MouseFocusReason);
    // Hover matters only for a flat button's bevel and is not changed during a press.
    if (flat_ && !tracking_) {
        pointerOver_ = true;
        update();
    }
    emit mouseEntered();
}

void TzColorBtn::leaveEvent(QEvent*)
{
    if (flat_ && !tracking_) {
        pointerOver_ = false;
        update();
    }
    emit mouseLeft();
}

void TzColorBtn::keyPressEvent(QKeyEvent* event)
{
    // Space only shows the pressed look; the click comes on release.
    if (event->key() == Qt::Key_Space) {
        setFocus(Qt::OtherFocusReason);
        pressed_ = true;
        update();
        return;
    }
    // Enter clicks the focused button at once, without the pressed look.
    if (isEnterKey(event->key())) {
        Click();
        return;
    }
    // Other keys go on to the parent.
    event->ignore();
}

void TzColorBtn::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat releases are skipped. A Space release does not click while a mouse press is
    // being tracked.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        if (pressed_ && !tracking_)
            Click();
        return;
    }
    event->ignore();
}

void TzColorBtn::focusInEvent(QFocusEvent* event)
{
    // A focused button shows the default style; on focus out it falls back to being Default.
    SetButtonStyle(true);
    QWidget::focusInEvent(event);
    update();
}

void TzColorBtn::focusOutEvent(QFocusEvent* event)
{
    // Losing focus cancels any press in progress.
    pressed_ = false;
    tracking_ = false;
    SetButtonStyle(default_);
    QWidget::focusOutEvent(event);
    update();
}

bool TzColorBtn::event(QEvent* event)
{
    // Rehooks the window after reparenting or showing, since window() may have changed.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        watchWindow();
    // Only this button's own shortcut; a disabled button still consumes it without clicking.
    if (event->type() == QEvent::Shortcut && shortcutId_ != 0
        && static_cast<QShortcutEvent*>(event)->shortcutId() == shortcutId_) {
        if (isEnabled())
            Click();
        return true;
    }
    return QWidget::event(event);
}

void TzColorBtn::watchWindow()
{
    QWidget* w = window();
    if (w == watchedWindow_ || w == this)
        return;
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    w->installEventFilter(this);
}

bool TzColorBtn::eventFilter(QObject* watched, QEvent* event)
{
    // Keys that no control of the window took reach the window itself: these are the
    // dialog keys and characters that the buttons answer.
    if (watched != watchedWindow_ || event->type() != QEvent::KeyPress || !isVisible() || !isEnabled())
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad modifier is dropped, so keypad Enter counts as Enter with no modifier.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    bool click = false;
    if (mods == Qt::NoModifier && isEnterKey(key->key()))
        click = default_ && ActsAsDefault();
    else if (mods == Qt::NoModifier && key->key() == Qt::Key_Escape)
        click = cancel_;
    else if ((mods == Qt::NoModifier || mods == Qt::AltModifier) && !key->text().isEmpty()) {
        const QChar accel = accelerator();
        click = !accel.isNull() && key->text().at(0).toUpper() == accel;
    }
    // Unmatched keys continue to the window as usual.
    if (!click)
        return QWidget::eventFilter(watched, event);
    Click();
    return true;
}

// --- TzGradBtn ---

TzGradBtn::TzGradBtn(QWidget* parent) : TzColorBtn(parent)
{
    endColor_ = QApplication::palette().color(QPalette::Button);
    UpdateGradient();
}

void TzGradBtn::SetColor(const QColor& color)
{
    TzColorBtn::SetColor(color);
    // Recomputes the cached start colour, since the face reads it through start_.
    UpdateGradient();
}

void TzGradBtn::SetFillType(TzFillType value)
{
    fillType_ = value;
    UpdateGradient();
    update();
}

void TzGradBtn::SetEndColor(const QColor& value)
{
    endColor_ = value;
    UpdateGradient();
    update();
}

void TzGradBtn::SetBands(int value)
{
    // Bands does not change start_ or span_, so only a repaint is needed.
    bands_ = value;
    update();
}

void TzGradBtn::UpdateGradient()
{
    const QColor c = Color();
    // Start and span are whole channel values; a span is negative where the end colour is darker.
    start_ = {c.red(), c.green(), c.blue()};
    span_ = {endColor_.red() - start_[0], endColor_.green() - start_[1], endColor_.blue() - start_[2]};
}

QColor TzGradBtn::stepColor(int step, int steps) const
{
    // With no steps at all (Bands 0) the one stripe is the start colour.
    if (steps <= 0)
        return QColor(start_[0], start_[1], start_[2]);
    // Example: red from 0 to 255 in 4 steps gives mulDiv(255,1,4) = 64 at step 1 and 255 at step
    // 4.
    return QColor(start_[0] + mulDiv(span_[0], step, steps), start_[1] + mulDiv(span_[1], step, steps),
                  start_[2] + mulDiv(span_[2], step, steps));
}

void TzGradBtn::PaintFace(QPainter& canvas, int w, int h)
{
    // Equal colours give a plain fill, with no stripes and no pressed offset.
    if (Color().rgb() == endColor_.rgb()) {
        canvas.fillRect(rect(), Color());
        return;
    }
    canvas.save();
    // A pressed button's whole face shifts one pixel down and right.
    if (Pressed())
        canvas.translate(1, 1);
    // Negative band counts act as 0, which gives a single stripe.
    const int bands = std::max(bands_, 0);
    switch (fillType_) {
    case gVert:
        // Bands+1 stripes whose edges come from mulDiv, so they meet without gaps: h=32 and bands
        // 3 give edges 0, 8, 16, 24, 32.
        for (int i = 0; i <= bands; ++i) {
            const int top = mulDiv(h, i, bands + 1);
            const int bottom = mulDiv(h, i + 1, bands + 1);
            canvas.fillRect(QRect(0, top, w, bottom - top), stepColor(i, bands));
        }
        break;
    case gHorz:
        for (int i = 0; i <= bands; ++i) {
            const int left = mulDiv(w, i, bands + 1);
            const int right = mulDiv(w, i + 1, bands + 1);
            canvas.fillRect(QRect(left, 0, right - left, h), stepColor(i, bands));
        }
        break;
    case gCenter: {
        // Limits the rings so that each is at least one pixel thick on both axes.
        const int n = std::min({bands, w / 2, h / 2});
        if (n <= 0) {
            // No ring fits: the face is the start colour.
            canvas.fillRect(rect(), Color());
            break;
        }
        // Example: w=88, h=32 and bands 16 give n=16, dx=44/16=2 and dy=16/16=1.
        const int dx = std::max(1, (w / 2) / n);
        const int dy = std::max(1, (h / 2) / n);
        QRect r = rect().adjusted(1, 1, -1, -1);
        // Each pass paints one ring (top and bottom strips, then side strips between them) and
        // shrinks r. Pass n fills what is left, and an empty r ends the loop early.
        for (int i = 0; i <= n && !r.isEmpty(); ++i) {
            const QColor c = stepColor(i, n);
            if (i == n) {
                canvas.fillRect(r, c);
                break;
            }
            canvas.fillRect(QRect(r.left(), r.top(), r.width(), dy), c);
            canvas.fillRect(QRect(r.left(), r.bottom() - dy + 1, r.width(), dy), c);
            // Side strips are drawn only when there is height left between the top and bottom
            // strips.
            if (r.height() > 2 * dy) {
                canvas.fillRect(QRect(r.left(), r.top() + dy, dx, r.height() - 2 * dy), c);
                canvas.fillRect(QRect(r.right() - dx + 1, r.top() + dy, dx, r.height() - 2 * dy), c);
            }
            r.adjust(dx, dy, -dx, -dy);
        }
        break;
    }
    case gTopLeftBottomRight:
    case gTopRightBottomLeft:
    case gDiagLeft:
    case gDiagRight: break;
    }
    // Undoes the pressed offset before Paint draws the bevel and caption.
    canvas.restore();
}
