#pragma once

#include "platform/Exception.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;
class QWindow;

// A component placed somewhere it cannot work (no form among its owners).
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// Makes a window without a title bar movable by its background: while the form has no title
// bar, a left press on a free spot of its own client area moves the window with the pointer
// until the button is released. Free spots are the form's background and windowless
// decorations placed directly on it (labels, pictures, line shapes, and widgets with the
// dynamic property "windowless" set); presses on any other child (panels, edits, buttons and
// everything inside them) go to that child as usual.
//
// The move is the window manager's where it offers one; without a window manager the
// component moves the window itself from the mouse-move events.
//
// Create it with an owner that is the form or one of its children, and call Loaded() once the
// form is set up.
class TzTitleBar : public QObject {
    Q_OBJECT
public:
    // Raises EComponentError("NoForm") when no owner is a form.
    explicit TzTitleBar(QObject* owner);
    ~TzTitleBar() override;

    bool AllowMoveWhitoutTitle() const { return allowMoveWhitoutTitle_; }
    void SetAllowMoveWhitoutTitle(bool value) { allowMoveWhitoutTitle_ = value; }
    bool TitleBarOnFormShow() const { return titleBarOnFormShow_; }
    void SetTitleBarOnFormShow(bool value) { titleBarOnFormShow_ = value; }

    // The first owner upward that is a form (a top-level widget); raises EComponentError
    // ("NoForm") when there is none.
    QWidget* OwnerForm() const;
    // Whether the form's window is decorated with a title bar.
    bool HasTitleBar() const;
    // Adds or removes the title bar. A form without a border stays as it is and OnChange is
    // not fired. Single, sizeable and dialog borders keep a border without the title bar;
    // tool windows keep their decoration. The client area keeps its size (the window manager
    // adds or removes the caption height around it), and the window its place and visibility.
    void SetTitleBar(bool show);
    // Applies TitleBarOnFormShow and starts watching the form's presses.
    virtual void Loaded();

    // The hit-test decision: whether a press at this point of the form's client area moves
    // the window now.
    bool IsDragSpot(const QPoint& clientPos) const;
    // True while the component itself moves the window (no window manager move).
    bool Moving() const { return moving_; }

signals:
    void OnChange(QObject* sender);

protected:
    // Fires OnChange.
    virtual void Change();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindowHandle();

    bool titleBarOnFormShow_ = true;
    bool titleBarPresent_ = false;
    bool hooked_ = false;
    bool allowMoveWhitoutTitle_ = true;
    QPointer<QWidget> form_;
    QPointer<QWindow> window_;

    bool moving_ = false;
    QPoint pressGlobal_;
    QPoint startPos_;
};
