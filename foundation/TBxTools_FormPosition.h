#pragma once

#include "TBxTools_Profile.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

enum TBxFormPositionKind { pkPosition = 0, pkPoint = 1 };

class TBxFormPosition;
using TBxFormPositionGetNameEvent = std::function<void(TBxFormPosition* sender, QString& name)>;

// Remembers where a window was: restores its position (and, with pkPosition, its size) and
// its state from HKEY_CURRENT_USER\Software\<root>\Settings\<section> once both this
// component and its user profile have loaded, and saves them once, when the component or
// the profile is destroyed. Values: "WindowState" (0 normal, 1 minimized, 2 maximized,
// always written), "Left", "Top" and for pkPosition "Width", "Height" (only in the normal
// state), all REG_DWORD.
class TBxFormPosition : public QObject {
    Q_OBJECT
public:
    // Follows the owner chain to the window it serves; raises when there is none.
    explicit TBxFormPosition(QObject* owner);
    ~TBxFormPosition() override;

    QString FormName;
    TBxFormPositionKind Kind = pkPosition;
    bool EnableState = true;
    int DefaultLeft = -1;
    int DefaultTop = -1;
    int DefaultWidth = -1;
    int DefaultHeight = -1;
    TBxPosOrigin Origin = poScreen;
    TPosition Position = poDesigned;
    bool SaveStatus = true;
    TBxFormPositionGetNameEvent OnGetName;

    QWidget* Form() const { return form_; }
    const TOriginWindow& OriginWindow() const { return originWindow_; }
    bool IsLoaded() const { return isLoaded_; }
    bool Restored() const { return restored_; }
    bool Saved() const { return saved_; }

    TBxUserProfile* UserProfile() const { return userProfile_; }
    // Detaches from the old profile and attaches to the new one.
    void SetUserProfile(TBxUserProfile* profile);

    void Loaded();
    void RestoreOnce();
    void SaveOnce();
    void Restore(const TOriginWindow& originWindow = {});
    void Store();

private:
    QString sectionArgument();

    QWidget* form_ = nullptr;
    // Cleared by Qt when the profile goes away, also after SaveOnce has detached this
    // component from it (the profile then no longer knows about us).
    QPointer<TBxUserProfile> userProfile_;
    TOriginWindow originWindow_;
    bool isLoaded_ = false;
    bool restored_ = false;
    bool saved_ = false;
};

// The size of the virtual screen that restored windows are cut to. Tests (and unusual
// set-ups) may fix it; nullopt goes back to the screens' own.
QSize VirtualScreenSize();
void SetVirtualScreenSizeOverride(std::optional<QSize> size);

// Places a window by a rule other than poDesigned, as the toolkit's nearest equivalent.
void ApplyPlacementRule(QWidget* window, TPosition position);
