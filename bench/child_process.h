#pragma once

// Runs a program to its end and reports the CPU time and peak memory it used, and the
// highest scheduling policy any of its threads was seen at.

#include "platform/ProcStat.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace benchchild {

struct Run {
    bool started = false;
    int exitCode = -1;  // -1 when the program did not exit normally
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakRssKb = 0;
    int highestPolicy = 0;    // SCHED_OTHER 0, SCHED_FIFO 1, SCHED_RR 2 (as seen every 10 ms)
    qint64 startEpochMs = 0;  // wall-clock time of the start, to compare with file times
};

struct Options {
    // Replaces the environment when not empty ("NAME=VALUE").
    QStringList environment;
    // Ends the program with SIGTERM after this many seconds (0: let it end by itself).
    double limitSeconds = 0;
};

// The highest scheduling policy among the threads of a process (field 41 of their stat).
inline int highestThreadPolicy(pid_t pid)
{
    int highest = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        highest = std::max(
            highest,
            ProcStat::Field(ProcStat::FieldsFrom3(tasks.filePath(task) + QStringLiteral("/stat")), 41).toInt());
    return highest;
}

// VmHWM of a /proc/PID/status file, in KB; 0 when it cannot be read.
inline long highWaterMarkKb(const QByteArray& statusPath)
{
    QFile file(QString::fromLocal8Bit(statusPath));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Runs argv (argv[0] found on PATH) with its output discarded.
inline Run run(const QStringList& argv, const Options& options = {})
{
    std::vector<QByteArray> storage;
    std::vector<char*> args;
    for (const QString& a : argv)
        storage.push_back(a.toLocal8Bit());
    for (QByteArray& a : storage)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<QByteArray> envStorage;
    std::vector<char*> env;
    for (const QString& e : options.environment)
        envStorage.push_back(e.toLocal8Bit());
    for (QByteArray& e : envStorage)
        env.push_back(e.data());
    env.push_back(nullptr);
    Run result;
    const auto start = std::chrono::steady_clock::now();
    result.startEpochMs = QDateTime::currentMSecsSinceEpoch();
    pid_t pid = 0;
    result.started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                                  options.environment.isEmpty() ? environ : env.data())
                     == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!result.started)
        return result;
    // The peak memory is read from the program's own high-water mark while it runs: the
    // kernel's figure for a finished child would include this process's memory, which the
    // child shared until it started its program.
    int status = 0;
    rusage usage{};
    const QByteArray statusPath = "/proc/" + QByteArray::number(pid) + "/status";
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        result.peakRssKb = std::max(result.peakRssKb, highWaterMarkKb(statusPath));
        result.highestPolicy = std::max(result.highestPolicy, highestThreadPolicy(pid));
        if (options.limitSeconds > 0
            && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(options.limitSeconds))
            kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.cpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return result;
}

}  // namespace benchchild
