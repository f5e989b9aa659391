#include "oru/Chat/WorkspaceItem.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/FileNameText.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

WorkspaceItem::WorkspaceItem() : PersistentModel(entityDescription()) {}

const EntityDescription &WorkspaceItem::entityDescription()
{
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

WorkspaceError::WorkspaceError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

WorkspaceError WorkspaceError::alreadyAdded(const QString &name)
{
    return WorkspaceError(Kind::alreadyAdded,
                          QStringLiteral("“") + name + QStringLiteral("” is already attached to this chat."));
}

WorkspaceError WorkspaceError::bookmark()
{
    return WorkspaceError(Kind::bookmark,
                          QStringLiteral("O.ru could not keep permission to that item. Choose it again."));
}

WorkspaceError WorkspaceError::persistence()
{
    return WorkspaceError(Kind::persistence, QStringLiteral("O.ru could not save that attachment. Nothing was added."));
}

WorkspaceError WorkspaceError::nameNotText(const QString &shownName)
{
    return WorkspaceError(Kind::nameNotText,
                          QStringLiteral("“") + shownName
                              + QStringLiteral("” cannot be attached: its name is not valid UTF-8 text. Rename it "
                                               "and attach it again."));
}

WorkspaceError WorkspaceError::notRegular(const QString &name)
{
    return WorkspaceError(Kind::notRegular,
                          QStringLiteral("“") + name
                              + QStringLiteral("” cannot be attached: it is a pipe, a device or a socket, not a file "
                                               "or folder O.ru can read."));
}

namespace {

const QLoggingCategory &attachLog()
{
    return ORU_LOG_APP("workspace");
}

// The absolute path with "." and ".." folded and no trailing separator;
// symbolic links are kept as written, so a link and its target are two items.
std::optional<QString> standardizedPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// The path's bytes as the address carries them: decoding an address to text
// replaces bytes that are not UTF-8, and the path made of that text names
// no file.
QByteArray nativePath(const QUrl &url)
{
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

// Refuses a local address whose path is not valid UTF-8, naming the part
// that is not: the last name when it is at fault, else the whole path.
void requireTextPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    const QByteArray native = nativePath(url);
    if (FileNameText::isText(native))
        return;
    QByteArray last = native;
    while (last.endsWith('/'))
        last.chop(1);
    last = last.mid(last.lastIndexOf('/') + 1);
    throw WorkspaceError::nameNotText(FileNameText::shown(FileNameText::isText(last) ? native : last));
}

// Whether what the path leads to (through links) is a regular file or a
// folder; a status that cannot be read is left for the bookmark to judge.
bool isFileOrFolder(const QString &path)
{
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return true;
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

} // namespace

QString WorkspaceItem::bookmarkedPath() const
{
    const auto bookmark = Bookmark::deserialize(this->bookmark());
    return bookmark ? bookmark->path : QString();
}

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

std::optional<QUrl> WorkspaceItem::resolvedURL()
{
    const auto saved = Bookmark::deserialize(bookmark());
    if (!saved)
        return std::nullopt;
    const auto resolution = saved->resolve();
    if (!resolution)
        return std::nullopt;
    if (resolution->stale) {
        const Bookmark::Access access(*saved);
        if (const auto fresh = Bookmark::make(resolution->path)) {
            setBookmark(fresh->serialize());
            if (ModelContext *context = modelContext()) {
                try {
                    context->save();
                } catch (const std::exception &) {
                    qCWarning(attachLog()) << "could not save a renewed attachment bookmark:"
                                           << failureForLog(std::current_exception())
                                           << "- it is renewed again next time";
                }
            }
        } else {
            qCInfo(attachLog()) << "a stale attachment bookmark could not be renewed - the old one is kept";
        }
    }
    return QUrl::fromLocalFile(resolution->path);
}

std::shared_ptr<WorkspaceItem> WorkspaceItem::attach(const QUrl &url, const QUuid &conversationId,
                                                     ModelContext &context)
{
    requireTextPath(url);
    const auto path = standardizedPath(url);
    if (path) {
        for (const auto &item : items(conversationId, context)) {
            const auto resolved = item->resolvedURL();
            if (resolved && standardizedPath(*resolved) == path)
                throw WorkspaceError::alreadyAdded(item->name());
        }
    }
    const auto target = path ? Bookmark::make(*path) : std::nullopt;
    if (!target)
        throw WorkspaceError::bookmark();
    // Held until the item is stored or refused: a failed save must stop it too.
    const Bookmark::Access access(*target);

    const QString name = QFileInfo(*path).fileName().isEmpty() ? *path : QFileInfo(*path).fileName();
    // A pipe would hold every later read of it, and a device has no end.
    if (!isFileOrFolder(*path))
        throw WorkspaceError::notRegular(name);
    auto item = create(conversationId, name, target->isFolder, target->serialize(), QDateTime::currentDateTimeUtc());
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
            qCWarning(attachLog()) << "could not drop the unsaved attachment:"
                                   << failureForLog(std::current_exception()) << "- it stays pending in the context";
        }
        throw WorkspaceError::persistence();
    }
    return item;
}
