#pragma once

#include "TBxTools_Registry.h"

#include <QStringList>

// A list of recently used file names kept below a profile key, in the sub-key
// "Recent File List" as REG_SZ values File1 .. File<MaxFiles>. Loaded at construction,
// written back renumbered without gaps at destruction; Files is changed directly by the
// owner in between.
class TBxRecentFileList : public TBxRegistry {
public:
    // Raises ERegistryException when a stored entry is not a string.
    TBxRecentFileList(TRegistry* profile, int maxFiles);
    ~TBxRecentFileList() override;

    int MaxFiles;
    QStringList Files;
};
