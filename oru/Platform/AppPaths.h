#pragma once
// Where the application keeps its files on disk. Every function returns an
// absolute path and creates the folder (and its parents) on first use.
//
//   applicationSupport()  $XDG_DATA_HOME/O.ru          (~/.local/share/O.ru)
//   caches()              $XDG_CACHE_HOME/O.ru         (~/.cache/O.ru)
//   privateTemp()         $XDG_RUNTIME_DIR/O.ru, else caches()/tmp  (0700, never /tmp)
//   groupContainer(id)    $XDG_DATA_HOME/O.ru-groups/<id>
//
// When ORU_HOME is set it roots all of them instead:
//   $ORU_HOME/data/O.ru, $ORU_HOME/cache/O.ru, $ORU_HOME/runtime/O.ru,
//   $ORU_HOME/data/O.ru-groups/<id>
// The environment is read on every call (nothing is cached), so tests may
// switch ORU_HOME between cases. ORU_HOME must be absolute: a relative one
// makes every function throw RelativeHome (see environmentProblem()).
//
// Every folder here, new or already there, is private to this user: mode
// 0700 (a wider mode is tightened) and owned by this user (else UnsafeFolder).
//
// Failures to create a folder throw AppPathsError.
#include <QString>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

struct stat;

class AppPathsError : public std::runtime_error
{
public:
    enum class Kind {
        CannotCreate,     // mkdir failed
        UnsafeFolder,     // exists but is a link, not a folder, or owned by someone else
        NoPrivateTemp,    // no candidate for the private temporary folder was usable
        InvalidGroupId,   // group id is empty or has characters outside [A-Za-z0-9.-]
        RelativeHome,     // ORU_HOME is set to a relative path
    };
    AppPathsError(Kind kind, const QString &path, int error, const QString &message);
    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }
    int error() const { return m_error; }   // errno, 0 when not from a system call

private:
    Kind m_kind;
    QString m_path;
    int m_error;
};

class AppPaths
{
public:
    // The environment variable that roots every folder (tests, portable runs).
    static constexpr const char *kHomeVariable = "ORU_HOME";
    // The application's own folder name and the shared group container id.
    static constexpr const char *kFolderName = "O.ru";
    static constexpr const char *kGroupsFolderName = "O.ru-groups";
    static constexpr const char *kDefaultGroupId = "group.ai.quoril.oru";

    // What makes the environment unusable (a relative ORU_HOME), as a
    // sentence to print before quitting; nullopt when it is fine.
    static std::optional<QString> environmentProblem();

    // Application support: stores, Memory, Tasks, ... (mode 0700).
    static QString applicationSupport();
    // Regenerable caches (mode 0700).
    static QString caches();
    // Private temporary folder, mode 0700, owned by this user, never a symbolic
    // link and never under the shared /tmp. A pre-existing folder with a looser
    // mode is tightened; an unusable one (link, other owner, not a folder) is
    // skipped for the next candidate. Throws when none works.
    static QString privateTemp();
    // A fresh unique path inside privateTemp() whose file name is exactly
    // cleanFileName(baseName): the file goes in its own new 0700 folder (so the
    // name the person sees stays as given); the file itself is not created.
    // Remove that folder when done: FileOps::removeRecursively(QFileInfo(p).path()).
    static QString privateTempFile(const QString &baseName);
    // The application-group container for groupId (mode 0700).
    // The id must be reverse-DNS characters only ([A-Za-z0-9.-], not "." or
    // ".." or starting with '.'); anything else throws InvalidGroupId.
    static QString groupContainer(const QString &groupId = QString::fromLatin1(kDefaultGroupId));

    // True when `path` is one of the program's own folders or lies inside
    // one: its application-support, caches and group folders and its private
    // temporary folder; under ORU_HOME, everything in the home's data, cache
    // and runtime folders. Decided on the names as given (no link resolved)
    // and without making anything; false for a relative path or an unusable
    // environment. What is inside is the program's to keep private.
    static bool isOwnFolder(const QString &path);

    // True when groupId may name a group container.
    static bool isValidGroupId(const QString &groupId);
    // A single safe file-name component: path separators and control
    // characters removed, a name of only dots becomes "file", empty becomes
    // "file", at most 200 UTF-16 units.
    static QString cleanFileName(const QString &baseName);

    // Makes sure `path` is a real folder owned by this user with exactly
    // `mode`: creates it when missing (missing folders above it 0700, see
    // PrivateFiles::makeMissingFolders), tightens the mode when looser,
    // refuses a symbolic link or a folder owned by someone else.
    // Throws AppPathsError. Exposed for areas that keep their own private folders.
    static void ensurePrivateFolder(const QString &path, mode_t mode = 0700);

    // Tests: the owner the folder checks read for a folder comes from
    // `lookup` (given the folder's status) instead of the file system, so a
    // folder of another user can be stood in where the tests may not give
    // one away (changing owners needs privileges). nullptr restores the
    // file system's answer.
    using OwnerLookup = uid_t (*)(const struct stat &status);
    static void setOwnerLookupForTesting(OwnerLookup lookup);

private:
    static QString dataRoot();
    static QString cacheRoot();
};
