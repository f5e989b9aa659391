#pragma once
// The one walk over a folder on disk that the external brain and the
// attached-folder reader share: the documents it can read and, on request,
// the recordings it can transcribe, honouring the folder's ignore rules, a
// per-file size limit and an optional count limit. It also holds the
// relative-path rule every reader of a linked folder uses, and the checks the
// brain's partial refreshes make on one changed path.
//
// Paths are absolute file-system paths. The walk never follows a symbolic
// link below the folder it was given (links are neither listed nor entered),
// and hidden names (starting with ".") are neither listed nor entered. Within
// one directory entries come in byte order of their names, each directory's
// contents right after the directory itself.
//
// Nothing here fails or keeps state between calls: a problem gives a shorter
// or empty answer, and scans of different folders may run at the same time.
#include "oru/FolderWalk/BrainRepository.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace FolderScan {

// Whether a name is hidden (it starts with "."). The walk neither lists nor
// enters hidden names, and every other reader of a linked folder (the changed
// file checks, the folder watcher) leaves them out the same way.
bool isHiddenName(QAnyStringView name);
// Whether any component of a path relative to a folder is a hidden name.
bool hasHiddenComponent(QStringView relativePath);

// The 36 extensions of documents and the 13 of recordings, lower case.
const QSet<QString> &documentExtensions();
const QSet<QString> &mediaExtensions();

// What a path names on disk, read without following a final symbolic link.
enum class NameKind { directory, file, symbolicLink, missing };

// One lstat: a failure of any kind is `missing`; anything that is neither a
// directory nor a link (pipe, socket, device included) is `file`.
NameKind nameKind(const QString &path);

struct Parameters
{
    QString root;                       // the folder to walk
    int limit = 0;                      // most files listed, documents and media together
    bool unlimited = false;             // no count limit
    qint64 maxFileSize = 0;             // larger documents are counted and left out
    bool includeMedia = false;          // also list recordings
    std::optional<QString> ignoreRoot;  // whose ignore rules apply; absent means `root`
};

struct Result
{
    QStringList documents;                  // in walk order
    QStringList media;                      // in walk order; empty without includeMedia
    bool truncated = false;                 // the limit stopped the walk with a file to spare
    int oversizedCount = 0;                 // documents over maxFileSize
    // Files the walk would have listed and folders it would have entered,
    // left out because their names are not valid UTF-8 text (a path made of
    // such a name names no file). Paths relative to the root as
    // FileNameText::shown writes them, folders with a final "/", in walk order.
    QStringList namesNotText;
    std::optional<BrainRepository> repository;  // present when a ".git" was seen

    bool operator==(const Result &) const = default;
};

// What the attached-folder reader asks for: at most 400 files of at most
// 2,000,000 bytes each, no recordings.
Parameters attachedFolder(const QString &root);
// What the brain asks for a linked folder (or a changed subfolder of it):
// no count limit, 64 MiB per document.
inline constexpr qint64 kBrainMaxFileSize = 67'108'864;
Parameters linkedFolder(const QString &root, bool includeMedia, std::optional<QString> ignoreRoot = std::nullopt);

Result scan(const Parameters &parameters);

// The path of `path` relative to `root` (no leading "/") after resolving
// symbolic links in both and removing "." and ".."; "" for the root itself;
// nullopt outside the root. "/x/ab" is not inside "/x/a".
std::optional<QString> relativePath(const QString &path, const QString &root);

// The same for a path the folder watcher reported: the event path is only
// cleaned, and compared with the folder as given, with its links resolved, and
// as the system's realpath gives it, the first match winning.
std::optional<QString> relativeEventPath(const QString &eventPath, const QString &folder);

// What a relative path inside the folder names, stopping at the first
// symbolic link met on the way (whose relative path is given).
struct PathKind
{
    NameKind kind = NameKind::missing;
    QString linkPath;  // for symbolicLink: the components up to the link

    bool operator==(const PathKind &) const = default;
};
PathKind pathKind(const QString &relativePath, const QString &folder);

// Whether one changed file is a document the index may read: inside the
// folder, no hidden name below the folder, a document extension, a regular file (not a link), at most
// `maxFileSize` bytes, and not ignored.
bool entryForChangedPath(const QString &path, const QString &folder, qint64 maxFileSize);
// The same for a recording the index may transcribe; no size limit.
bool entryForChangedFile(const QString &path, const QString &folder);

// For the readers of a folder's small files (ignore files, git's files): up
// to `maxBytes` bytes of `path`, which must be a regular file reached without
// following a final symbolic link; nullopt when it is not or cannot be read.
// A caller that must refuse larger files asks for one byte more than it takes.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

} // namespace FolderScan
