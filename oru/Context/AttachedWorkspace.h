#pragma once
// Reading the files and folders attached to a conversation, again for every
// question, so a question always carries their current text. A folder is
// walked with the brain's folder walk (same ignore rules and types, no
// recordings) and every file goes through the one document reader.
//
// Named apart from the errands' own workspace folder: this one is the set of
// things the person attached to a chat.
//
// Blocking: it reads files, so it runs off the interface thread, and it
// touches no store — it takes plain paths and gives plain values.
#include "oru/Context/DocumentReader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace AttachedWorkspace {

// Per attached folder: files read, largest file, text kept per document.
inline constexpr int kFolderFileLimit = 400;
inline constexpr qint64 kFolderMaxFileSize = 2'000'000;
inline constexpr qint64 kDocumentCharacters = 60'000;

struct Document
{
    QString source; // the file name, or the path inside the attached folder
    QString text;
    bool operator==(const Document &) const = default;
};

struct ReadResult
{
    QList<Document> documents; // in reading order
    QStringList warnings;      // sentences for the person
    bool operator==(const ReadResult &) const = default;
};

// One attachment as the question context hands it over.
struct Attachment
{
    QString name;
    QString path; // absolute local path
    bool isFolder = false;
};

struct ReadAttachment
{
    QString name;
    bool isFolder = false;
    ReadResult result;
    bool operator==(const ReadAttachment &) const = default;
};

// Asked before each file of a folder; once it says yes the folder's reading
// is dropped whole (nothing read from it, no warnings).
using Cancelled = std::function<bool()>;

// The text of one attached file or folder, and a sentence for everything
// left out: a file that could not be read (with why, when it was turned away
// for what it is), a file of which only the start was read, files and
// folders whose names are not valid text (named, escaped), and a folder that
// could not be opened. `limits` bound what one file may take in.
ReadResult read(const QString &path, bool isFolder, const Cancelled &cancelled = {},
                const DocumentText::ReadLimits &limits = {});

// Every attachment in order, each read inside its own use of the item.
QList<ReadAttachment> readAttachments(const QList<Attachment> &attachments, const Cancelled &cancelled = {});

} // namespace AttachedWorkspace
