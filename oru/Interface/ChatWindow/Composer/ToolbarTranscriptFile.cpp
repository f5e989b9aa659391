/*
 * Suggests a file name for a transcript, writes the text, and ties the written file to a
 * conversation as a workspace item. write() comes before attach(), because the bookmark is made
 * for a file already in place. Failures to write, to make the bookmark or to save are logged and
 * returned as a value for the caller to act on.
 */
#include "oru/Interface/ChatWindow/Composer/ToolbarTranscriptFile.h"

#include "oru/Chat/WorkspaceItem.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace ToolbarTranscriptFile {

namespace {

const QLoggingCategory &toolbarTranscriptFileLog()
{
    return ORU_LOG_APP("transcript-save");
}

// Whether an item of the conversation already points at `path`.
bool holdsPath(ModelContext &context, const QUuid &conversationId, const QString &path)
{
    // Paths are compared as text, so the caller passes an absolute, cleaned path. Items whose
    // bookmark cannot be read back are passed over.
    const auto items = context.fetch(FetchDescriptor<WorkspaceItem>(WorkspaceItem::Key::conversationId == conversationId));
    for (const auto &item : items) {
        const auto bookmark = Bookmark::deserialize(item->bookmark());
        if (bookmark && QDir::cleanPath(bookmark->path) == path)
            return true;
    }
    return false;
}

} // namespace

QString suggestedName(const DocumentText::Doc &document)
{
    // "Meeting 10:30/2" becomes "Meeting 10.30.2.md".
    QString name = document.name;
    name.replace(QLatin1Char(':'), QLatin1Char('.'));
    name.replace(QLatin1Char('/'), QLatin1Char('.'));
    return name + QStringLiteral(".md");
}

bool write(const QString &path, const QString &body)
{
    const FileOps::Result result = FileOps::writeAtomically(path, body.toUtf8());
    if (!result)
        qCWarning(toolbarTranscriptFileLog()) << "transcript not written to" << Log::masked(path) << "errno" << result.error
                         << "- the person is asked to choose another place";
    return result.ok;
}

AttachOutcome attach(const QString &path, const QUuid &conversationId, ModelContext &context)
{
    // One spelling per place: "/notes/old/../a.md" becomes "/notes/a.md", which is what
    // holdsPath() needs to find a match.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    try {
        if (holdsPath(context, conversationId, clean))
            return AttachOutcome::alreadyAttached;
    } catch (const std::exception &error) {
        // A failed lookup does not stop the attach; the price is a possible second item for the
        // same file.
        qCWarning(toolbarTranscriptFileLog()) << "attached items could not be read:" << error.what() << "- attaching anyway";
    }
    const auto bookmark = Bookmark::make(clean);
    if (!bookmark) {
        qCWarning(toolbarTranscriptFileLog()) << "no bookmark for the written transcript" << Log::masked(clean) << "- it stays unattached";
        return AttachOutcome::noBookmark;
    }
    auto item = WorkspaceItem::create(conversationId, QFileInfo(clean).fileName(), bookmark->isFolder,
                                      bookmark->serialize(), QDateTime::currentDateTimeUtc());
    context.insert(item);
    try {
        context.save();
    } catch (const std::exception &error) {
        qCWarning(toolbarTranscriptFileLog()) << "the attached transcript could not be saved:" << error.what()
                         << "- the new item is dropped";
        // Left in the context, the unsaved item could be written by a later save, although the
        // caller was told that nothing was added.
        context.remove(item);
        return AttachOutcome::notSaved;
    }
    return AttachOutcome::attached;
}

} // namespace ToolbarTranscriptFile
