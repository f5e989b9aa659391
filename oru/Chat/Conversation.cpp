/*
 * Defines how a conversation is stored, how long it lives and how its messages are read back. A
 * new conversation gets an expiry a fixed lifetime ahead, each mark of activity moves that expiry
 * forward, and the expiry query later picks out the unsaved ones whose time has passed. Times are
 * written and compared in UTC. Messages come from the to-many relationship and are sorted by date
 * on each call, so the last message text costs a full read of them.
 */
#include "oru/Chat/Conversation.h"

#include "oru/Chat/Message.h"

#include <QTextBoundaryFinder>

#include <algorithm>

// An empty clock means system time; a supplied one lets the caller fix the time, and its result is
// converted to UTC.
QDateTime readClock(const Conversation::Clock &clock)
{
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

Conversation::Conversation() : PersistentModel(entityDescription()) {}

const EntityDescription &Conversation::entityDescription()
{
    static const EntityDescription entity =
        EntityDescription::Builder(kEntityName, &staticMetaObject,
                                   [] { return std::shared_ptr<PersistentModel>(new Conversation()); })
            .attribute(Key::id, ModelAttributeFlag::Unique)
            .attribute(Key::title)
            .attribute(Key::lastActivity)
            .attribute(Key::expiresAt)
            .attribute(Key::saved, false)
            .attribute(Key::projectId)
            .attribute(Key::memoryTitle)
            .toMany(kMessagesRelationship, Message::kEntityName, "conversation", ModelDeleteRule::Cascade)
            // Every launch looks for the conversations that expired unkept;
            // this index finds them without reading every conversation (the
            // kept ones are most of a long history).
            .index({Key::saved.index, Key::expiresAt.index})
            .build();
    return entity;
}

std::shared_ptr<Conversation> Conversation::create(const QString &title, const QUuid &id, const Clock &clock)
{
    std::shared_ptr<Conversation> c(new Conversation());
    c->setId(id);
    c->setTitle(cutTitle(title));
    c->setLastActivity(readClock(clock));
    c->setExpiresAt(readClock(clock).addSecs(kLifetimeSeconds));
    return c;
}

QUuid Conversation::lensID()
{
    static const QUuid id = QUuid::fromString(QStringLiteral("4F52554C-454E-4553-8000-000000000001"));
    return id;
}

QString Conversation::cutTitle(const QString &title)
{
    // Counts graphemes, not UTF-16 units, so a cut never splits a surrogate pair or parts a letter
    // from its combining accent: "e" plus a combining accent is two units but one step here.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype end = 0;
    for (int count = 0; count < kTitleCharacters; ++count) {
        const qsizetype next = finder.toNextBoundary();
        // No further boundary means the title, perhaps empty, is shorter than the limit and stays
        // whole.
        if (next < 0)
            return title;
        end = next;
    }
    return title.left(end);
}

ModelPredicate<Conversation> Conversation::expiredPredicate(const QDateTime &now)
{
    // The comparison is strict: a conversation expiring exactly at now does not match yet.
    return Key::expiresAt < now.toUTC() && Key::saved == false;
}

ModelPredicate<Conversation> Conversation::predicateForID(const QUuid &id)
{
    return Key::id == id;
}

void Conversation::markActive(const Clock &clock)
{
    setLastActivity(readClock(clock));
    setExpiresAt(readClock(clock).addSecs(kLifetimeSeconds));
}

QList<std::shared_ptr<Message>> Conversation::messages() const
{
    const int relationship = entity().toManyIndexOf(QString::fromLatin1(kMessagesRelationship));
    QList<std::shared_ptr<Message>> out;
    for (const auto &o : toMany(relationship))
        out.append(std::static_pointer_cast<Message>(o));
    // Stable, so messages with equal dates keep the order the relationship gave them.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    return out;
}

std::optional<QString> Conversation::lastMessageText() const
{
    // messages() keeps the store's order among equal dates, so the first of
    // the latest messages is the one the store lists first.
    const auto list = messages();
    if (list.isEmpty())
        return std::nullopt;
    std::shared_ptr<Message> latest = list.first();
    // With dates 1, 3, 3 the strict comparison stops at the second message; taking the list's last
    // entry would give the third.
    for (const auto &message : list)
        if (message->createdAt() > latest->createdAt())
            latest = message;
    return latest->content();
}
