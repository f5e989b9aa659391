// Conversation text: plain transcripts of conversations and errands, the
// latest message's text, and the remembered current conversation.
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace ConversationTextTests {

using ConversationText::Line;

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
// The key under which CurrentConversation keeps its text. Tests read and write it directly to
// check the stored form and to plant values that store would not write.
const QString kKey = QStringLiteral("oru-current-conversation");

// Sets just the kind and the text, leaving other fields at their defaults. The text is optional,
// so a step without text can be told apart from one whose text is empty.
TaskStep step(TaskStep::Kind kind, std::optional<QString> text)
{
    return TaskStep{.kind = kind, .text = std::move(text)};
}

} // namespace

TEST(ConversationText, TranscriptsOfLines)
{
    const QUuid errandId = QUuid::createUuid();
    OruTask errand;
    // Of these four kinds, the tool and note steps leave no trace in the expected transcript. The
    // question becomes "Oru asks: ..." and the model step "Oru: ...".
    errand.steps = {step(TaskStep::Kind::tool, QStringLiteral("ran a tool")),
                    step(TaskStep::Kind::note, QStringLiteral("a note")),
                    step(TaskStep::Kind::question, QStringLiteral("Which city?")),
                    step(TaskStep::Kind::model, QStringLiteral("Looking it up."))};
    const ConversationText::ErrandMap errands{{errandId, errand}};

    struct Case { const char *name; QString title; QList<Line> lines; ConversationText::ErrandMap errands; QString expected; };
    // Entries are joined by a blank line after the title. An empty title still leaves its
    // separator, so the text starts with two newlines, while an empty user line adds neither label
    // nor separator. Roles other than "user" are labelled Oru, "system" included. A line with an
    // errand id gives way to the errand's entries if the map holds that id; otherwise its own text
    // is used.
    const Case cases[] = {
        {"title alone", QStringLiteral("Trip"), {}, {}, QStringLiteral("Trip")},
        {"empty title", QString(), {{QStringLiteral("user"), QStringLiteral("Hi"), std::nullopt}}, {},
         QStringLiteral("\n\nYou: Hi")},
        {"roles", QStringLiteral("T"),
         {{QStringLiteral("user"), QStringLiteral("Q"), std::nullopt},
          {QStringLiteral("assistant"), QStringLiteral("A"), std::nullopt},
          {QStringLiteral("system"), QStringLiteral("S"), std::nullopt}},
         {}, QStringLiteral("T\n\nYou: Q\n\nOru: A\n\nOru: S")},
        {"empty user line", QStringLiteral("T"), {{QStringLiteral("user"), QString(), std::nullopt}}, {},
         QStringLiteral("T")},
        {"known errand replaces the line", QStringLiteral("T"),
         {{QStringLiteral("assistant"), QStringLiteral("own text"), errandId}}, errands,
         QStringLiteral("T\n\nOru asks: Which city?\n\nOru: Looking it up.")},
        {"unknown errand keeps the line", QStringLiteral("T"),
         {{QStringLiteral("assistant"), QStringLiteral("own text"), errandId}}, {},
         QStringLiteral("T\n\nOru: own text")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConversationText::plainTranscript(c.title, c.lines, c.errands), c.expected) << c.name;
}

TEST(ConversationText, ErrandEntries)
{
    OruTask errand;
    // Model steps with empty or absent text are skipped, so four steps give two lines. An answer
    // step is spoken by the user and gets the "You" label.
    errand.steps = {step(TaskStep::Kind::model, QString()), step(TaskStep::Kind::model, std::nullopt),
                    step(TaskStep::Kind::answer, QStringLiteral("Paris")),
                    step(TaskStep::Kind::model, QStringLiteral("Done."))};
    EXPECT_EQ(ConversationText::errandLines(errand),
              (QStringList{QStringLiteral("You: Paris"), QStringLiteral("Oru: Done.")}));
    errand.result = QString();
    // Unlike an empty step, a result that is set but empty still yields a line, with nothing after
    // the label. Just the last line is compared here.
    EXPECT_EQ(ConversationText::errandLines(errand).last(), QStringLiteral("Oru: ")) << "an empty result still counts";
    errand.result = QStringLiteral("Booked.");
    EXPECT_EQ(ConversationText::errandLines(errand).last(), QStringLiteral("Oru: Booked."));
}

TEST(ConversationText, LinesEqualByAllFields)
{
    const QUuid id = QUuid::createUuid();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((Line{QStringLiteral("user"), QStringLiteral("a"), std::nullopt}),
              (Line{QStringLiteral("user"), QStringLiteral("a"), std::nullopt}));
    // Role and content match, so the errand id alone must make the lines differ.
    EXPECT_NE((Line{QStringLiteral("user"), QStringLiteral("a"), id}),
              (Line{QStringLiteral("user"), QStringLiteral("a"), std::nullopt}));
}

// Gives each test its own store and its own defaults, as the test framework builds a new fixture
// object per test. The helpers save at once, so the queries under test run against stored
// conversations and messages.
class ConversationStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    }
    ModelContext &context() { return container->mainContext(); }

    // Creates and stores a conversation with the given state. The expiry is set after creation
    // because create works out a date of its own, seven days past the clock, which would otherwise
    // remain.
    std::shared_ptr<Conversation> conversation(bool saved, const QDateTime &expiresAt)
    {
        auto c = Conversation::create(QStringLiteral("Chat"), QUuid::createUuid(), [] { return kNow; });
        c->setSaved(saved);
        c->setExpiresAt(expiresAt);
        context().insert(c);
        context().save();
        return c;
    }
    // The time goes in through the clock and becomes the message's place in time. Here the message
    // is inserted first and linked afterwards, and both steps are covered by one save.
    void addMessage(const std::shared_ptr<Conversation> &c, const QString &content, const QDateTime &at)
    {
        auto m = Message::create(QStringLiteral("user"), content, MessageStatus::Done, [at] { return at; });
        context().insert(m);
        m->setConversation(c);
        context().save();
    }

    std::shared_ptr<ModelContainer> container;
    MemoryUserDefaults defaults;
};

