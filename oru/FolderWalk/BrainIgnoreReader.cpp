/*
 * Answers whether a path below the root is left out of a walk. The reader tests the path against
 * the fixed names and the git data folder first, and then hands it to the rule stack of its parent
 * directory. That stack is assembled from the exclude rules and one rule set per directory on the
 * way down, and it judges the path one ancestor at a time. Everything learned from disk is kept in
 * the reader's fields on first use, so later questions to the same reader see the same rules even
 * if the files change.
 */
#include "oru/FolderWalk/BrainIgnoreReader.h"

#include "oru/FolderWalk/BrainRepository.h"
#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/Log.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

const QLoggingCategory &brainIgnoreReaderLog()
{
    return ORU_LOG_APP("folder-scan");
}

// An ignore file larger than this is skipped whole rather than cut.
constexpr qint64 kMaxIgnoreFileBytes = 1'048'576;

// File systems whose names compare without case whatever the folder says.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

QStringList components(const QString &path)
{
    return path.split(u'/', Qt::SkipEmptyParts);
}

} // namespace

// Judges every prefix from the shortest to the full path. For "a/b/c.txt" that is "a", then "a/b",
// then the file, and the first ignored prefix settles the answer. This order is what keeps a
// re-including rule from rescuing something below an ignored directory.
bool BrainIgnoreStack::isIgnored(const QString &relativePath, bool isDirectory) const
{
    const QStringList parts = components(relativePath);
    std::vector<BrainIgnoreGlob::Characters> characters;
    characters.reserve(static_cast<std::size_t>(parts.size()));
    for (const QString &part : parts)
        characters.push_back(BrainIgnoreGlob::characters(part));
    // The components are split into characters once, and each layer then gets a slice of this one
    // vector.
    const std::span<const BrainIgnoreGlob::Characters> all(characters);
    for (qsizetype length = 1; length <= parts.size(); ++length) {
        // Anything with a component after it must be a directory, so the caller's flag matters
        // only for the full path.
        const bool prefixIsDirectory = length < parts.size() ? true : isDirectory;
        // Layers are stored shallowest first, so walking them backwards lets the deepest file
        // decide first.
        for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
            const qsizetype depth = layer->directory.size();
            // A layer at "a" has depth 1 and cannot judge "a" itself, which has length 1, because
            // no component would be left to match.
            if (depth >= length)
                continue;
            bool within = true;
            for (qsizetype i = 0; i < depth && within; ++i)
                within = layer->directory[i] == parts[i];
            if (!within)
                continue;
            // Rules see paths relative to their own file. For a layer at "a" and the prefix
            // "a/b/c.txt", depth 1 and length 3 give the slice "b", "c.txt".
            const auto slice = all.subspan(static_cast<std::size_t>(depth), static_cast<std::size_t>(length - depth));
            const auto verdict = layer->rules->verdict(slice, prefixIsDirectory);
            if (verdict == BrainIgnoreRules::Verdict::ignored)
                return true;
            // This ends the search for the current prefix only; the next longer prefix is still
            // tested against all layers.
            if (verdict == BrainIgnoreRules::Verdict::reincluded)
                break;
        }
    }
    return false;
}

BrainIgnoreReader::BrainIgnoreReader(QString root)
    : m_root(std::move(root))
{
}

const QStringList &BrainIgnoreReader::skippedNames()
{
    static const QStringList names = {
        QStringLiteral(".git"),        QStringLiteral(".svn"),     QStringLiteral(".hg"),
        QStringLiteral(".build"),      QStringLiteral(".obsidian"), QStringLiteral(".trash"),
        QStringLiteral("node_modules"), QStringLiteral("Pods"),    QStringLiteral("DerivedData"),
        QStringLiteral("build"),       QStringLiteral("dist"),     QStringLiteral(".venv"),
        QStringLiteral("__pycache__"),
    };
    return names;
}

bool BrainIgnoreReader::isIgnored(const QString &relativePath, bool isDirectory)
{
    if (relativePath.isEmpty())
        return false;
    const QStringList parts = components(relativePath);
    for (const QString &part : parts) {
        // The match is on any component and comes before the rules, so no "!" pattern can bring
        // such a path back.
        if (skippedNames().contains(part))
            return true;
    }
    if (const auto &metadata = metadataDirectory()) {
        // The added "/" keeps a sibling out: with "data" as the git folder, "data/x" matches but
        // "data2" does not.
        if (relativePath == *metadata || relativePath.startsWith(*metadata + u'/'))
            return true;
    }
    // Rules come from the parent, since a directory's own ignore file has no say about the
    // directory itself. A top-level entry has no slash and uses the root's stack, named by the
    // empty string.
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : relativePath.left(slash);
    return stack(parent).isIgnored(relativePath, isDirectory);
}

