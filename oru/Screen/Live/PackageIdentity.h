#pragma once
// Reads who vouches for a running process's executable: Flatpak's record in
// the sandbox, the Snap it was mounted from, or the Debian package that
// installed it, whose recorded checksum the running file must still match
// (a file changed after installation is vouched for by nobody). The folders
// are parameters so tests can lay out a process table and a package
// database of their own.
#include "oru/Screen/Live/CodeIdentities.h"

#include <QString>

#include <optional>

struct PackageRoots
{
    QString proc = QStringLiteral("/proc");
    QString dpkgInfo = QStringLiteral("/var/lib/dpkg/info");
    QString snap = QStringLiteral("/snap");
};

namespace PackageIdentity {
std::optional<SignedIdentity> read(qint32 pid, const PackageRoots &roots = {});
} // namespace PackageIdentity
