/*
 * Loads recent file names from numbered values below a profile's current key, and writes them back
 * at destruction; the owner edits Files in between.
 */
#include "TBxTools_RecentFiles.h"

namespace {
QString entryName(int n)
{
    return QStringLiteral("File") + QString::number(n);
}
}  // namespace

TBxRecentFileList::TBxRecentFileList(TRegistry* profile, int maxFiles) : MaxFiles(maxFiles)
{
    SetRootKey(profile->CurrentKey());
    OpenKey(QStringLiteral("Recent File List"), true);
    // Missing or empty entries are skipped, so only File1 and File3 being set loads two files with
    // no gap.
    for (int n = 1; n <= MaxFiles; ++n) {
        const QString file = ReadString(entryName(n));
        if (!file.isEmpty())
            Files.append(file);
    }
}

TBxRecentFileList::~TBxRecentFileList()
{
    // Only the last MaxFiles names survive: with MaxFiles 4 and six names, the first two are
    // dropped.
    while (Files.size() > MaxFiles)
        Files.removeFirst();
    try {
        for (int n = 1; n <= MaxFiles; ++n) {
            DeleteValue(entryName(n));
            if (n <= Files.size())
                WriteString(entryName(n), Files.at(n - 1));
        }
    } catch (...) {
        // A destructor must not throw: a list that cannot be written is lost, not fatal.
    }
}
