#pragma once
// The git facts of a linked folder, read from git's own small files without
// ever running git. A folder that is not a repository has no value at all,
// which differs from a repository whose branch could not be read.
//
// The readers below take the folder's absolute path. They never read a file
// that is a symbolic link, never read outside the folder, and never read more
// than 512 bytes of a git file; where anything is missing, unreadable or
// unexpected the answer is nullopt. They keep no state and may run on any
// thread.
#include <QString>
#include <QStringList>

#include <optional>

struct BrainRepository
{
    // The checked-out branch, "detached" when HEAD names a commit, absent
    // when it could not be read.
    std::optional<QString> branch;

    bool operator==(const BrainRepository &) const = default;

    // Where a folder announces its git data: a ".git" directory, or a ".git"
    // regular file naming the git directory elsewhere.
    struct Marker
    {
        enum class Kind { directory, gitfile };
        Kind kind = Kind::directory;
        QString path;  // of the ".git" entry

        bool operator==(const Marker &) const = default;
    };

    // The ".git" entry directly inside `root`; a link is no marker.
    static std::optional<Marker> marker(const QString &root);
    // The git directory, wherever it lies (a ".git" file may point outside).
    static std::optional<QString> gitDirectory(const QString &root);
    // The git directory only when it lies inside the folder.
    static std::optional<QString> gitDirectoryInside(const QString &root);
    // The branch name, "detached", or nullopt. (Named apart from the field.)
    static std::optional<QString> readBranch(const QString &root);
    // The relative paths inside the folder that hold the repository's own
    // data: ".git" first, then where the git directory lies when that is
    // elsewhere inside the folder. A change at or under one of them concerns
    // the whole folder.
    static QStringList repositoryInternalPaths(const QString &root);

    // The UTF-8 text of one regular file inside `root` of at most 512 bytes.
    static std::optional<QString> readSmallText(const QString &path, const QString &root);
    // The one line of a text (optionally ended by one line break), trimmed.
    static std::optional<QString> singleLine(const QString &text);
    // The branch named by HEAD's contents, or "detached" for a commit id.
    static std::optional<QString> branchName(const QString &headContents);
    // The trimmed name when git would take it as a plain branch name.
    static std::optional<QString> validBranchName(const QString &name);
};