TEST_F(ConversationStoreTest, LastMessageTextTakesTheLatestAndTheFirstOfATie)
{
    auto c = conversation(false, kNow.addDays(7));
    // A conversation without messages gives no value, which differs from a message with empty
    // text.
    EXPECT_EQ(ConversationQuery::lastMessageText(*c), std::nullopt);
    // The latest time is shared by the second and third messages, and an older one is added last.
    // Neither taking the first or last one added nor letting a later equal time win would give the
    // expected text.
    addMessage(c, QStringLiteral("old"), kNow.addSecs(-60));
    addMessage(c, QStringLiteral("first of the latest"), kNow);
    addMessage(c, QStringLiteral("second of the latest"), kNow);
    addMessage(c, QStringLiteral("older again"), kNow.addSecs(-30));
    EXPECT_EQ(ConversationQuery::lastMessageText(*c), QStringLiteral("first of the latest"));
    // The member function must agree with the free query.
    EXPECT_EQ(c->lastMessageText(), QStringLiteral("first of the latest"));
    EXPECT_EQ(conversation(false, kNow)->lastMessageText(), std::nullopt);
}

TEST_F(ConversationStoreTest, PredicateFindsOneConversation)
{
    auto a = conversation(false, kNow);
    // A second conversation that differs by id, so a predicate matching too much would return two
    // rows.
    conversation(false, kNow);
    for (const auto &predicate : {ConversationQuery::predicateForID(a->id()), Conversation::predicateForID(a->id())}) {
        const auto found = context().fetch(FetchDescriptor<Conversation>(predicate));
        ASSERT_EQ(found.size(), 1);
        // Compares pointers: the fetch hands back the object already held in the context.
        EXPECT_EQ(found.first(), a);
    }
    EXPECT_TRUE(context().fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(QUuid::createUuid()))).isEmpty());
}

