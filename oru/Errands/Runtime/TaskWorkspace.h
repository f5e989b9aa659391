#pragma once
// An errand's own folder of files, and the only way the errand's tools and
// its runtime reach it.
//
// Every path the model names is a relative path of plain names below the
// workspace. It is never joined into a path string and handed to the system
// to resolve again: each access starts from a descriptor of the workspace
// folder and opens one name at a time relative to the folder before it,
// never following a symbolic link. A link anywhere on the way is refused, even
// one that would stay inside, so swapping a folder for a link between a check
// and a use cannot lead a read or a write outside.
//
// Results the runtime had to cut are kept whole beside the workspace, in the
// errand's "offloads" folder, which the model can read but never write. The
// model names them as "offloads/<name>" (the path the cut note gives); such a
// path reads the kept file first, then, for errands recorded before results
// were kept apart, the file of that name inside the workspace. A file_write
// can therefore never stand in for what the person sees as a step's result.
//
// Disk work: call every member off the interface thread.
#include "oru/Errands/Contract/TaskStepFailure.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <stdexcept>

// Why a workspace path was refused before anything was read or written. The
// path is kept exactly as the caller gave it, so messages quote what the
// model sent.
class TaskWorkspaceRefusal : public std::runtime_error, public TaskLocalizedError
{
public:
    enum class Kind {
        badPath,  // absolute, from "~", no name, a "." or ".." name, or a link on the way
        missing,  // no readable regular file there
        notText,  // the bytes are not UTF-8
        keptByOru // a write into the folder where the runtime keeps cut results
    };
    explicit TaskWorkspaceRefusal(Kind kind, QString path = {});
    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    QString errorDescription() const override;

private:
    Kind m_kind;
    QString m_path;
};

// A workspace access the file system refused (errno in error()).
class TaskWorkspaceError : public std::runtime_error, public TaskLocalizedError
{
public:
    TaskWorkspaceError(int error, const QString &message);
    int error() const { return m_error; }
    QString errorDescription() const override;

private:
    int m_error;
};

struct TaskWorkspace
{
    using Refusal = TaskWorkspaceRefusal;

    // The folder name, beside the workspace, of results the runtime kept
    // whole; also the first name of the paths the model reads them by.
    static constexpr const char *kKeptResultsFolder = "offloads";

    // The errand's workspace folder. Nothing is created until something is
    // written; a missing folder lists nothing.
    QString root;

    // The workspace of errand `id` in an errand store whose root is `storeRoot`.
    static TaskWorkspace forErrand(const QString &storeRoot, const QUuid &id);

    // The plain names of a model's path: split at "/", empty names dropped.
    // Throws Refusal badPath for a path that begins with "/" or "~", has no
    // name left, or has a "." or ".." name or a NUL character.
    static QStringList names(const QString &path);

    // The address of a relative path inside the workspace, for showing and
    // logging only (every access walks by descriptor). Throws like names().
    QString resolve(const QString &path) const;

    // Where the runtime keeps cut results: "offloads" beside the workspace.
    QString keptResultsRoot() const;

    struct Entry
    {
        QString path;  // relative to the workspace, names joined with "/"
        qint64 size = 0;
        bool operator==(const Entry &) const = default;
    };
    // Every regular file at any depth (hidden ones too; folders and links are
    // left out, and no link is followed), and the kept results as
    // "offloads/<name>", sorted by path. Empty when nothing can be listed.
    QList<Entry> list() const;

    // A stretch of a text file, counted in UTF-16 code units.
    struct TextWindow
    {
        QString text;     // the whole characters that overlap the asked stretch
        qint64 start = 0; // where `text` begins in the file's text
        qint64 total = 0; // the length of the file's whole text
    };
    // Reads the file in chunks and keeps only the characters of
    // [from, from + length) (a character split by either edge is kept whole),
    // so a huge file costs one chunk and one window of memory. The whole file
    // is still checked to be UTF-8. Throws Refusal badPath, missing or notText.
    TextWindow readWindow(const QString &path, qint64 from, qint64 length) const;

    // The file's whole text. Throws Refusal badPath, missing or notText.
    QString read(const QString &path) const;

    // Writes `text` (UTF-8) at `path`, replacing a file there whole or not at
    // all and making the folders on the way. Throws Refusal badPath, Refusal
    // keptByOru for a path in the kept results, or TaskWorkspaceError.
    void write(const QString &text, const QString &path) const;

    // The runtime's copy of a whole result it had to cut, at `path`
    // ("offloads/<name>"), outside what the model can write. Throws Refusal
    // badPath when the path is not in the kept results, else like write().
    void keepResult(const QString &path, const QString &text) const;

    bool operator==(const TaskWorkspace &) const = default;
};

namespace TaskFiles {

// Creates `path` and its missing parents (0700); an existing folder is fine,
// and one of the program's own is narrowed to 0700 (PrivateFiles::makeFolder).
// Throws TaskWorkspaceError.
void makeFolder(const QString &path);

// Throws TaskWorkspaceError for the failed `what` and the system's words of
// `error`.
[[noreturn]] void throwFileError(int error, const QString &what);

// Writes all of `data` to `fd`, going on after short writes and interrupts.
// Throws TaskWorkspaceError naming `what`.
void writeAll(int fd, const char *data, qint64 size, const QString &what);

// Creates an empty file at `path` (an existing file is emptied; a link at the
// name is not followed). Throws TaskWorkspaceError naming the file.
void createEmptyFile(const QString &path);

} // namespace TaskFiles
