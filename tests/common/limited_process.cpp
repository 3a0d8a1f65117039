#include "common/limited_process.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace LimitedProcess {
namespace {

// The rights with which root reads, writes and changes files whatever their permissions.
constexpr int Overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

[[noreturn]] void giveUp(const char* what)
{
    std::fprintf(stderr, "LimitedProcess: cannot %s\n", what);
    ::_exit(99);
}

// Drops the overriding rights from every set, the bounding set included, so that they do not
// come back with an exec (root's permitted set is rebuilt from the bounding set).
void dropOverrides()
{
    if (::geteuid() != 0)
        return;  // permissions already apply
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        giveUp("read the capabilities");
    for (const int capability : Overrides) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            giveUp("drop a capability from the bounding set");
        const unsigned bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0)
        giveUp("drop the capabilities");
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

void fillDisk()
{
    // A write past the limit raises SIGXFSZ, which would end the process; ignored, the write
    // fails with EFBIG as it would with ENOSPC on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0)
        giveUp("limit the file size");
}

}  // namespace

void apply(Limit limit)
{
    switch (limit) {
    case Limit::Permissions: dropOverrides(); break;
    case Limit::FullDisk: fillDisk(); break;
    }
}

QStringList runInChild(Limit limit, const std::function<QStringList()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {QStringLiteral("cannot make a pipe")};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {QStringLiteral("cannot fork")};
    }
    if (pid == 0) {
        ::close(channel[0]);
        apply(limit);
        const QByteArray report = body().join(QLatin1Char('\n')).toUtf8();
        for (qsizetype done = 0; done < report.size();) {
            const ssize_t n = ::write(channel[1], report.constData() + done, size_t(report.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            report.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    QStringList problems;
    if (!report.isEmpty())
        problems = QString::fromUtf8(report).split(QLatin1Char('\n'));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        problems << QStringLiteral("the child ended with status %1").arg(status);
    return problems;
}

}  // namespace LimitedProcess
