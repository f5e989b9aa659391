#pragma once
// Font files the program brings, shown to the desktop's font matching
// (fontconfig) as installed fonts, all at once, through a folder of links to
// them. Fontconfig reads a folder's faces once and keeps what it read in its
// own cache, so later launches read the cache instead of querying every face
// with FreeType (its character coverage over the whole character map), which
// is what registering each file as an application font costs at every launch.
//
// The folder is made in the program's cache folder and named after the files'
// paths, sizes and change times: fonts that change get a folder of a new name,
// which fontconfig reads afresh, so a stale cache is never used. A missing or
// unwritable fontconfig cache only means the faces are read at that launch.
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace FontFolder {

struct Offered
{
    QString link;   // the link fontconfig reads the face by (its file name)
    QString family; // the face's first family name, the one the font database files it under
};
// Keyed by the path of the font file as given.
using Offer = QHash<QString, Offered>;

// Makes (once per set of files as they are) a folder under `root` holding a
// link to each of `files`, and adds it to fontconfig's application fonts.
// Every file whose face fontconfig took is in the answer; a file it could not
// read or that could not be looked at is left out (the caller registers it by
// itself). Nothing when the folder cannot be made or fontconfig refuses it.
// Folders `root` held for files as they were before are removed when a new
// one is made. Only faces added before the font database is first filled
// are seen by it.
std::optional<Offer> offer(const QString &root, const QStringList &files);

// Removes every folder offer() made under `root`, and fontconfig's cache of
// each (the program's cache folder being emptied).
void clear(const QString &root);

// The folder's name for `files` as they are now; empty when one of them
// cannot be looked at.
QString folderName(const QStringList &files);

// Loads fontconfig's configuration and the system fonts' caches, which the
// first use of it in the process does anyway (tens of milliseconds'
// work): a thread that will use it soon can have it done ahead, elsewhere.
// Once per process; a thread that asks while another loads it waits for it.
void loadConfiguration();
// loadConfiguration() on one of the pool's threads (a thread of its own
// would keep the configuration, which lives as long as the process, in a
// heap of its own), to start as early as a launch can.
void loadConfigurationAhead();

} // namespace FontFolder
