#pragma once

// Child processes that meet what the test process itself does not: file permissions that
// hold also for root (the tests may run as root), and a disk that takes no more data. A test
// reaches the paths of a locked-down home or a full disk through them without changing the
// machine (no mounts) and without giving up its own rights.

#include <QString>
#include <QStringList>

#include <functional>

namespace LimitedProcess {

enum class Limit {
    Permissions,  // file permissions apply: root gives up the rights that override them
    FullDisk,     // no file grows by a byte (RLIMIT_FSIZE 0, SIGXFSZ ignored), as on a full disk
};

// Puts the limit on the calling process, for good. For a forked child, or for
// QProcess::setChildProcessModifier; a limit that cannot be put ends the process with
// status 99 and a line on standard error.
void apply(Limit limit);

// Runs body in a forked child under the limit and returns what body reported: empty when
// all went as expected. A child that fails to end normally is reported too. Call it with no
// settings-store connection open (SettingsStore::resetHives()), since none may cross a fork.
QStringList runInChild(Limit limit, const std::function<QStringList()>& body);

}  // namespace LimitedProcess
