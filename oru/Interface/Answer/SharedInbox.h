#pragma once
// The application's side of the shared inbox that the share extension fills.
//
// The extension puts each shared file into a folder of its own, named by a
// UUID, inside "SharedInbox" in the application-group container
// "group.ai.quoril.oru", and records the shares being read into conversations
// in the group's shared defaults under "share-being-read":
//
//   share id -> {"conversation": UUID text,
//                "files": [{"path": "SharedInbox/<UUID>/<name>", "type", "key"}],
//                "url": page address, "notes": [text]}
//
// The application never creates entries. It settles a file whose transcript
// arrived (the file leaves the record and the disk), replaces a file in which
// no speech was heard by a note, removes a note once the chat window took it,
// and drops an entry left without files, notes and "url".
//
// Everything from the inbox is outside input, checked before use:
//  - a shared file counts only directly inside a UUID folder directly inside
//    the inbox, after symbolic links are resolved; a record path that is
//    absolute or has empty, "." or ".." components is refused outright;
//  - the file itself must not be a symbolic link; when its attributes cannot
//    be read it is refused (the check fails closed);
//  - only such a UUID folder is ever deleted, and never through a link.
//
// A namespace of operations without state of its own; main thread only.
#include "oru/Platform/UserDefaults.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace SharedInbox {

inline constexpr const char *kGroupId = "group.ai.quoril.oru";
inline constexpr const char *kInboxFolderName = "SharedInbox";
inline constexpr const char *kRecordKey = "share-being-read";

struct File
{
    QUrl url;                    // the group container with the entry's "path" appended
    std::optional<QString> type; // the file's uniform type identifier
    std::optional<QString> key;  // the transcription key (a job's localKey)
    bool operator==(const File &) const = default;
};

struct Share
{
    QString id;
    std::optional<QDateTime> at; // the record carries no date: always absent
    std::optional<QUrl> page;    // from "url" when it parses as a URL
    QList<File> files;
    QStringList notes;
    bool operator==(const Share &) const = default;
};

struct InProgress
{
    QString id;         // the share id
    QUuid conversation; // the conversation the share is read into
    Share share;
    bool operator==(const InProgress &) const = default;
};

// The group container's folder, or absent when the system gives none.
std::optional<QUrl> containerURL();
// The inbox folder: "SharedInbox" in the container, only when a real folder
// is there (a symbolic link does not count).
std::optional<QUrl> inboxURL();

// The record, share id -> entry; empty when the suite does not open, the key
// is missing or any value is not a dictionary.
DefaultsDictionary readRecord();

// The shares in progress, in the record's enumeration order. Entries without
// a parsable "conversation" are skipped; file entries without "path" or
// failing the checks are left out; an entry with no page, no file and no note
// is skipped (it stays in the record).
QList<InProgress> sharesInProgress();

// The first share in progress of the conversation with a file whose key
// equals `key`, and that file.
std::optional<std::pair<InProgress, File>> find(const QString &key, const QUuid &conversation);

// The file's path below `base` (standardized paths, links not resolved), or
// absent when the file is not below it.
std::optional<QString> relativePath(const QUrl &file, const QUrl &base);

// The UUID folder directly inside the inbox that holds the file (links
// resolved), or absent.
std::optional<QUrl> fileFolder(const QUrl &file);

// The URL unchanged when it is an acceptable shared file: it has a file
// folder, and its attributes can be read and do not say symbolic link.
std::optional<QUrl> checkedFileURL(const QUrl &file);

// The one read-modify-write of the record: applies `change` to the share's
// entry (nothing happens without one), drops the entry when it is left with
// no files, no notes and no "url" key, and writes the whole record back.
using EntryChange = std::function<void(DefaultsDictionary &entry)>;
void updateShare(const InProgress &share, const EntryChange &change);

// The file leaves the share's record (when its path below the container can
// be formed) and, in every case, its folder leaves the disk.
void finishFile(const File &file, const InProgress &share);
// Replaces every file entry with that path by the note (appended to
// "notes"); true when the entry changed.
bool replaceFileWithNote(const InProgress &share, const QString &relativePath, const QString &note);
// Removes the first note equal to `note`.
void removeNote(const InProgress &share, const QString &note);
// Deletes the file's UUID folder with everything in it (failures ignored);
// nothing without a file folder.
void removeFile(const File &file);

// ---- reading helpers (exposed for tests)
// "files" as a list of text dictionaries, or absent when it is missing or
// anything in it is not a dictionary of texts.
std::optional<QList<QMap<QString, QString>>> readFiles(const DefaultsDictionary &entry);
// "notes" as texts, or absent when missing or not an array of texts.
std::optional<QStringList> readNotes(const DefaultsDictionary &entry);
// A relative path from the record that may name something in the container:
// not empty, not absolute, no empty, "." or ".." component.
bool isSafeRecordPath(const QString &path);
// A UUID in its 36-character hyphenated text form (any letter case).
bool isUuidText(const QString &text);

} // namespace SharedInbox
