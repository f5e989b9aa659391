#pragma once
// The git facts of a linked folder, read from git's own small files without
// ever running git. A folder that is not a repository has no value at all,
// which differs from a repository whose branch could not be read.
#include <QString>

#include <optional>

struct BrainRepository
{
    // The checked-out branch, "detached" when HEAD names a commit, absent
    // when it could not be read.
    std::optional<QString> branch;

    bool operator==(const BrainRepository &) const = default;
};
