#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

// The pieces the main window is built of: pictures and lines drawn straight onto the window,
// and borderless panels that hold pictures and act as buttons.

// A picture of the artwork at its own size. It takes no mouse input of its own: a press on it
// is a press on whatever lies beneath (on the window it drags the window; in a panel it
// presses the panel).
class TSkinImage : public QWidget {
    Q_OBJECT
public:
    TSkinImage(const QString& picture, QWidget* parent);

    QString Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString picture_;
};

// A line shape: a rectangle filled with one colour, drawn on the window.
class TSkinLine : public QWidget {
    Q_OBJECT
public:
    TSkinLine(const QColor& colour, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// A borderless panel holding pictures that together make one button: it takes the mouse
// and keyboard input of its pictures (press, release, click, pointer entering and leaving;
// Space and Enter when it has the focus) and tells it through the button signals and
// Entered/Left. It paints nothing itself but a focus ring when it was reached with the
// keyboard. Its accessible name says what it does.
//
// A pressed look is shown by hiding the panel's own pictures (ShowFace(false)) so that a
// picture placed under the panel shows through: hiding the panel itself would take the
// mouse away from it in the middle of a click.
class TSkinPanel : public QAbstractButton {
    Q_OBJECT
public:
    TSkinPanel(const QString& accessibleName, QWidget* parent);

    // Shows or hides every picture in the panel.
    void ShowFace(bool show);
    bool FaceShown() const { return faceShown_; }

signals:
    void Entered();
    void Left();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class FocusRing;
    FocusRing* ring_ = nullptr;
    bool faceShown_ = true;
};
