#pragma once

#include "widgets/Alignment.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>

// Horizontal placement of a caption.
using TzAlignment = TAlignment;
// Vertical placement of a caption (the name is historical).
enum TzHorzAlign { zbha_Center, zbha_Top, zbha_Bottom };
// How the focused or default state is marked: bold caption, black frame, or not at all.
enum TzDefaultLook { dlBold, dlFrame, dlNone };
// Gradient fills. The four diagonal kinds are named but not painted.
enum TzFillType { gHorz, gVert, gCenter, gTopLeftBottomRight, gTopRightBottomLeft, gDiagLeft, gDiagRight };

// An owner-drawn push button with its own colours, a flat mode, a choice of how the default or
// focused state is shown, and caption placement. It paints into an off-screen image of its
// size and copies that to the screen.
//
// Keys: Space presses and clicks, Enter clicks the focused button. While the window's focus
// is on a control that leaves Enter or Esc unhandled, Enter clicks the Default button and Esc
// the Cancel button; the caption's accelerator character (with Alt, or alone when the focused
// control does not take characters) clicks the button. A click hands ModalResult (when not 0)
// to the dialog it sits in.
class TzColorBtn : public QWidget {
    Q_OBJECT
public:
    explicit TzColorBtn(QWidget* parent = nullptr);
    ~TzColorBtn() override;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor Color() const { return color_; }
    virtual void SetColor(const QColor& color);

    bool ShowFocus() const { return showFocus_; }
    void SetShowFocus(bool value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    bool AutoFocus() const { return autoFocus_; }
    void SetAutoFocus(bool value) { autoFocus_ = value; }
    TzAlignment Alignment() const { return alignment_; }
    void SetAlignment(TzAlignment value);
    QColor HighLightColor() const { return highLightColor_; }
    void SetHighLightColor(const QColor& value);
    QColor ShadowColor() const { return shadowColor_; }
    void SetShadowColor(const QColor& value);
    bool Default() const { return default_; }
    void SetDefault(bool value);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }
    bool MultipleLines() const { return multipleLines_; }
    void SetMultipleLines(bool value);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);
    TzHorzAlign HorzAlign() const { return horzAlign_; }
    void SetHorzAlign(TzHorzAlign value);
    TzDefaultLook DefaultLook() const { return defaultLook_; }
    void SetDefaultLook(TzDefaultLook value);

    bool Pressed() const { return pressed_; }
    bool Tracking() const { return tracking_; }
    bool PointerOver() const { return pointerOver_; }
    // Whether Enter clicks this button: it has the focus, or it is Default and the focus is
    // on a control of another kind.
    bool ActsAsDefault() const;

    // Clears the pressed state, repaints, hands ModalResult to the dialog and fires clicked.
    void Click();
    // Switches between the default and the plain push-button look when it differs.
    virtual void SetButtonStyle(bool isDefault);

    // The button as it paints itself now.
    QImage Render();

signals:
    void clicked();
    void doubleClicked();
    void mouseEntered();
    void mouseLeft();
    void OnPaint(QObject* sender);

protected:
    // Paints the whole button into canvas (an image of the button's size).
    virtual void Paint(QPainter& canvas);
    // Step one of painting: the face. w and h are width - 1 and height - 1.
    virtual void PaintFace(QPainter& canvas, int w, int h);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    bool focusedOrDefault() const;
    QChar accelerator() const;

    QString caption_;
    QColor color_;
    bool showFocus_ = true;
    bool flat_ = false;
    bool pointerOver_ = false;
    bool autoFocus_ = false;
    TzAlignment alignment_ = taCenter;
    QColor highLightColor_;
    QColor shadowColor_;
    bool default_ = false;
    bool defaultStyle_ = false;
    bool cancel_ = false;
    int modalResult_ = 0;
    bool multipleLines_ = false;
    bool wordWrap_ = false;
    TzHorzAlign horzAlign_ = zbha_Center;
    TzDefaultLook defaultLook_ = dlBold;
    bool pressed_ = false;
    bool tracking_ = false;
    QPointer<QWidget> watchedWindow_;
    int shortcutId_ = 0;
};

// A colour button whose face is a gradient from Color to EndColor in Bands + 1 steps.
class TzGradBtn : public TzColorBtn {
    Q_OBJECT
public:
    explicit TzGradBtn(QWidget* parent = nullptr);

    void SetColor(const QColor& color) override;
    TzFillType FillType() const { return fillType_; }
    void SetFillType(TzFillType value);
    QColor EndColor() const { return endColor_; }
    void SetEndColor(const QColor& value);
    int Bands() const { return bands_; }
    void SetBands(int value);

protected:
    // Recomputes the start channels and spans from Color and EndColor.
    virtual void UpdateGradient();
    void PaintFace(QPainter& canvas, int w, int h) override;

private:
    QColor stepColor(int step, int steps) const;

    TzFillType fillType_ = gVert;
    QColor endColor_;
    int bands_ = 75;
    std::array<int, 3> start_{};
    std::array<int, 3> span_{};
};
