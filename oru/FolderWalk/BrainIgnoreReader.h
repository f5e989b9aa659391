#pragma once
// Whether a path inside a folder walk is to be left out: a fixed list of tool
// and build folder names, the repository's own data folder, and the folder's
// ".gitignore" files (at every level down to the path) plus the repository's
// "info/exclude".
//
// One reader serves one walk (or one check of changed paths) and is then
// dropped: it reads each ignore file at most once, lazily, and keeps the rule
// stack of the directory it was last asked about, because a walk asks about the
// entries of one directory in a row. A file edited during the walk counts from
// the next walk. Not thread-safe: its caches are plain fields.
//
// An ignore file is read only when it is a regular file (never a symbolic
// link) that lies inside the root and holds at most 1 MiB; anything else
// counts as empty. No question fails.
#include "oru/FolderWalk/BrainIgnoreGlob.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The rule sets that apply inside one directory, shallowest first.
struct BrainIgnoreStack
{
    struct Layer
    {
        QStringList directory;  // relative to the root; empty for the root
        std::shared_ptr<const BrainIgnoreRules> rules; // never without a rule
    };
    std::vector<Layer> layers;

    // A path is ignored when it or any ancestor inside the root is; a
    // re-including rule rescues an entry only while no ancestor is ignored.
    // A deeper file speaks before a shallower one, and a directory's own file
    // never speaks about the directory itself.
    bool isIgnored(const QString &relativePath, bool isDirectory) const;
};

class BrainIgnoreReader
{
public:
    // `root` is the absolute path every question is relative to. Nothing is
    // read until the first question.
    explicit BrainIgnoreReader(QString root);

    // The component names that are always left out, compared exactly.
    static const QStringList &skippedNames();

    // `relativePath` has no leading "/" and names the entry itself; the caller
    // says whether it is a directory (the reader does not look). The empty
    // path (the root) is never ignored.
    bool isIgnored(const QString &relativePath, bool isDirectory);

    // The layers that apply to the entries of one directory.
    const BrainIgnoreStack &stack(const QString &relativeDirectory);

    // One ignore file's rules, or the empty rules when it may not or cannot be
    // read.
    BrainIgnoreRules readRules(const QString &filePath);

    // "" then "a", "a/b", … down to the directory itself.
    static QStringList directoryChain(const QString &relativeDirectory);

    // Whether name matching folds ASCII case: only on a volume that folds
    // names itself. A volume that cannot be asked is taken as exact, which is
    // what Linux file systems are unless told otherwise.
    static bool volumeFoldsCase(const QString &path);

    const QString &root() const { return m_root; }
    // How many ignore files (present or not) this reader has looked for.
    int filesLookedAt() const { return m_filesLookedAt; }

private:
    bool foldsCase();
    const std::optional<QString> &metadataDirectory();
    const std::shared_ptr<const BrainIgnoreRules> &excludeRules();

    QString m_root;
    QHash<QString, std::shared_ptr<const BrainIgnoreRules>> m_rulesByDirectory;
    std::shared_ptr<const BrainIgnoreRules> m_excludeRules;
    std::optional<QString> m_lastDirectory;
    BrainIgnoreStack m_lastStack;
    std::optional<bool> m_foldsCase;
    bool m_gitLooked = false;
    std::optional<QString> m_gitDirectory;
    std::optional<QString> m_metadataDirectory;
    int m_filesLookedAt = 0;
};
