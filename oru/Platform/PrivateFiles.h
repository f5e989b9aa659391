#pragma once
// What the program keeps in its own folders (chats, notes, indexes, settings,
// errands, caches) is for the person's account alone: every file it makes
// there is 0600 and every folder 0700, whatever the creation mask of the
// process, and one of its own that an older version left open to others is
// narrowed when it is next used. The person's own places (a linked folder, a
// destination they chose, the folders above the program's own) are never
// changed. Nothing here follows a symbolic link to change a mode.
//
// Every function reports failure through FileOps::Result and never throws.
#include "oru/Platform/FileOps.h"

#include <QString>
#include <sys/types.h>

namespace PrivateFiles {

inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kFolderMode = 0700;

// Makes `path` a folder, together with every missing folder above it; each
// new folder is exactly 0700. Folders that already exist are narrowed to
// 0700 when they are ours (see narrow()) and either `path` itself or one of
// the program's own folders (AppPaths::isOwnFolder); any other existing
// folder on the way is left as it is. A symbolic link on the way is followed
// but never changed. Fails with ENOTDIR when something other than a folder
// stands on the way.
FileOps::Result makeFolder(const QString &path);

// Makes only the folders of `path` that are missing, each exactly 0700, and
// changes nothing that is already there.
FileOps::Result makeMissingFolders(const QString &path);

// Drops the group and other permission bits of the file or folder at
// `path` when it is ours: owned by the account this thread acts as on the
// file system (a program run as root leaves others' items alone too), a
// regular file or a folder, named without following a link. A missing path,
// a link, another account's item and any other kind are left alone and
// count as success; only a narrowing that was due and failed is a failure.
FileOps::Result narrow(const QString &path);

// Creates `path` as a new empty file of exactly 0600, never through a link
// and never over anything already there (EEXIST).
FileOps::Result createFile(const QString &path);

// The files SQLite keeps beside a database: it gives each the mode of the
// database file when it makes it.
inline constexpr const char *kDatabaseCompanions[] = {"-wal", "-shm", "-journal"};

// Narrows an existing database file and its companions (see narrow()).
FileOps::Result narrowDatabase(const QString &path);

// Readies `path` before SQLite opens it: a missing database file is created
// empty with 0600, so the companions SQLite makes later are 0600 too, and
// the database and its companions that exist are narrowed. A failure to
// create is reported but SQLite, opening the same path, says what is wrong.
FileOps::Result prepareDatabase(const QString &path);

} // namespace PrivateFiles
