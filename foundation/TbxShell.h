#pragma once

#include <QCoreApplication>
#include <QString>

class QWidget;

// The folder browser: a directory chooser (Qt's own dialog, so that it behaves the same on
// every desktop). Folder is kept without its trailing separator and read with one.
class TBxBrowseFolder {
public:
    explicit TBxBrowseFolder(QWidget* ownerControl = nullptr);

    QWidget* OwnerControl() const { return ownerControl_; }
    QString Title = QCoreApplication::translate("TBxShell", "フォルダを選択して下さい");

    // The folder with "/" appended when it is not empty and has none.
    QString Folder() const;
    // A trailing "/" is dropped (the root folder "/" stays as it is).
    void SetFolder(const QString& value);
    QString DisplayName() const { return displayName_; }

    // Shows the chooser, opened at Folder. flags: BIF_RETURNONLYFSDIRS (1) is what the
    // browse button asks for; the chooser offers file-system folders only anyway.
    // True when the user chose a folder.
    bool Browse(unsigned flags);

    // Tests replace the interactive part: given the start folder, the chosen one or an
    // empty string for "cancelled".
    using Chooser = QString (*)(QWidget* owner, const QString& title, const QString& start);
    static void SetChooserForTesting(Chooser chooser);

private:
    QWidget* ownerControl_;
    QString folder_;
    QString displayName_;
};

inline constexpr unsigned BIF_RETURNONLYFSDIRS = 0x0001;
