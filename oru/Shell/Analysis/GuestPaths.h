#pragma once
// The path arithmetic of the approval rule, on plain text: which texts of a
// word may name a path, what a path text resolves to (its components and how
// far it climbs above the folder it starts from), and whether a resolved path
// lies in an allowed tree. The file system is never consulted: links,
// existing files and the folder at run time play no part.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct GuestPaths
{
    using Components = QStringList;

    struct Resolved
    {
        bool absolute = false;
        int ups = 0; // ".." climbed above the starting folder
        Components components;
        bool operator==(const Resolved &) const = default;
    };

    Components workspaceFolder;
    std::vector<Components> treeNames;

    // The sandbox folder and "/tmp", the two trees a command may write in.
    static GuestPaths forSandbox(const QString &sandboxFolder);

    // Split at "/" with empty pieces dropped (pieces() keeps them).
    static Components components(const QString &text);
    static QStringList pieces(const QString &text);
    // None for a text holding the opaque mark or starting with "~".
    static std::optional<Resolved> resolve(const QString &text);
    // The texts of one word that may name a path, the word itself first.
    static QStringList candidates(const QString &word);
    // Whether `first` followed by `further` lies in one of `trees`, is a
    // harmless device file, or lies below /proc/self/fd.
    static bool contains(const Components &first, const Components &further, const std::vector<Components> &trees);
};
