/*
 * Describes the stored form of a linked folder, creates new records and fetches the enabled ones.
 * New records start from the defaults in the entity description, and create fills in the rest
 * without inserting the record into a context. The key of a BrainConnection is also derived here,
 * from the bookmark alone.
 */
#include "OruMac/Chat/LinkedConnection.h"

#include "OruMac/Platform/Crypto.h"
#include "OruMac/Platform/Log.h"

LinkedConnection::LinkedConnection() : PersistentModel(entityDescription()) {}

const EntityDescription &LinkedConnection::entityDescription()
{
    // Built once, on first use. The factory uses plain new because the constructor is private and
    // std::make_shared could not call it.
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

BrainConnection::BrainConnection(const QString &name, const QByteArray &bookmark)
    : key(keyOf(bookmark))
    , name(name)
    , bookmark(bookmark)
{
}

// Equal bookmark bytes give the same key whatever the name, so a rename keeps the key and a new
// bookmark changes it.
QString BrainConnection::keyOf(const QByteArray &bookmark)
{
    return Crypto::sha256Hex(bookmark);
}

QList<std::shared_ptr<LinkedConnection>> LinkedConnection::enabledConnections(ModelContext &context)
{
    QList<std::shared_ptr<LinkedConnection>> all;
    try {
        all = context.fetch(FetchDescriptor<LinkedConnection>(ModelPredicate<LinkedConnection>::all(),
                                                             {{Key::addedAt, SortOrder::Forward}}));
    } catch (const std::exception &e) {
        qCWarning(ORU_LOG_MAC("store")) << "the linked folders could not be read:" << Log::masked(QString::fromUtf8(e.what()))
                                        << "- none are taken this time";
        return {};
    }
    // Filtering keeps the fetched order, so the result stays sorted by addedAt.
    QList<std::shared_ptr<LinkedConnection>> enabled;
    for (const auto &record : all)
        if (record->enabled())
            enabled << record;
    return enabled;
}

std::shared_ptr<LinkedConnection> LinkedConnection::create(const QString &name, const QString &kindRaw,
                                                           const QByteArray &bookmark, const Clock &clock)
{
    std::shared_ptr<LinkedConnection> c(new LinkedConnection());
    c->setUuid(QUuid::createUuid());
    c->setName(name);
    c->setKindRaw(kindRaw);
    c->setBookmark(bookmark);
    // An empty clock falls back to the system time; either way the stored time is UTC.
    c->setAddedAt(clock ? clock().toUTC() : QDateTime::currentDateTimeUtc());
    return c;
}
