// Conversation: title cut, expiry dates, the lens id, the expiry predicate,
// its messages and their cascade, and the schema every chat model declares.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Chat/WorkspaceItem.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace ConversationTests {

namespace {

// One fixed instant in UTC, so time checks compare exact values instead of racing the real clock.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Captures the time by value, so the returned clock stays valid after the argument is gone and
// gives the same instant however often it is read.
Conversation::Clock fixedClock(const QDateTime &at)
{
    return [at] { return at; };
}

// Counts characters as a reader sees them, not UTF-16 units. The finder starts at position 0 and
// returns each later boundary, the end of the text included, then -1. "ab" gives 1, 2, -1, so 2;
// an empty text gives -1 at once, so 0.
int graphemes(const QString &text)
{
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (f.toNextBoundary() >= 0)
        ++n;
    return n;
}

// Builds a new container with the application's model types on each call, so tests don't share
// rows. Only the container is taken from the result, and callers dereference it without a null
// check.
std::shared_ptr<ModelContainer> memoryStore()
{
    return StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
}

} // namespace

TEST(ConversationTest, TitleKeepsTheFirstSixtyCharacters)
{
    // Three emoji, three skin tones and two joiners: 8 code points, or 14 UTF-16 units, that must
    // be kept or dropped as a whole.
    const QString family = QStringLiteral("👩🏽‍👩🏽‍👧🏽"); // one character of several code points
    struct Case
    {
        const char *name;
        QString title;
        QString expected;
    };
    // The limit counts graphemes. 59 letters plus two emoji make 61 characters, so just the last
    // emoji goes, although the kept text is 59 + 14 = 73 units long. A cut at 60 units would split
    // the first emoji. With combining marks, 122 units shrink to 120, which is still 60
    // characters.
    const QList<Case> cases{
        {"61 letters", QString(61, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        {"60 letters", QString(60, QLatin1Char('b')), QString(60, QLatin1Char('b'))},
        {"short", QStringLiteral("Hello"), QStringLiteral("Hello")},
        {"empty", QString(), QString()},
        {"59 letters then emoji", QString(59, QLatin1Char('c')) + family + family, QString(59, QLatin1Char('c')) + family},
        {"emoji only", family.repeated(61), family.repeated(60)},
        {"combining marks", QStringLiteral("e\u0301").repeated(61), QStringLiteral("e\u0301").repeated(60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto conversation = Conversation::create(c.title, QUuid::createUuid(), fixedClock(kNow));
        EXPECT_EQ(conversation->title(), c.expected);
        // Checks the limit again with Qt's own boundary rules, independently of the expected
        // strings in the table.
        EXPECT_LE(graphemes(conversation->title()), 60);
    }
}

TEST(ConversationTest, NewConversationExpiresSevenDaysAfterItsActivity)
{
    int reads = 0;
    // Counting the readings shows which one feeds which field. The counter is captured by
    // reference, so it must outlive the clock.
    auto clock = [&reads] { return kNow.addMSecs(reads++); }; // each reading a moment later
    const QUuid id = QUuid::createUuid();
    // This conversation is never inserted into a context, so the defaults, dates and signals
    // checked here hold for a standalone object.
    auto c = Conversation::create(QStringLiteral("t"), id, clock);
    EXPECT_EQ(c->id(), id);
    EXPECT_FALSE(c->saved());
    EXPECT_FALSE(c->projectId().has_value());
    EXPECT_FALSE(c->memoryTitle().has_value());
    EXPECT_EQ(c->lastActivity(), kNow);
    // The activity date takes the first reading, kNow, and the expiry takes the second, one
    // millisecond later, plus 7 * 86400 = 604800 seconds. Swapping the two reads, or sharing one
    // between them, would fail here.
    EXPECT_EQ(c->expiresAt(), kNow.addMSecs(1).addSecs(604800));
    EXPECT_TRUE(c->hasNoContext());

    const QDateTime dayLater = kNow.addDays(1);
    // The spies are attached after creation, so they count just what markActive emits: one signal
    // for each of the two dates.
    QSignalSpy activity(c.get(), &Conversation::lastActivityChanged);
    QSignalSpy expiry(c.get(), &Conversation::expiresAtChanged);
    c->markActive(fixedClock(dayLater));
    EXPECT_EQ(c->lastActivity(), dayLater);
    EXPECT_EQ(c->expiresAt(), dayLater.addSecs(604800));
    EXPECT_EQ(activity.count(), 1);
    EXPECT_EQ(expiry.count(), 1);
}

TEST(ConversationTest, LensIdIsTheFixedText)
{
    // QUuid prints lower-case hex digits, hence the upper-casing before the comparison.
    EXPECT_EQ(Conversation::lensID().toString(QUuid::WithoutBraces).toUpper(),
              QStringLiteral("4F52554C-454E-4553-8000-000000000001"));
    EXPECT_EQ(Conversation::lensID(), Conversation::lensID());
}

TEST(ConversationTest, ExpiredMeansStrictlyEarlierAndNotSaved)
{
    auto container = memoryStore();
    auto &ctx = container->mainContext();
    struct Case
    {
        const char *title;
        // Seconds relative to kNow; negative values lie in the past.
        qint64 expiresOffsetSeconds;
        bool saved;
        bool expired;
    };
    // Each row but the first breaks one condition. The year-old conversation is long past its date
    // but saved, and the one expiring exactly now isn't yet earlier than now.
    const QList<Case> cases{
        {"a second ago", -1, false, true},
        {"saved a year ago", -365 * 86400, true, false},
        {"exactly now", 0, false, false},
        {"in a second", 1, false, false},
    };
    for (const Case &c : cases) {
        auto conversation = Conversation::create(QString::fromLatin1(c.title), QUuid::createUuid());
        // Creation without a clock argument sets its own expiry, so the case's date has to be
        // written afterwards.
        conversation->setExpiresAt(kNow.addSecs(c.expiresOffsetSeconds));
        conversation->setSaved(c.saved);
        ctx.insert(conversation);
    }
    // Runs the same fetch twice, first with the conversations merely inserted and then after a
    // save. The predicate must select the same ones from pending objects as from stored ones.
    for (bool saved : {false, true}) {
        if (saved)
            ctx.save();
        QStringList got;
        for (const auto &c : ctx.fetch(FetchDescriptor<Conversation>(Conversation::expiredPredicate(kNow))))
            got.append(c->title());
        // Derived from the table, so a new row needs no change here. If several rows expired, the
        // fetch would also have to return them in table order, as the lists are compared in
        // sequence.
        QStringList expected;
        for (const Case &c : cases)
            if (c.expired)
                expected.append(QString::fromLatin1(c.title));
        EXPECT_EQ(got, expected) << (saved ? "saved" : "unsaved");
    }
}

TEST(ConversationTest, MessagesAreOrderedAndGoWithTheirConversation)
{
    auto container = memoryStore();
    auto &ctx = container->mainContext();
    auto conversation = Conversation::create(QStringLiteral("chat"), QUuid::createUuid());
    auto other = Conversation::create(QStringLiteral("other"), QUuid::createUuid());
    ctx.insert(conversation);
    ctx.insert(other);
    QSignalSpy members(conversation.get(), &Conversation::messagesChanged);
    // Inserted out of time order, so a list sorted by insertion would read m3, m1, m2 and fail.
    const QList<int> minutes{3, 1, 2};
    for (int m : minutes) {
        auto message = Message::create(QStringLiteral("user"), QStringLiteral("m%1").arg(m), MessageStatus::Done,
                                       fixedClock(kNow.addSecs(60 * m)));
        // The link is made before the message enters the context; inserting it afterwards must
        // keep the link.
        message->setConversation(conversation);
        ctx.insert(message);
    }
    auto elsewhere = Message::create(QStringLiteral("user"), QStringLiteral("elsewhere"), MessageStatus::Done);
    elsewhere->setConversation(other);
    ctx.insert(elsewhere);
    // One signal for each of the three messages linked here. The message given to the other
    // conversation must not add a fourth.
    EXPECT_EQ(members.count(), 3);

    auto contents = [](const QList<std::shared_ptr<Message>> &list) {
        QStringList out;
        for (const auto &m : list)
            out.append(m->content());
        return out;
    };
    const QStringList ordered{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")};
    // Checked before and after the save, because the order by creation time must not depend on the
    // messages having been stored.
    EXPECT_EQ(contents(conversation->messages()), ordered);
    ctx.save();
    EXPECT_EQ(contents(conversation->messages()), ordered);
    // Following the inverse from a message leads back to the same object, not to an equal copy.
    EXPECT_EQ(conversation->messages().first()->conversation().get(), conversation.get());

    // Only the conversation is removed explicitly. Its three messages must go through the cascade,
    // while the other conversation and its message stay.
    ctx.remove(conversation);
    ctx.save();
    EXPECT_EQ(contents(ctx.fetch<Message>()), QStringList{QStringLiteral("elsewhere")});
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<Conversation>()), 1);
}

TEST(ConversationTest, IdsAreUniqueInTheStore)
{
    auto container = memoryStore();
    auto &ctx = container->mainContext();
    const QUuid id = QUuid::createUuid();
    ctx.insert(Conversation::create(QStringLiteral("one"), id));
    ctx.insert(Conversation::create(QStringLiteral("two"), id));
    // Inserting a duplicate id is accepted; the clash shows up when the context is saved, as an
    // exception.
    EXPECT_THROW(ctx.save(), ModelStoreError);
    // Discards the clashing pair, so that the failed save below is caused by the messages and not
    // by leftover conversations.
    ctx.rollback();

    auto m1 = Message::create(QStringLiteral("user"), QStringLiteral("a"), MessageStatus::Done);
    auto m2 = Message::create(QStringLiteral("user"), QStringLiteral("b"), MessageStatus::Done);
    // Message::create takes no id, so the duplicate has to be set afterwards.
    m2->setId(m1->id());
    ctx.insert(m1);
    ctx.insert(m2);
    // trySave reports the same kind of clash through its return value instead of throwing.
    EXPECT_FALSE(ctx.trySave());
}

TEST(ChatSchemaTest, EveryAttributeIsAnObservedPropertyInDeclaredOrder)
{
    struct Expected
    {
        const EntityDescription *entity;
        QStringList attributes;
    };
    // Names are compared in sequence and in number, so adding, renaming or moving an attribute in
    // a model means changing its list here too.
    const QList<Expected> expected{
        {&Conversation::entityDescription(),
         {"id", "title", "lastActivity", "expiresAt", "saved", "projectId", "memoryTitle"}},
        {&Message::entityDescription(),
         {"id", "role", "content", "statusRaw", "serverId", "clientTurnId", "cursor", "imageData", "images",
          "carriedPicture", "costMicro", "deepResearch", "tier", "rating", "reported", "researchStatus", "previewData",
          "firstTake", "sourcesData", "verified", "docName", "docText", "localSourcesData", "linkNotice",
          "memoryTurnData", "memoryPending", "stopNote", "neverSent", "wasSpoken", "interpreted", "sourceScopeRaw",
          "taskId", "agentTurn", "agentRequest", "agentStreaming", "agentSentAt", "agentTools", "agentUnsettledKey",
          "createdAt", "conversation"}},
        {&WorkspaceItem::entityDescription(), {"conversationId", "name", "isFolder", "bookmark", "addedAt"}},
        {&LinkedConnection::entityDescription(),
         {"uuid", "name", "kindRaw", "bookmark", "addedAt", "enabled", "linkEnabled", "isProject"}},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.entity->name().toStdString());
        QStringList names;
        for (const auto &a : e.entity->attributes()) {
            names.append(a.name);
            // Qt uses -1 for a property without a notify signal, so zero or more means that
            // changes to the attribute can be observed.
            EXPECT_GE(a.notifySignal, 0) << a.name.toStdString();
            const int p = e.entity->metaObject()->indexOfProperty(a.name.toUtf8().constData());
            // Stops the test when no property has the attribute's name, since the next line would
            // otherwise look up index -1.
            ASSERT_GE(p, 0) << a.name.toStdString();
            EXPECT_EQ(e.entity->metaObject()->property(p).notifySignalIndex(), a.notifySignal);
        }
        EXPECT_EQ(names, e.attributes);
    }
    // Unique ids, and the cascading relationship with its inverse.
    EXPECT_TRUE(Conversation::entityDescription().attribute(0).unique);
    // Attribute 0 is "id" in both models, as the lists above fix.
    EXPECT_TRUE(Message::entityDescription().attribute(0).unique);
    for (const auto &a : WorkspaceItem::entityDescription().attributes())
        EXPECT_FALSE(a.unique);
    for (const auto &a : LinkedConnection::entityDescription().attributes())
        EXPECT_FALSE(a.unique);
    // An assertion rather than an expectation, because first() on an empty list is not allowed.
    ASSERT_EQ(Conversation::entityDescription().toMany().size(), 1);
    const auto &messages = Conversation::entityDescription().toMany().first();
    EXPECT_EQ(messages.name, QStringLiteral("messages"));
    // Names the attribute on Message that points back; it stands last in that model's list above.
    EXPECT_EQ(messages.inverse, QStringLiteral("conversation"));
    EXPECT_EQ(messages.deleteRule, ModelDeleteRule::Cascade);
    EXPECT_GE(messages.notifySignal, 0);

    const ModelSchema schema = StoreContainer::makeSchema(StoreContainer::applicationModelTypes());
    EXPECT_EQ(schema.version, QStringLiteral("1.0.0"));
    QStringList order;
    // The schema must list the entities in this order, not merely contain them.
    for (const auto *entity : schema.entities)
        order.append(entity->name());
    EXPECT_EQ(order, (QStringList{"Conversation", "Message", "WorkspaceItem", "LinkedConnection"}));
}

TEST(ChatSchemaTest, WorkspaceItemsAndLinkedConnectionsStartAsDeclared)
{
    auto container = memoryStore();
    auto &ctx = container->mainContext();
    const QUuid conversationId = QUuid::createUuid();
    auto item = WorkspaceItem::create(conversationId, QStringLiteral("notes.txt"), false, QByteArray("bm"), kNow);
    auto link = LinkedConnection::create(QStringLiteral("Vault"), QStringLiteral("obsidian"), QByteArray("bm2"),
                                         fixedClock(kNow));
    // None of these flags is passed to create, so they are the defaults of a new link: enabled,
    // with the other two off.
    EXPECT_TRUE(link->enabled());
    EXPECT_FALSE(link->linkEnabled());
    EXPECT_FALSE(link->isProject());
    EXPECT_FALSE(link->uuid().isNull());
    EXPECT_EQ(link->addedAt(), kNow);
    ctx.insert(item);
    ctx.insert(link);
    ctx.save();
    // Selects by conversation and sorts by the date added. The comparison on the key builds a
    // predicate for the fetch; it isn't evaluated here as a plain bool.
    auto items = ctx.fetch(FetchDescriptor<WorkspaceItem>(WorkspaceItem::Key::conversationId == conversationId,
                                                          {{WorkspaceItem::Key::addedAt}}));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name(), QStringLiteral("notes.txt"));
    EXPECT_EQ(items[0]->bookmark(), QByteArray("bm"));
    // The explicit comparison with true is what turns the key into a predicate.
    auto links = ctx.fetch(FetchDescriptor<LinkedConnection>(LinkedConnection::Key::enabled == true));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]->kindRaw(), QStringLiteral("obsidian"));
}

}  // namespace ConversationTests
