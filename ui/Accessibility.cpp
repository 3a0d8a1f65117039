#include "Accessibility.h"

#include "ui/MainForm.h"
#include "ui/SkinWidgets.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>

namespace {

// The main window: a window, with only what a user of it needs as children.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(TFormMain* form) : QAccessibleWidget(form, QAccessible::Window) {}

    int childCount() const override { return int(exposed().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = exposed();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(exposed().indexOf(child->object())) : -1;
    }

private:
    // Taken once from the window and held as guarded pointers: while the window is being
    // destroyed its members may no longer be read, and its children go one by one.
    QList<QWidget*> exposed() const
    {
        if (children_.isEmpty()) {
            auto* form = static_cast<TFormMain*>(widget());
            for (QWidget* child :
                 {static_cast<QWidget*>(form->SongTitle), static_cast<QWidget*>(form->ArtistName),
                  static_cast<QWidget*>(form->download_mark_positive), static_cast<QWidget*>(form->stop_button_panel),
                  static_cast<QWidget*>(form->proxy_button_panel), static_cast<QWidget*>(form->close_button_panel)})
                children_.append(child);
        }
        QList<QWidget*> alive;
        for (const QPointer<QWidget>& child : children_) {
            if (child)
                alive.append(child);
        }
        return alive;
    }

    mutable QList<QPointer<QWidget>> children_;
};

// A button made of pictures: a push button without children. Its press is queued, so that a
// screen reader that presses it is answered at once, also when the press opens a modal
// dialog (the proxy settings).
class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(TSkinPanel* panel) : QAccessibleWidget(panel, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override
    {
        if (name != pressAction())
            QAccessibleWidget::doAction(name);
        else if (widget()->isEnabled())
            QMetaObject::invokeMethod(widget(), "animateClick", Qt::QueuedConnection);
    }
};

// A picture: only the one that stands for the window's status is read, as a status bar.
class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(QWidget* picture)
        : QAccessibleWidget(picture, picture->property(Accessibility::StatusProperty).toBool() ? QAccessible::StatusBar
                                                                                               : QAccessible::Graphic)
    {
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TFormMain"))
        return new FormAccessible(static_cast<TFormMain*>(object));
    if (className == QLatin1String("TSkinPanel"))
        return new PanelAccessible(static_cast<TSkinPanel*>(object));
    if (className == QLatin1String("TSkinImage"))
        return new PictureAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

namespace Accessibility {

void Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

}  // namespace Accessibility