// The reference points at the single remembered stack, so a later call for another directory
// replaces its contents. Copy the stack if it must outlive that call.
const BrainIgnoreStack &BrainIgnoreReader::stack(const QString &relativeDirectory)
{
    if (m_lastDirectory && *m_lastDirectory == relativeDirectory)
        return m_lastStack;
    BrainIgnoreStack built;
    // The exclude rules share the root's empty directory with the root ".gitignore". Being pushed
    // first makes them the last to be consulted.
    if (const auto &exclude = excludeRules(); !exclude->rules.empty())
        built.layers.push_back({QStringList(), exclude});
    for (const QString &directory : directoryChain(relativeDirectory)) {
        auto found = m_rulesByDirectory.constFind(directory);
        if (found == m_rulesByDirectory.constEnd()) {
            const QString file = directory.isEmpty() ? m_root + QStringLiteral("/.gitignore")
                                                     : m_root + u'/' + directory + QStringLiteral("/.gitignore");
            // An absent or refused file is stored as empty rules too, so it is looked for once
            // only.
            found = m_rulesByDirectory.insert(directory, std::make_shared<const BrainIgnoreRules>(readRules(file)));
        }
        if (!(*found)->rules.empty())
            built.layers.push_back({components(directory), *found});
    }
    m_lastDirectory = relativeDirectory;
    m_lastStack = std::move(built);
    return m_lastStack;
}

BrainIgnoreRules BrainIgnoreReader::readRules(const QString &filePath)
{
    ++m_filesLookedAt;
    BrainIgnoreRules empty;
    empty.foldsCase = foldsCase();
    // Both paths are compared with their links resolved, so a file reached through a linked
    // directory that leads outside the root is refused.
    if (!FolderScan::relativePath(filePath, m_root))
        return empty;
    // One byte beyond the limit is requested so that a file of exactly 1,048,576 bytes can be told
    // from a larger one.
    const auto bytes = FolderScan::readRegularFile(filePath, kMaxIgnoreFileBytes + 1);
    if (!bytes)
        return empty;
    if (bytes->size() > kMaxIgnoreFileBytes) {
        qCInfo(brainIgnoreReaderLog()) << "ignore file over 1 MiB skipped:" << Log::masked(filePath);
        return empty;
    }
    // Ill-formed UTF-8 becomes U+FFFD inside its line; the other lines stand.
    return BrainIgnoreRules::parse(QString::fromUtf8(*bytes), foldsCase());
}

QStringList BrainIgnoreReader::directoryChain(const QString &relativeDirectory)
{
    QStringList chain = {QString()};
    QString path;
    for (const QString &part : components(relativeDirectory)) {
        path = path.isEmpty() ? part : path + u'/' + part;
        chain.append(path);
    }
    return chain;
}

bool BrainIgnoreReader::volumeFoldsCase(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct statfs volume{};
    // These two are recognised by file system type alone, before the per-directory flag is asked
    // for.
    if (::statfs(native.constData(), &volume) == 0
        && (static_cast<long>(volume.f_type) == kMsdosMagic || static_cast<long>(volume.f_type) == kExfatMagic))
        return true;
    // ext4 and f2fs can fold names per directory; the flag says so.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool asked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
#ifdef FS_CASEFOLD_FL
    return asked && (flags & FS_CASEFOLD_FL) != 0;
#else
    return asked && (flags & 0x40000000) != 0;
#endif
}

bool BrainIgnoreReader::foldsCase()
{
    // The root's answer is found once and applied to every ignore file of this reader.
    if (!m_foldsCase)
        m_foldsCase = volumeFoldsCase(m_root);
    return *m_foldsCase;
}

const std::optional<QString> &BrainIgnoreReader::metadataDirectory()
{
    // A separate flag is needed because "no git directory" is a valid result that the optional
    // alone cannot tell from "not looked yet".
    if (!m_gitLooked) {
        m_gitLooked = true;
        m_gitDirectory = BrainRepository::gitDirectoryInside(m_root);
        if (m_gitDirectory) {
            const auto relative = FolderScan::relativePath(*m_gitDirectory, m_root);
            if (relative && !relative->isEmpty())
                m_metadataDirectory = relative;
        }
    }
    return m_metadataDirectory;
}

const std::shared_ptr<const BrainIgnoreRules> &BrainIgnoreReader::excludeRules()
{
    if (!m_excludeRules) {
        // Called for its side effect: it fills m_gitDirectory, which is read below.
        metadataDirectory();
        BrainIgnoreRules rules;
        rules.foldsCase = foldsCase();
        if (m_gitDirectory)
            rules = readRules(*m_gitDirectory + QStringLiteral("/info/exclude"));
        m_excludeRules = std::make_shared<const BrainIgnoreRules>(std::move(rules));
    }
    return m_excludeRules;
}
