/*
 * Lets the user pick a folder through Qt's directory dialog, or through a function installed by
 * tests. Browse starts at the stored folder, accepts only an existing directory, cleans the path
 * and stores it through SetFolder together with a display name.
 */
#include "TbxShell.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Shared by every TBxBrowseFolder; while it is set, no dialog is shown.
TBxBrowseFolder::Chooser testChooser = nullptr;

QString chooseInteractively(QWidget* owner, const QString& title, const QString& start)
{
    QFileDialog dialog(owner, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!start.isEmpty())
        dialog.selectFile(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

}  // namespace

TBxBrowseFolder::TBxBrowseFolder(QWidget* ownerControl) : ownerControl_(ownerControl) {}

QString TBxBrowseFolder::Folder() const
{
    // "/usr" reads as "/usr/", while "/" and an empty folder stay unchanged.
    if (!folder_.isEmpty() && !folder_.endsWith(QLatin1Char('/')))
        return folder_ + QLatin1Char('/');
    return folder_;
}

void TBxBrowseFolder::SetFolder(const QString& value)
{
    // The root folder keeps its only character: cutting it would turn "/" into "nothing".
    if (value.size() > 1 && value.endsWith(QLatin1Char('/')))
        folder_ = value.left(value.size() - 1);
    else
        folder_ = value;
}

bool TBxBrowseFolder::Browse(unsigned /*flags*/)
{
    // Cleared first so that a cancelled or failed browse leaves no stale name.
    displayName_.clear();
    QWidget* owner = ownerControl_ ? ownerControl_->window() : nullptr;
    const QString start = folder_;
    const QString chosen = testChooser ? testChooser(owner, Title, start) : chooseInteractively(owner, Title, start);
    if (chosen.isEmpty())
        return false;
    const QFileInfo info(chosen);
    if (!info.isDir())
        return false;  // nothing on the file system: as if cancelled
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    SetFolder(path);
    // The root has an empty file name, so it is shown as "/"; "/home/user" shows as "user".
    displayName_ = path == QStringLiteral("/") ? path : info.fileName();
    return true;
}

void TBxBrowseFolder::SetChooserForTesting(Chooser chooser)
{
    testChooser = chooser;
}
