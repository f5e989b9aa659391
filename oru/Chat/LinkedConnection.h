#pragma once
// One folder linked to the external brain (an ordinary folder, an Obsidian
// vault, or a sidebar project), reached again through its bookmark.
//
// A connection comes into being only through link(), which refuses a second
// connection for a folder that is already covered (also when the new path
// reaches it through ".", "..", a trailing slash or a symbolic link), writes
// the bookmark once and saves in the same step. Nothing here changes a
// connection afterwards: Settings switches `enabled`/`linkEnabled` and removes.
#include "oru/Chat/BrainConnection.h"
#include "oru/Platform/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class ModelContext;

// What the person chose to link. It records the choice and picks the
// chooser's starting folder; the brain never sees it.
enum class ConnectionKind { obsidian, folder };

namespace ConnectionKinds {
// Every kind, in declaration order.
QList<ConnectionKind> all();
QString toRaw(ConnectionKind kind); // "obsidian" / "folder"
// None for any other text.
std::optional<ConnectionKind> fromRaw(const QString &raw);
} // namespace ConnectionKinds

// Why a folder was not linked. `description()` (and `what()`, in UTF-8) is the
// text shown to the person; names sit in typographic quotation marks.
class ConnectionStoreError : public std::runtime_error
{
public:
    enum class Kind { alreadyLinked, alreadyProject, bookmark, persistence };

    static ConnectionStoreError alreadyLinked(const QString &name) { return {Kind::alreadyLinked, name}; }
    static ConnectionStoreError alreadyProject(const QString &name) { return {Kind::alreadyProject, name}; }
    static ConnectionStoreError bookmark() { return {Kind::bookmark, {}}; }
    static ConnectionStoreError persistence() { return {Kind::persistence, {}}; }

    Kind kind() const { return m_kind; }
    // The stored name of the connection that already covers the folder; empty
    // for the other cases.
    QString name() const { return m_name; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ConnectionStoreError(Kind kind, const QString &name);
    Kind m_kind;
    QString m_name;
};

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

    static const EntityDescription &entityDescription();

    using Clock = std::function<QDateTime()>;

    // A new connection (not yet in any context): a fresh uuid, addedAt now,
    // enabled, not shared with phones, not a project.
    static std::shared_ptr<LinkedConnection> create(const QString &name, ConnectionKind kind,
                                                    const QByteArray &bookmark, const Clock &clock = {});
    static std::shared_ptr<LinkedConnection> create(const QString &name, const QString &kindRaw,
                                                    const QByteArray &bookmark, const Clock &clock = {});

    // Links a local folder: checks no stored connection (enabled or not)
    // already covers it, keeps a bookmark of it, inserts and saves. Returns the
    // saved connection; throws ConnectionStoreError, and then nothing stays in
    // the context. The name is the folder's last path component.
    static std::shared_ptr<LinkedConnection> link(const QUrl &folderURL, ConnectionKind kind, ModelContext &context,
                                                  bool isProject = false, const Clock &clock = {});

    // The folder's location now, or none when the bookmark no longer resolves.
    // A bookmark whose file identity changed is used as it is (never renewed).
    std::optional<QUrl> resolvedURL() const;
    // The same as a local path.
    std::optional<QString> resolvedPath() const;

    // The lists the rest of the system reads, oldest first. Each fetches the
    // whole store (nothing is cached); a failed fetch gives an empty list.
    // enabled: every enabled connection, projects included.
    static QList<std::shared_ptr<LinkedConnection>> enabledConnections(ModelContext &context);
    // global: enabled and not a project (every chat reads these).
    static QList<std::shared_ptr<LinkedConnection>> globalConnections(ModelContext &context);
    // project: enabled projects.
    static QList<std::shared_ptr<LinkedConnection>> projectConnections(ModelContext &context);
    // shared with paired phones: enabled, not a project, and link-enabled.
    static QList<std::shared_ptr<LinkedConnection>> linkSharedConnections(ModelContext &context);

    BrainConnection brainConnection() const { return BrainConnection(name(), bookmark()); }

    // The kind recorded at linking; none for an unknown raw value.
    std::optional<ConnectionKind> kind() const { return ConnectionKinds::fromRaw(kindRaw()); }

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
    void uuidChanged();
    void nameChanged();
    void kindRawChanged();
    void bookmarkChanged();
    void addedAtChanged();
    void enabledChanged();
    void linkEnabledChanged();
    void isProjectChanged();

private:
    LinkedConnection();
};

// Where the folder chooser opens when the person links an Obsidian vault (a
// plain folder gets no starting folder). From the real home directory of the
// current user (the account database, not $HOME): its "Obsidian" folder when
// one exists, else its "Documents" folder when that exists, else home itself;
// none when the account has no home directory.
std::optional<QUrl> obsidianChooserDirectory();
// The same choice for a given home directory (empty: none).
std::optional<QUrl> obsidianChooserDirectory(const QString &home);
