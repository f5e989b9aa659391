#include "oru/App/ProjectFolders.h"

#include "oru/Chat/LinkedConnection.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/ModelStore.h"

#include <QUrl>

namespace ProjectFolders {

QByteArray bookmarkOf(const QString &folderPath)
{
    const auto bookmark = Bookmark::make(folderPath);
    return bookmark ? bookmark->serialize() : QByteArray();
}

QString pathOf(const QByteArray &bookmark)
{
    const auto decoded = Bookmark::deserialize(bookmark);
    return decoded ? decoded->path : QString();
}

std::shared_ptr<LinkedConnection> link(const QString &folderPath, ModelContext &context)
{
    // One way of linking for the sidebar and Settings: the same refusals, the
    // same bookmark the brain and the chat window resolve.
    try {
        return LinkedConnection::link(QUrl::fromLocalFile(folderPath), ConnectionKind::folder, context, true);
    } catch (const ConnectionStoreError &e) {
        throw ProjectLinkError(e.what());
    }
}

} // namespace ProjectFolders
