#include "OruMac/Chat/LinkedConnection.h"

LinkedConnection::LinkedConnection() : PersistentModel(entityDescription()) {}

const EntityDescription &LinkedConnection::entityDescription()
{
    static const EntityDescription entity =
        EntityDescription::Builder(kEntityName, &staticMetaObject,
                                   [] { return std::shared_ptr<PersistentModel>(new LinkedConnection()); })
            .attribute(Key::uuid)
            .attribute(Key::name)
            .attribute(Key::kindRaw)
            .attribute(Key::bookmark)
            .attribute(Key::addedAt)
            .attribute(Key::enabled, true)
            .attribute(Key::linkEnabled, false)
            .attribute(Key::isProject, false)
            .build();
    return entity;
}

std::shared_ptr<LinkedConnection> LinkedConnection::create(const QString &name, const QString &kindRaw,
                                                           const QByteArray &bookmark, const Clock &clock)
{
    std::shared_ptr<LinkedConnection> c(new LinkedConnection());
    c->setUuid(QUuid::createUuid());
    c->setName(name);
    c->setKindRaw(kindRaw);
    c->setBookmark(bookmark);
    c->setAddedAt(clock ? clock().toUTC() : QDateTime::currentDateTimeUtc());
    return c;
}
