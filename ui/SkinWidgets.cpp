#include "SkinWidgets.h"

#include "ui/Artwork.h"

#include <QKeyEvent>
#include <QPainter>

TSkinImage::TSkinImage(const QString& picture, QWidget* parent) : QWidget(parent), picture_(picture)
{
    setObjectName(picture);
    // Drawn without input of its own: its presses go to the window (which they drag) or to
    // the panel that holds it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setProperty("windowless", true);
    resize(Artwork::PictureSize(picture));
}

void TSkinImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, Artwork::Picture(picture_, devicePixelRatioF()));
}

TSkinLine::TSkinLine(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour)
{
    setProperty("windowless", true);
}

void TSkinLine::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), colour_);
}

// Drawn above the panel's pictures while the panel has the keyboard's focus.
class TSkinPanel::FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* panel) : QWidget(panel)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(240, 138, 36), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 2.5, 2.5);
    }
};

TSkinPanel::TSkinPanel(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    ring_ = new FocusRing(this);
}

void TSkinPanel::ShowFace(bool show)
{
    faceShown_ = show;
    for (QObject* child : children()) {
        if (auto* picture = qobject_cast<TSkinImage*>(child))
            picture->setVisible(show);
    }
}

void TSkinPanel::paintEvent(QPaintEvent*)
{
    // The pictures are children and paint themselves; a panel has no face of its own.
}

void TSkinPanel::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    emit Entered();
}

void TSkinPanel::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    emit Left();
}

void TSkinPanel::keyPressEvent(QKeyEvent* event)
{
    // Space is the button's own key; Enter clicks as well, as on other buttons.
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TSkinPanel::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    const bool byKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                            || event->reason() == Qt::ShortcutFocusReason;
    if (byKeyboard) {
        ring_->setGeometry(rect());
        ring_->raise();
        ring_->show();
    }
}

void TSkinPanel::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    ring_->hide();
}
