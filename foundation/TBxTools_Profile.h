#pragma once

#include "TBxTools_Registry.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class TBxFormPosition;
class TBxRecentFileList;

// Whether stored and default window coordinates are screen coordinates or relative to the
// window's owner.
enum TBxPosOrigin { poScreen = 0, poOwnerForm = 1 };

// The placement rule a window follows when nothing is stored for it.
enum TPosition {
    poDesigned = 0,
    poDefault = 1,
    poDefaultPosOnly = 2,
    poDefaultSizeOnly = 3,
    poScreenCenter = 4,
    poDesktopCenter = 5,
    poMainFormCenter = 6,
    poOwnerFormCenter = 7,
};

// A window that other coordinates are relative to, given by whatever can tell its screen
// rectangle at the moment it is needed (a window of this process, or another instance's
// entry in the window directory). An empty function is "no origin window"; a rectangle
// that cannot be read (nullopt) gives no reference point.
using TOriginWindow = std::function<std::optional<QRect>()>;

// The current user's settings: HKEY_CURRENT_USER\Software\<root key>, with the "Settings"
// sub-key open in SettingsRegistry. Keys that cannot be opened are not reported: the
// object then has no current key, default-returning reads give their defaults and writes
// raise. Also holds the window-placement logic that TBxFormPosition drives.
class TBxProfile : public TBxRegistry {
public:
    TBxProfile(const QString& rootKey, int recentFileCount);
    ~TBxProfile() override;

    TBxRegistry* SettingsRegistry() const { return settingsRegistry_.get(); }
    TBxRecentFileList* RecentFiles() const { return recentFiles_.get(); }

    // The window's sub-key name: name when given, else the window's object name without
    // a leading "DLG", "FORM" or "FRM" (letter case ignored; only the first that matches).
    virtual QString SectionName(QWidget* window, const QString& name);

    // Applies the stored values; raises when one is missing or unreadable (possibly after
    // some values were applied already).
    void LoadWindowPlacement(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                             TBxPosOrigin origin, bool pointOnly, bool restoreState);
    // Stored values, else the defaults; never raise because of the settings store.
    void RestoreWindowPoint(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                            TBxPosOrigin origin, int defaultLeft, int defaultTop, TPosition position,
                            bool restoreState);
    void RestoreWindowBounds(QWidget* window, const QString& name, const TOriginWindow& originWindow,
                             TBxPosOrigin origin, int defaultLeft, int defaultTop, int defaultWidth, int defaultHeight,
                             TPosition position, bool restoreState);
    // Write the values; never raise.
    void SaveWindowPoint(QWidget* window, const QString& name, const TOriginWindow& originWindow, TBxPosOrigin origin);
    void SaveWindowBounds(QWidget* window, const QString& name, const TOriginWindow& originWindow, TBxPosOrigin origin);

private:
    void restoreWindow(QWidget* window, const QString& name, const TOriginWindow& originWindow, TBxPosOrigin origin,
                       int defaultLeft, int defaultTop, int defaultWidth, int defaultHeight, TPosition position,
                       bool restoreState, bool pointOnly);
    void saveWindow(QWidget* window, const QString& name, const TOriginWindow& originWindow, TBxPosOrigin origin,
                    bool bounds);

    std::unique_ptr<TBxRegistry> settingsRegistry_;
    std::unique_ptr<TBxRecentFileList> recentFiles_;
};

// The machine-wide settings (HKEY_LOCAL_MACHINE\Software\<root key>, created when the user
// may, else simply not open) and the operating-system version, read once on first demand.
class TBxSysProfile : public TBxRegistry {
public:
    explicit TBxSysProfile(const QString& rootKey);

    // Reads the version; raises EOSError when the system cannot tell it.
    virtual void LoadVersionInfo();
    int OSMajorVersion();

    int PlatformId = -1;  // -1: not read yet
    std::uint32_t MajorVersion = 0;
    std::uint32_t MinorVersion = 0;
    std::uint32_t BuildNumber = 0;
    QString ServicePack;
};

// The per-user profile component of a window. Loaded() (called by the window once its
// components exist and are configured, before its own creation handler) opens the profile
// and restores every attached window position; destruction saves them.
class TBxUserProfile : public QObject {
    Q_OBJECT
public:
    explicit TBxUserProfile(QObject* owner = nullptr);
    ~TBxUserProfile() override;

    QString RootKey() const { return rootKey_; }
    // Raises when the profile exists already; the value then stays.
    virtual void SetRootKey(const QString& value);
    int MaxRecentFiles() const { return maxRecentFiles_; }
    void SetMaxRecentFiles(int value) { maxRecentFiles_ = value; }

    // Both raise "TBxProfileオブジェクトが作成されていません" before loading.
    TBxProfile* Profile();
    TBxRegistry* SettingsRegistry();
    void CheckProfile() const;
    bool HasProfile() const { return profile_ != nullptr; }

    const QList<TBxFormPosition*>& FormPositions() const { return formPositions_; }
    void AttachFormPosition(TBxFormPosition* position);
    void DetachFormPosition(TBxFormPosition* position);

    virtual void Loaded();

protected:
    // The profile object; tests may supply their own.
    virtual std::unique_ptr<TBxProfile> CreateProfile(const QString& rootKey);

private:
    QString rootKey_ = QStringLiteral("TEST\\TESTAPP");
    int maxRecentFiles_ = 0;
    std::unique_ptr<TBxProfile> profile_;
    QList<TBxFormPosition*> formPositions_;
};

// The machine-wide profile component of a window.
class TBxSystemProfile : public QObject {
    Q_OBJECT
public:
    explicit TBxSystemProfile(QObject* owner = nullptr);
    ~TBxSystemProfile() override;

    QString RootKey() const { return rootKey_; }
    virtual void SetRootKey(const QString& value);

    TBxSysProfile* SysProfile() const { return sysProfile_.get(); }
    int OSMajorVersion();
    void CheckProfile() const;

    virtual void Loaded();

protected:
    virtual std::unique_ptr<TBxSysProfile> CreateSysProfile(const QString& rootKey);

private:
    QString rootKey_ = QStringLiteral("TEST\\TESTAPP");
    std::unique_ptr<TBxSysProfile> sysProfile_;
};
