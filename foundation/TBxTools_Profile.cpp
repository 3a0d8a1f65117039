#include "TBxTools_Profile.h"

#include "TBxTools_FormPosition.h"
#include "TBxTools_RecentFiles.h"

#include "platform/SystemInfo.h"

#include <QCoreApplication>

TBxProfile::TBxProfile(const QString& rootKey, int recentFileCount)
{
    // No step checks whether its key opened: a profile without a key still works, its
    // reads giving defaults and its writes raising.
    SetRootKey(HKEY_CURRENT_USER);
    OpenKey(QStringLiteral("Software\\") + rootKey, true);
    settingsRegistry_ = std::make_unique<TBxRegistry>();
    settingsRegistry_->SetRootKey(CurrentKey());
    settingsRegistry_->OpenKey(QStringLiteral("Settings"), true);
    if (recentFileCount > 0)
        recentFiles_ = std::make_unique<TBxRecentFileList>(this, recentFileCount);
}

TBxProfile::~TBxProfile()
{
    settingsRegistry_.reset();
    recentFiles_.reset();  // writes its list below the still open profile key
    CloseKey();
}

TBxSysProfile::TBxSysProfile(const QString& rootKey)
{
    SetRootKey(HKEY_LOCAL_MACHINE);
    SetAccess(KEY_ALL_ACCESS);
    // A user who may not create the machine-wide key simply gets none.
    OpenKey(QStringLiteral("Software\\") + rootKey, true);
}

void TBxSysProfile::LoadVersionInfo()
{
    const SystemInfo::OSVersion v = SystemInfo::osVersion();
    PlatformId = v.platformId;
    MajorVersion = v.majorVersion;
    MinorVersion = v.minorVersion;
    BuildNumber = v.buildNumber;
    // Blanks and control characters around the text are not part of it.
    QString sp = v.servicePack.left(128);
    qsizetype from = 0;
    qsizetype to = sp.size();
    while (from < to && sp.at(from).unicode() <= 32)
        ++from;
    while (to > from && sp.at(to - 1).unicode() <= 32)
        --to;
    ServicePack = sp.mid(from, to - from);
}

int TBxSysProfile::OSMajorVersion()
{
    if (PlatformId == -1)
        LoadVersionInfo();
    return int(MajorVersion);
}

TBxUserProfile::TBxUserProfile(QObject* owner) : QObject(owner) {}

TBxUserProfile::~TBxUserProfile()
{
    // Each attached position saves its window exactly once and is detached; SaveOnce
    // itself removes the position from the list, so work on a copy.
    const QList<TBxFormPosition*> positions = formPositions_;
    for (TBxFormPosition* position : positions) {
        try {
            position->SaveOnce();
        } catch (...) {
            // A destructor must not throw; saving is best effort by design.
        }
        if (position->UserProfile() == this)
            position->SetUserProfile(nullptr);
    }
    formPositions_.clear();
    profile_.reset();
}

void TBxUserProfile::SetRootKey(const QString& value)
{
    if (profile_)
        throw Exception(QCoreApplication::translate("TBxProfile",
                                                    "TBxUserPrifile.RootKey: 実行中にこの値を変更する事はできません"));
    rootKey_ = value;
}

void TBxUserProfile::CheckProfile() const
{
    if (!profile_)
        throw Exception(QCoreApplication::translate("TBxProfile", "TBxProfileオブジェクトが作成されていません"));
}

TBxProfile* TBxUserProfile::Profile()
{
    CheckProfile();
    return profile_.get();
}

TBxRegistry* TBxUserProfile::SettingsRegistry()
{
    CheckProfile();
    return profile_->SettingsRegistry();
}

void TBxUserProfile::AttachFormPosition(TBxFormPosition* position)
{
    if (position && !formPositions_.contains(position))
        formPositions_.append(position);
}

void TBxUserProfile::DetachFormPosition(TBxFormPosition* position)
{
    formPositions_.removeAll(position);
}

std::unique_ptr<TBxProfile> TBxUserProfile::CreateProfile(const QString& rootKey)
{
    // The recent-file list is never created here, whatever MaxRecentFiles holds.
    return std::make_unique<TBxProfile>(rootKey, 0);
}

void TBxUserProfile::Loaded()
{
    if (rootKey_.isEmpty())
        throw Exception(QCoreApplication::translate("TBxProfile", "TBxUserProfile: RootKeyを指定してください"));
    profile_ = CreateProfile(rootKey_);
    const QList<TBxFormPosition*> positions = formPositions_;
    for (TBxFormPosition* position : positions)
        position->RestoreOnce();
}

TBxSystemProfile::TBxSystemProfile(QObject* owner) : QObject(owner) {}

TBxSystemProfile::~TBxSystemProfile() = default;

void TBxSystemProfile::SetRootKey(const QString& value)
{
    if (sysProfile_)
        throw Exception(QCoreApplication::translate("TBxProfile",
                                                    "TSystemPrifile.RootKey: 実行中にこの値を変更する事はできません"));
    rootKey_ = value;
}

void TBxSystemProfile::CheckProfile() const
{
    if (!sysProfile_)
        throw Exception(QCoreApplication::translate("TBxProfile", "TBxSysProfileオブジェクトが作成されていません"));
}

int TBxSystemProfile::OSMajorVersion()
{
    CheckProfile();
    return sysProfile_->OSMajorVersion();
}

std::unique_ptr<TBxSysProfile> TBxSystemProfile::CreateSysProfile(const QString& rootKey)
{
    return std::make_unique<TBxSysProfile>(rootKey);
}

void TBxSystemProfile::Loaded()
{
    if (rootKey_.isEmpty())
        throw Exception(QCoreApplication::translate("TBxProfile", "TBxSystemProfile: RootKeyを指定してください"));
    sysProfile_ = CreateSysProfile(rootKey_);
}
