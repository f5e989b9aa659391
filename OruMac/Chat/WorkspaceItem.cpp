/*
 * Keeps the files and folders attached to a conversation as stored items. attach() turns a URL
 * into a standard path, compares it with the paths of the conversation's stored items, makes a
 * bookmark, then inserts and saves a new item in the caller's context. A duplicate, a bookmark
 * that cannot be made and a failed save each reach the caller as a WorkspaceAttachError with text
 * for the person.
 */
#include "OruMac/Chat/WorkspaceItem.h"

#include "OruMac/Platform/Async.h"
#include "OruMac/Platform/Bookmark.h"
#include "OruMac/Platform/Log.h"

#include <QDir>
#include <QFileInfo>

WorkspaceItem::WorkspaceItem() : PersistentModel(entityDescription()) {}

const EntityDescription &WorkspaceItem::entityDescription()
{
    // Built on the first call and shared from then on, so the returned reference stays valid
    // between calls.
    static const EntityDescription entity =
        EntityDescription::Builder(kEntityName, &staticMetaObject,
                                   [] { return std::shared_ptr<PersistentModel>(new WorkspaceItem()); })
            .attribute(Key::conversationId)
            .attribute(Key::name)
            .attribute(Key::isFolder)
            .attribute(Key::bookmark)
            .attribute(Key::addedAt)
            .build();
    return entity;
}

// Only fills the item: nothing is stored until it is inserted into a context and saved, as
// attach() does.
std::shared_ptr<WorkspaceItem> WorkspaceItem::create(const QUuid &conversationId, const QString &name, bool isFolder,
                                                     const QByteArray &bookmark, const QDateTime &addedAt)
{
    std::shared_ptr<WorkspaceItem> item(new WorkspaceItem());
    item->setConversationId(conversationId);
    item->setName(name);
    item->setIsFolder(isFolder);
    item->setBookmark(bookmark);
    item->setAddedAt(addedAt);
    return item;
}

// The UTF-8 copy is made from m_description because the parameter has been moved from by then.
// This relies on m_description being declared before m_utf8, since members are initialised in
// declaration order.
WorkspaceAttachError::WorkspaceAttachError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

namespace {

const QLoggingCategory &attachLog()
{
    return ORU_LOG_MAC("workspace");
}

// The absolute path with "." and ".." folded and no trailing separator;
// symbolic links are kept as written, so a link and its target are two items.
std::optional<QString> standardizedPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    // For example "/home/a/../b/" becomes "/home/b", so both spellings count as one item in
    // attach().
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

// Empty when the stored bookmark cannot be decoded. standardizedPath() never gives an empty path,
// so such an item matches nothing in the duplicate check of attach().
QString WorkspaceItem::bookmarkedPath() const
{
    const auto bookmark = Bookmark::deserialize(this->bookmark());
    return bookmark ? bookmark->path : QString();
}

// Oldest attachment first. A failed fetch gives the same empty list as a chat without attachments;
// only the log tells them apart.
QList<std::shared_ptr<WorkspaceItem>> WorkspaceItem::items(const QUuid &conversationId, ModelContext &context)
{
    try {
        return context.fetch(FetchDescriptor<WorkspaceItem>(Key::conversationId == conversationId,
                                                            {{Key::addedAt, SortOrder::Forward}}));
    } catch (const std::exception &) {
        qCWarning(attachLog()) << "could not read a chat's attachments:" << failureForLog(std::current_exception())
                               << "- the chat is treated as having none";
        return {};
    }
}

std::shared_ptr<WorkspaceItem> WorkspaceItem::attach(const QUrl &url, const QUuid &conversationId,
                                                     ModelContext &context)
{
    const auto path = standardizedPath(url);
    if (path) {
        for (const auto &item : items(conversationId, context)) {
            if (item->bookmarkedPath() == *path)
                throw WorkspaceAttachError(WorkspaceAttachError::Kind::alreadyAttached,
                                           QStringLiteral("“") + item->name()
                                               + QStringLiteral("” is already attached to this chat."));
        }
    }
    // A URL that is not a local file has no path and so ends in the same noPermission error as a
    // bookmark that could not be made.
    const auto bookmark = path ? Bookmark::make(*path) : std::nullopt;
    if (!bookmark)
        throw WorkspaceAttachError(WorkspaceAttachError::Kind::noPermission,
                                   QStringLiteral("O.ru could not keep permission to that item. Choose it again."));

    // The root folder "/" has no file name, so its whole path serves as the name;
    // "/home/b/notes.txt" gives "notes.txt".
    const QString name = QFileInfo(*path).fileName().isEmpty() ? *path : QFileInfo(*path).fileName();
    auto item = create(conversationId, name, bookmark->isFolder, bookmark->serialize(),
                       QDateTime::currentDateTimeUtc());
    try {
        context.insert(item);
        context.save();
    } catch (const std::exception &) {
        qCWarning(attachLog()) << "could not save an attachment:" << failureForLog(std::current_exception())
                               << "- the new item is dropped and the person is told";
        // Only this insert goes: other unsaved work in the shared context
        // (an answer still streaming) must not be rolled back with it.
        try {
            context.remove(item);
        } catch (const std::exception &) {
            // Only logged, so that the caller still gets the notSaved error below and not this
            // second failure.
            qCWarning(attachLog()) << "could not drop the unsaved attachment:"
                                   << failureForLog(std::current_exception()) << "- it stays pending in the context";
        }
        throw WorkspaceAttachError(WorkspaceAttachError::Kind::notSaved,
                                   QStringLiteral("O.ru could not save that attachment. Nothing was added."));
    }
    return item;
}
