/*
 * Declares a persistent record whose values live in the model store rather than in fields of its
 * own. Each property is tied together by four parts: a Key entry, a getter and setter that go
 * through it, a Q_PROPERTY line and a change signal. The entity description lists the same keys
 * for the store, so adding or renaming a property means changing all of these together.
 */
#pragma once
// One folder linked to the external brain (an ordinary folder, an Obsidian
// vault, or a sidebar project), reached again through its bookmark.
#include "OruMac/Chat/BrainConnection.h"
#include "OruMac/Platform/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <QList>

#include <functional>
#include <memory>

class ModelContext;

class LinkedConnection : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid uuid READ uuid WRITE setUuid NOTIFY uuidChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString kindRaw READ kindRaw WRITE setKindRaw NOTIFY kindRawChanged)
    Q_PROPERTY(QByteArray bookmark READ bookmark WRITE setBookmark NOTIFY bookmarkChanged)
    Q_PROPERTY(QDateTime addedAt READ addedAt WRITE setAddedAt NOTIFY addedAtChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool linkEnabled READ linkEnabled WRITE setLinkEnabled NOTIFY linkEnabledChanged)
    Q_PROPERTY(bool isProject READ isProject WRITE setIsProject NOTIFY isProjectChanged)

public:
    static constexpr const char *kEntityName = "LinkedConnection";

    // Typed handles for the stored attributes. The numbers run from 0 to 7 in the same order in
    // which entityDescription adds the attributes, and the two should be kept in step.
    struct Key
    {
        static constexpr AttributeKey<LinkedConnection, QUuid> uuid{0, "uuid"};
        static constexpr AttributeKey<LinkedConnection, QString> name{1, "name"};
        static constexpr AttributeKey<LinkedConnection, QString> kindRaw{2, "kindRaw"};
        static constexpr AttributeKey<LinkedConnection, QByteArray> bookmark{3, "bookmark"};
        static constexpr AttributeKey<LinkedConnection, QDateTime> addedAt{4, "addedAt"};
        static constexpr AttributeKey<LinkedConnection, bool> enabled{5, "enabled"};
        static constexpr AttributeKey<LinkedConnection, bool> linkEnabled{6, "linkEnabled"};
        static constexpr AttributeKey<LinkedConnection, bool> isProject{7, "isProject"};
    };

    // Returns one shared description, which the constructor also hands to PersistentModel.
    static const EntityDescription &entityDescription();

    using Clock = std::function<QDateTime()>;

    // A new connection (not yet in any context): a fresh uuid, addedAt now,
    // enabled, not shared with phones, not a project.
    static std::shared_ptr<LinkedConnection> create(const QString &name, const QString &kindRaw,
                                                    const QByteArray &bookmark, const Clock &clock = {});

    // The enabled folders, projects included, oldest first; empty when the
    // fetch fails (the failure is logged).
    static QList<std::shared_ptr<LinkedConnection>> enabledConnections(ModelContext &context);
    // Builds a new value from the current name and bookmark on each call. A copy taken earlier
    // does not follow later changes to the record.
    BrainConnection brainConnection() const { return BrainConnection(name(), bookmark()); }

    // The accessors hold no state: get and set of the base class do the work, and the key's type
    // fixes the type of the value.
    QUuid uuid() const { return get(Key::uuid); }
    void setUuid(const QUuid &v) { set(Key::uuid, v); }
    QString name() const { return get(Key::name); }
    void setName(const QString &v) { set(Key::name, v); }
    QString kindRaw() const { return get(Key::kindRaw); }
    void setKindRaw(const QString &v) { set(Key::kindRaw, v); }
    QByteArray bookmark() const { return get(Key::bookmark); }
    void setBookmark(const QByteArray &v) { set(Key::bookmark, v); }
    QDateTime addedAt() const { return get(Key::addedAt); }
    void setAddedAt(const QDateTime &v) { set(Key::addedAt, v); }
    bool enabled() const { return get(Key::enabled); }
    void setEnabled(bool v) { set(Key::enabled, v); }
    bool linkEnabled() const { return get(Key::linkEnabled); }
    void setLinkEnabled(bool v) { set(Key::linkEnabled, v); }
    bool isProject() const { return get(Key::isProject); }
    void setIsProject(bool v) { set(Key::isProject, v); }

signals:
    // The signals are named by the NOTIFY parts above, so bindings on a property depend on its
    // signal keeping that exact name.
    void uuidChanged();
    void nameChanged();
    void kindRawChanged();
    void bookmarkChanged();
    void addedAtChanged();
    void enabledChanged();
    void linkEnabledChanged();
    void isProjectChanged();

private:
    // Private, so that records come from create or from the factory in the entity description. A
    // bare object would lack the uuid and the time that create sets.
    LinkedConnection();
};
