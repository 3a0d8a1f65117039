/*
 * Reads the kernel's release and version strings through uname and turns them into an OSVersion.
 * parseRelease takes up to three leading numbers from the release, and osVersion fills in the
 * other fields around that result.
 */
#include "SystemInfo.h"

#include "Exception.h"

#include <QRegularExpression>
#include <QStringList>

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace SystemInfo {

void parseRelease(const QString& release, std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build)
{
    // "6.1.0-18-amd64", "5.15.90.1-microsoft-standard-WSL2", "6.8.0": the numbers are the
    // leading run of dot-separated digit groups.
    std::uint32_t parts[3] = {0, 0, 0};
    // Each group after the first is optional, and an unmatched group captures empty text, which
    // toUInt turns into 0: "6.8-rc1" gives 6, 8, 0. A release that does not start with a digit
    // matches nothing and gives 0, 0, 0, as does a group too large for toUInt.
    static const QRegularExpression lead(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = lead.match(release);
    if (m.hasMatch()) {
        for (int i = 0; i < 3; ++i)
            parts[i] = m.captured(i + 1).toUInt();
    }
    *major = parts[0];
    *minor = parts[1];
    *build = parts[2];
}

OSVersion osVersion()
{
    struct utsname u {};
    if (::uname(&u) != 0)
        throw EOSError(QString::fromLocal8Bit(std::strerror(errno)));
    OSVersion v;
    v.platformId = PlatformNT;
    parseRelease(QString::fromLocal8Bit(u.release), &v.majorVersion, &v.minorVersion, &v.buildNumber);
    // The kernel's version string is cut to its first 128 characters.
    v.servicePack = QString::fromLocal8Bit(u.version).left(128);
    return v;
}

}  // namespace SystemInfo
