#pragma once

#include <QString>

#include <cstdint>

// The operating-system version, taken from uname(2): the kernel release "6.1.0-18-amd64"
// gives major 6, minor 1, build 0; the service-pack text is the kernel's version string.
namespace SystemInfo {

struct OSVersion {
    std::int32_t platformId = 0;  // always PlatformNT: the build number is taken whole
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    QString servicePack;  // at most 128 characters, as reported
};

inline constexpr std::int32_t PlatformNT = 2;

// Throws EOSError when uname fails.
OSVersion osVersion();

// Splits a kernel release into its first three numbers; a missing or non-numeric part is 0.
void parseRelease(const QString& release, std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);

}  // namespace SystemInfo
