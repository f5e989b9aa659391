#pragma once
// One file or folder attached to a conversation, reached again through its
// bookmark. Tied to its conversation by id only (no relationship): items are
// removed by the chat window or the wash, not with their conversation.
#include "oru/Platform/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

// Why an item could not be attached; errorDescription() is the sentence the
// person sees.
class WorkspaceError : public std::exception
{
public:
    enum class Kind {
        alreadyAdded, // the same file or folder is attached to the chat already
        bookmark,     // no lasting permission could be kept for the item
        persistence,  // the store refused the new item
        nameNotText,  // the path is not valid UTF-8, so no later read could open it
        notRegular,   // a pipe, device or socket: nothing a reader may open
    };

    static WorkspaceError alreadyAdded(const QString &name);
    static WorkspaceError bookmark();
    static WorkspaceError persistence();
    // `shownName` as FileNameText::shown writes it.
    static WorkspaceError nameNotText(const QString &shownName);
    static WorkspaceError notRegular(const QString &name);

    Kind kind() const { return m_kind; }
    const QString &errorDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    WorkspaceError(Kind kind, QString description);

    Kind m_kind;
    QString m_description;
    QByteArray m_utf8;
};

class WorkspaceItem : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY isFolderChanged)
    Q_PROPERTY(QByteArray bookmark READ bookmark WRITE setBookmark NOTIFY bookmarkChanged)
    Q_PROPERTY(QDateTime addedAt READ addedAt WRITE setAddedAt NOTIFY addedAtChanged)

public:
    static constexpr const char *kEntityName = "WorkspaceItem";

    struct Key
    {
        static constexpr AttributeKey<WorkspaceItem, QUuid> conversationId{0, "conversationId"};
        static constexpr AttributeKey<WorkspaceItem, QString> name{1, "name"};
        static constexpr AttributeKey<WorkspaceItem, bool> isFolder{2, "isFolder"};
        static constexpr AttributeKey<WorkspaceItem, QByteArray> bookmark{3, "bookmark"};
        static constexpr AttributeKey<WorkspaceItem, QDateTime> addedAt{4, "addedAt"};
    };

    static const EntityDescription &entityDescription();

    // A new item (not yet in any context).
    static std::shared_ptr<WorkspaceItem> create(const QUuid &conversationId, const QString &name, bool isFolder,
                                                 const QByteArray &bookmark, const QDateTime &addedAt);

    // Attaches a file or folder to the conversation as a new item (its
    // cleaned absolute path, folder flag, a bookmark, added now) and saves
    // `context`. Throws WorkspaceError: the address's path is not valid UTF-8
    // (the person is shown the name with its bad bytes escaped), the same
    // path is already attached to the conversation (items whose bookmark no
    // longer resolves do not count), no bookmark can be made (the item is
    // gone, or the address is not a local file), the item is neither a
    // regular file nor a folder (a pipe or a device, also through a link), or
    // the save failed (the insert is taken back, so nothing half-added stays
    // behind). The use of the item started for the bookmark is stopped on
    // every way out.
    static std::shared_ptr<WorkspaceItem> attach(const QUrl &url, const QUuid &conversationId, ModelContext &context);
    // The conversation's items, oldest first; empty when there are none or
    // the store cannot be read.
    static QList<std::shared_ptr<WorkspaceItem>> items(const QUuid &conversationId, ModelContext &context);
    // The path an item's bookmark was made for; empty when it cannot be read.
    QString bookmarkedPath() const;
    // Where the item is now, or nothing when its bookmark no longer resolves.
    // A stale bookmark (the name now leads to another file) is renewed for
    // what is there and the item's context saved; a renewal that fails is
    // only logged, and the item keeps its name and date.
    std::optional<QUrl> resolvedURL();

    QUuid conversationId() const { return get(Key::conversationId); }
    void setConversationId(const QUuid &v) { set(Key::conversationId, v); }
    QString name() const { return get(Key::name); }
    void setName(const QString &v) { set(Key::name, v); }
    bool isFolder() const { return get(Key::isFolder); }
    void setIsFolder(bool v) { set(Key::isFolder, v); }
    QByteArray bookmark() const { return get(Key::bookmark); }
    void setBookmark(const QByteArray &v) { set(Key::bookmark, v); }
    QDateTime addedAt() const { return get(Key::addedAt); }
    void setAddedAt(const QDateTime &v) { set(Key::addedAt, v); }

signals:
    void conversationIdChanged();
    void nameChanged();
    void isFolderChanged();
    void bookmarkChanged();
    void addedAtChanged();

private:
    WorkspaceItem();
};
