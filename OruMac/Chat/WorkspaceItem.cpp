#include "OruMac/Chat/WorkspaceItem.h"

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
