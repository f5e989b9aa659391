/*
 * Finds a folder's git directory and derives the branch from its HEAD file. The ".git" entry is
 * classified first, a gitfile is followed to the directory it names, and HEAD is read only when
 * that directory lies inside the folder. The text then passes through the single-line check, the
 * ref prefix or commit id test, and the name check. Each step passes nullopt on when it cannot go
 * further. Nothing is cached, so each call looks at the disk again.
 */
#include "oru/FolderWalk/BrainRepository.h"

#include "oru/FolderWalk/FolderScan.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <sys/stat.h>

namespace {

// git's own files we read are tiny; anything larger is not what we expect.
constexpr qint64 kMaxGitFileBytes = 512;
constexpr qsizetype kMaxBranchCharacters = 60;

// The prefix ends with the slash, so what follows it is the whole branch name, inner slashes
// included: "ref: refs/heads/feature/x" leaves "feature/x".
const QString &headsPrefix()
{
    static const QString prefix = QStringLiteral("ref: refs/heads/");
    return prefix;
}

// The finder starts at position 0 and each step reaches the end of one cluster, so the number of
// steps is the number of characters a person sees.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Git object ids are 40 hex digits with SHA-1 and 64 with SHA-256; either letter case is accepted.
bool isCommitId(const QString &line)
{
    if (line.size() != 40 && line.size() != 64)
        return false;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

// Control characters, format characters and code points that render as
// nothing would let two different refs look alike in Settings.
bool hasHiddenScalar(const QString &name)
{
    // Going through UCS-4 judges a character outside the basic plane as one scalar instead of two
    // surrogates.
    for (const char32_t scalar : name.toUcs4()) {
        const auto category = u_charType(static_cast<UChar32>(scalar));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR
            || u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            return true;
    }
    return false;
}

QString trimSpacesAndTabs(QString text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<BrainRepository::Marker> BrainRepository::marker(const QString &root)
{
    const QString path = root + QStringLiteral("/.git");
    struct stat status{};
    // lstat looks at the entry itself, so a ".git" link is seen as a link and refused whatever it
    // points to.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISLNK(status.st_mode))
        return std::nullopt;
    if (S_ISDIR(status.st_mode))
        return Marker{Marker::Kind::directory, path};
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return Marker{Marker::Kind::gitfile, path};
}

// For a gitfile the path comes from the file's text alone; whether that directory exists is not
// checked here.
std::optional<QString> BrainRepository::gitDirectory(const QString &root)
{
    const auto found = marker(root);
    if (!found)
        return std::nullopt;
    if (found->kind == Marker::Kind::directory)
        return found->path;
    const auto text = readSmallText(found->path, root);
    if (!text)
        return std::nullopt;
    const auto line = singleLine(*text);
    if (!line || !line->startsWith(QStringLiteral("gitdir:")))
        return std::nullopt;
    // 7 is the length of "gitdir:", so "gitdir: ../repo/x" leaves "../repo/x" once the blank is
    // trimmed.
    const QString rest = trimSpacesAndTabs(line->mid(7));
    if (rest.isEmpty())
        return std::nullopt;
    // A relative value is relative to the folder that holds the ".git" file.
    return QDir::isAbsolutePath(rest) ? rest : root + u'/' + rest;
}

// The comparison resolves links and "..", so a relative value that climbs out of the folder gives
// nullopt.
std::optional<QString> BrainRepository::gitDirectoryInside(const QString &root)
{
    auto directory = gitDirectory(root);
    if (!directory || !FolderScan::relativePath(*directory, root))
        return std::nullopt;
    return directory;
}

std::optional<QString> BrainRepository::readBranch(const QString &root)
{
    const auto directory = gitDirectoryInside(root);
    if (!directory)
        return std::nullopt;
    const auto head = readSmallText(*directory + QStringLiteral("/HEAD"), root);
    if (!head)
        return std::nullopt;
    return branchName(*head);
}

QStringList BrainRepository::repositoryInternalPaths(const QString &root)
{
    QStringList paths = {QStringLiteral(".git")};
    const auto directory = gitDirectory(root);
    if (!directory)
        return paths;
    // The first form keeps the path as spelled and the second resolves links, and the two can
    // differ when a link lies on the way. A directory outside the folder adds nothing, an empty
    // path would stand for the whole folder and is dropped, and duplicates are skipped: a plain
    // ".git" directory leaves just the first entry.
    for (const auto &relative : {FolderScan::relativeEventPath(*directory, root), FolderScan::relativePath(*directory, root)}) {
        if (relative && !relative->isEmpty() && !paths.contains(*relative))
            paths.append(*relative);
    }
    return paths;
}

std::optional<QString> BrainRepository::readSmallText(const QString &path, const QString &root)
{
    if (!FolderScan::relativePath(path, root))
        return std::nullopt;
    // Asking for 513 bytes shows whether the file exceeds 512; a longer file is refused, not cut.
    const auto bytes = FolderScan::readRegularFile(path, kMaxGitFileBytes + 1);
    if (!bytes || bytes->size() > kMaxGitFileBytes)
        return std::nullopt;
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held for a next call. The error can be tested only after the text has been decoded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> BrainRepository::singleLine(const QString &text)
{
    QStringList pieces = text.split(u'\n');
    for (QString &piece : pieces) {
        if (piece.endsWith(u'\r'))
            piece.chop(1);
    }
    // "main\n" splits into "main" and an empty piece and is accepted. "a\nb" and "a\n\n" are
    // refused.
    if (pieces.size() == 1 || (pieces.size() == 2 && pieces[1].isEmpty()))
        return pieces[0].trimmed();
    return std::nullopt;
}

// A HEAD that points to a ref outside refs/heads is neither a branch nor a commit id and gives
// nullopt.
std::optional<QString> BrainRepository::branchName(const QString &headContents)
{
    const auto line = singleLine(headContents);
    if (!line)
        return std::nullopt;
    if (line->startsWith(headsPrefix()))
        return validBranchName(line->mid(headsPrefix().size()));
    if (isCommitId(*line))
        return QStringLiteral("detached");
    return std::nullopt;
}

std::optional<QString> BrainRepository::validBranchName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // The length is counted in visible characters: 60 pass, 61 do not.
    if (trimmed.isEmpty() || graphemeCount(trimmed) > kMaxBranchCharacters || trimmed.startsWith(u'-')
        || trimmed.contains(QStringLiteral("..")) || trimmed.endsWith(u'/') || trimmed.endsWith(QStringLiteral(".lock")))
        return std::nullopt;
    if (hasHiddenScalar(trimmed))
        return std::nullopt;
    return trimmed;
}
