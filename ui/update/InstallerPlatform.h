#pragma once

#include <QString>

// What a release's package for this platform is called and how user texts name the
// platform. The one place to change when the program is packaged for another system;
// scripts/package names the package it builds with the pattern it reads here.
namespace vn::installer_platform {

// The Debian package scripts/package builds; %1 is the release version.
inline constexpr char FileNamePattern[] = "varnelle_%1_amd64.deb";
// Shown where the release notes and the roll-back page name the package's platform.
inline constexpr char Label[] = "Debian 12 amd64";

inline QString fileName(const QString& version)
{
    return QString::fromLatin1(FileNamePattern).arg(version);
}

} // namespace vn::installer_platform
