#pragma once
// One chat: a persistent model with its messages (deleted with it).
#include "oru/Platform/ModelStore.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Message;

class Conversation : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QDateTime lastActivity READ lastActivity WRITE setLastActivity NOTIFY lastActivityChanged)
    Q_PROPERTY(QDateTime expiresAt READ expiresAt WRITE setExpiresAt NOTIFY expiresAtChanged)
    Q_PROPERTY(bool saved READ saved WRITE setSaved NOTIFY savedChanged)
    Q_PROPERTY(std::optional<QUuid> projectId READ projectId WRITE setProjectId NOTIFY projectIdChanged)
    Q_PROPERTY(std::optional<QString> memoryTitle READ memoryTitle WRITE setMemoryTitle NOTIFY memoryTitleChanged)

public:
    static constexpr const char *kEntityName = "Conversation";
    // How long an unsaved conversation lives after its last activity (seven days).
    static constexpr qint64 kLifetimeSeconds = 604800;
    // Titles keep at most this many user-perceived characters.
    static constexpr int kTitleCharacters = 60;

    struct Key
    {
        static constexpr AttributeKey<Conversation, QUuid> id{0, "id"};
        static constexpr AttributeKey<Conversation, QString> title{1, "title"};
        static constexpr AttributeKey<Conversation, QDateTime> lastActivity{2, "lastActivity"};
        static constexpr AttributeKey<Conversation, QDateTime> expiresAt{3, "expiresAt"};
        static constexpr AttributeKey<Conversation, bool> saved{4, "saved"};
        static constexpr AttributeKey<Conversation, std::optional<QUuid>> projectId{5, "projectId"};
        static constexpr AttributeKey<Conversation, std::optional<QString>> memoryTitle{6, "memoryTitle"};
    };
    static constexpr const char *kMessagesRelationship = "messages";

    static const EntityDescription &entityDescription();

    // Reads the wall clock (dates of the store are wall-clock dates); tests pass their own.
    using Clock = std::function<QDateTime()>;

    // A new conversation (not yet in any context): the title cut to its first
    // 60 characters, lastActivity now and expiresAt a second reading of now
    // plus seven days, not saved, no project, no memory title.
    static std::shared_ptr<Conversation> create(const QString &title, const QUuid &id, const Clock &clock = {});

    // The one conversation of the picture lens ("4F52554C-454E-4553-8000-000000000001").
    static QUuid lensID();
    // The first 60 user-perceived characters (grapheme clusters) of a title.
    static QString cutTitle(const QString &title);
    // expiresAt earlier than `now` and not saved.
    static ModelPredicate<Conversation> expiredPredicate(const QDateTime &now);
    // `id` equal to the given UUID: fetches that one conversation (use no sort order).
    static ModelPredicate<Conversation> predicateForID(const QUuid &id);

    // lastActivity = now, then expiresAt = a fresh now plus seven days. Does not save.
    void markActive(const Clock &clock = {});

    // The conversation's messages in its context, oldest first (by createdAt).
    QList<std::shared_ptr<Message>> messages() const;
    // The content of its latest message (of several with the same latest
    // createdAt, the one the store lists first); nothing without messages.
    // The history list shows it as the conversation's preview.
    std::optional<QString> lastMessageText() const;

    QUuid id() const { return get(Key::id); }
    void setId(const QUuid &v) { set(Key::id, v); }
    QString title() const { return get(Key::title); }
    void setTitle(const QString &v) { set(Key::title, v); }
    QDateTime lastActivity() const { return get(Key::lastActivity); }
    void setLastActivity(const QDateTime &v) { set(Key::lastActivity, v); }
    QDateTime expiresAt() const { return get(Key::expiresAt); }
    void setExpiresAt(const QDateTime &v) { set(Key::expiresAt, v); }
    bool saved() const { return get(Key::saved); }
    void setSaved(bool v) { set(Key::saved, v); }
    std::optional<QUuid> projectId() const { return get(Key::projectId); }
    void setProjectId(const std::optional<QUuid> &v) { set(Key::projectId, v); }
    std::optional<QString> memoryTitle() const { return get(Key::memoryTitle); }
    void setMemoryTitle(const std::optional<QString> &v) { set(Key::memoryTitle, v); }

signals:
    void idChanged();
    void titleChanged();
    void lastActivityChanged();
    void expiresAtChanged();
    void savedChanged();
    void projectIdChanged();
    void memoryTitleChanged();
    // A message joined or left the conversation in its context.
    void messagesChanged();

private:
    Conversation();
};

// The time a chat record is stamped with: the given clock's (tests pass one),
// else now; in UTC either way, so stored stamps compare.
QDateTime readClock(const Conversation::Clock &clock);