TEST_F(ConversationStoreTest, StoringTheCurrentConversation)
{
    const QUuid id("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}");
    CurrentConversation::store(id, defaults);
    // The id is written in upper case and without braces, whatever form it was parsed from.
    EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"));
    // The key still holds the id stored above, so this shows that storing the lens removes an
    // earlier value instead of leaving it in place.
    CurrentConversation::store(Conversation::lensID(), defaults);
    EXPECT_FALSE(defaults.contains(kKey)) << "the lens is never remembered";
    // Written again so that storing no conversation has something to remove.
    CurrentConversation::store(id, defaults);
    CurrentConversation::store(std::nullopt, defaults);
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(ConversationStoreTest, RestoringTheCurrentConversation)
{
    auto live = conversation(false, kNow.addSecs(60));
    auto savedExpired = conversation(true, kNow.addSecs(-60));
    auto expired = conversation(false, kNow.addSecs(-60));
    // Expires exactly at the time passed to restore, to test the boundary.
    auto atTheMoment = conversation(false, kNow);

    struct Case { const char *name; std::optional<QString> stored; std::shared_ptr<Conversation> expected; bool keptAfter; };
    // A well-formed id is forgotten when its conversation is unknown, or unsaved and expired. Text
    // that isn't a bare UUID, and the lens id, open nothing but stay stored. Upper and lower case
    // are both read. Expiring exactly now already counts as expired here, whereas
    // Conversation::expiredPredicate asks for a strictly earlier date.
    const Case cases[] = {
        {"live", CurrentConversation::uuidText(live->id()), live, true},
        {"lower-case text", live->id().toString(QUuid::WithoutBraces), live, true},
        {"saved, expired", CurrentConversation::uuidText(savedExpired->id()), savedExpired, true},
        {"unsaved, expired", CurrentConversation::uuidText(expired->id()), nullptr, false},
        {"expires this moment", CurrentConversation::uuidText(atTheMoment->id()), nullptr, false},
        {"unknown id", CurrentConversation::uuidText(QUuid::createUuid()), nullptr, false},
        {"not a UUID", QStringLiteral("hello"), nullptr, true},
        {"braced", QStringLiteral("{") + CurrentConversation::uuidText(live->id()) + QStringLiteral("}"), nullptr, true},
        {"lens", CurrentConversation::uuidText(Conversation::lensID()), nullptr, true},
        {"nothing", std::nullopt, nullptr, false},
    };
    for (const auto &c : cases) {
        // The defaults are shared by the cases, so each one sets or clears the key first and
        // doesn't depend on what the one before left behind.
        if (c.stored)
            defaults.set(kKey, *c.stored);
        else
            defaults.remove(kKey);
        EXPECT_EQ(CurrentConversation::restore(context(), kNow, defaults), c.expected) << c.name;
        // Kept means unchanged: the lower-case id must still be lower case afterwards, not
        // rewritten in the stored form. For the case with nothing stored, the key must stay
        // absent.
        EXPECT_EQ(defaults.stringValue(kKey), c.keptAfter ? c.stored : std::nullopt) << c.name;
    }

    // A conversation deleted in the context is not reopened.
    defaults.set(kKey, CurrentConversation::uuidText(live->id()));
    // The test still holds a pointer to the conversation, so restore has to go by what the context
    // contains, not by whether the object is alive.
    context().remove(live);
    context().save();
    EXPECT_EQ(CurrentConversation::restore(context(), kNow, defaults), nullptr);
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(ConversationStoreTest, ClearingWhenAmongRemovedConversations)
{
    const QUuid id = QUuid::createUuid();
    CurrentConversation::store(id, defaults);
    // The remembered id is not in the given set, so it must survive the removal of other
    // conversations.
    CurrentConversation::clearIfAmong({QUuid::createUuid()}, defaults);
    EXPECT_TRUE(defaults.contains(kKey));
    CurrentConversation::clearIfAmong({id}, defaults);
    EXPECT_FALSE(defaults.contains(kKey));

    // Text that can't be read as an id matches no removed conversation and is left as it is.
    defaults.set(kKey, QStringLiteral("not-a-uuid"));
    CurrentConversation::clearIfAmong({id}, defaults);
    EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("not-a-uuid"));
}

}  // namespace ConversationTextTests
