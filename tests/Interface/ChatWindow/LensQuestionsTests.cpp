// Lens questions: asking about the shot (first question or follow-up),
// sending a waiting question again, merging duplicates, failing what can no
// longer go with the note that says why, and the chat-registered check.
#include "oru/Client/ContinuityHub.h"

#include "tests/Interface/ChatWindow/LensFixture.h"

#include <gtest/gtest.h>

namespace LensQuestionsTests {

namespace {

using namespace LensTest;
using LensTest::kNow; // not another file's clock of the same name

// The helpers work by comparison: a test takes ids() before it acts, and newQuestions() then
// returns the user lines whose id was not there. A question sent again is a new message with a new
// id, so it shows up here even though it keeps its old turn id.
class LensQuestionsTest : public LensTest::Fixture
{
protected:
    // The questions stored after `before` (by id).
    QList<std::shared_ptr<Message>> newQuestions(const QSet<QUuid> &before)
    {
        QList<std::shared_ptr<Message>> out;
        for (const auto &message : lensLines())
            if (message->role() == QLatin1String("user") && !before.contains(message->id()))
                out.append(message);
        return out;
    }
    QSet<QUuid> ids()
    {
        QSet<QUuid> out;
        for (const auto &message : lensLines())
            out.insert(message->id());
        return out;
    }
    // A finished first question about `shot` with its answer.
    void addAnsweredShot(const QByteArray &shot, qint64 secondsAgo = 3000)
    {
        // The answer shares the turn id and is one second younger, so it sorts right after its
        // question: with 3000 they stand at 11:10:00 and 11:10:01.
        add({.content = QStringLiteral("What is this?"), .secondsAgo = secondsAgo, .turnId = QStringLiteral("t0"),
             .images = {shot}});
        add({.role = QStringLiteral("assistant"), .content = QStringLiteral("A square."), .secondsAgo = secondsAgo - 1,
             .turnId = QStringLiteral("t0")});
    }
};

TEST_F(LensQuestionsTest, AskWithoutAShotRefuses)
{
    // With nothing stored the session has no frame, so the refusal must come before a line is
    // stored or the service is called.
    auto lens = makeLens();
    EXPECT_FALSE(lens->frame().has_value());
    EXPECT_FALSE(lens->ask(QStringLiteral("What is this?"), std::nullopt, nullptr));
    EXPECT_TRUE(lensLines().isEmpty());
    EXPECT_TRUE(fake.requests("POST", "/v1/chat").isEmpty());
}

TEST_F(LensQuestionsTest, FollowUpSendsTheShotWithoutStoringItAgain)
{
    struct Case
    {
        const char *name;
        QString text;
        QString sent;
    };
    // The text is trimmed before it is sent, and when nothing is left the default question takes
    // its place: " \n\t " goes out as "What is this?".
    const Case cases[] = {
        {"a question", QStringLiteral("  Is it ripe?\n"), QStringLiteral("Is it ripe?")},
        {"only spaces and newlines", QStringLiteral(" \n\t "), QStringLiteral("What is this?")},
    };
    addAnsweredShot(red);
    auto lens = makeLens();
    ASSERT_EQ(lens->frame(), red);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stopLensChats();
        // Moves the activity back to 11:51:40, so that finding kNow below proves that this ask,
        // and not an earlier round, refreshed it.
        lensConversation->setLastActivity(kNow.addSecs(-500));
        context().save();
        const auto before = ids();
        EXPECT_TRUE(lens->ask(c.text, std::nullopt, nullptr));
        const auto asked = newQuestions(before);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first()->content(), c.sent);
        EXPECT_TRUE(asked.first()->images().isEmpty()) << "nothing stored again";
        // The marker stands in for the image bytes: it says that the question goes with the shot
        // already stored in the conversation.
        EXPECT_EQ(asked.first()->carriedPicture(), LensSession::pictureMarker());
        EXPECT_EQ(lensConversation->lastActivity(), kNow);
        // The answer has to end before the next round, because a chat that is still streaming
        // refuses a question.
        ASSERT_TRUE(spinUntil([&] { return !lens->chat()->isStreaming(); }));
    }
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 2) << "the shot rode with both";
}

TEST_F(LensQuestionsTest, AfterEmptyingOrReattachingTheShotIsStoredWithAFirstQuestion)
{
    // Two ways for the stored shot to vanish under a living session: its conversation expires, or
    // it is removed from the store. The session still has the picture in its frame in both.
    for (const bool reattach : {false, true}) {
        SCOPED_TRACE(reattach ? "re-attached" : "emptied");
        addAnsweredShot(red);
        auto lens = makeLens();
        ASSERT_EQ(lens->frame(), red);
        if (reattach) {
            context().remove(lensConversation);
        } else {
            // One second past the expiry is enough for the next ask to empty the old lines first.
            lensConversation->setExpiresAt(kNow.addSecs(-1));
        }
        context().save();

        EXPECT_TRUE(lens->ask(QStringLiteral("Again?"), std::nullopt, nullptr));
        const auto lines = lensLines();
        ASSERT_EQ(lines.size(), 2) << "only the new question and its answer";
        EXPECT_EQ(lines.first()->content(), QStringLiteral("Again?"));
        // No earlier question holds the picture any more, so this one must store the bytes itself
        // and has no marker, unlike a follow-up.
        EXPECT_EQ(lines.first()->images(), QList<QByteArray>{red});
        EXPECT_FALSE(lines.first()->carriedPicture().has_value());
        stopLensChats();
        lenses.clear();
        // Asks the session for its conversation, because in the re-attached round the one in
        // lensConversation was already removed above.
        context().remove(lens->conversation());
        context().save();
        // Without this the next round's add() would file its lines under a conversation that is no
        // longer in the store.
        lensConversation.reset();
    }
}

TEST_F(LensQuestionsTest, RefusedSendReturnsFalseAndReachesTheConsentHook)
{
    addAnsweredShot(red);
    auto lens = makeLens();
    int consent = 0;
    lens->onAIDataConsentRequired = [&] { ++consent; };
    // Declined only after the session exists, so the refusal is met by ask() itself and reaches
    // the hook set just above.
    AIDataConsentStore::set(AIDataConsent::declined);
    const auto before = ids();
    EXPECT_FALSE(lens->ask(QStringLiteral("Is it ripe?"), std::nullopt, nullptr));
    EXPECT_EQ(consent, 1);
    // A refused question leaves no trace: neither the question nor a note is stored.
    EXPECT_EQ(ids(), before);
}

TEST_F(LensQuestionsTest, WhileOnlyReconnectingAskingTwiceLeavesOneWaitingNote)
{
    ContinuityHub::shared().setOnline(false);
    addAnsweredShot(red, 4000);
    // An empty answer stored as "streaming" with this research status is what the chat finds when
    // it is made, and it puts the chat in the only-reconnecting state asserted below.
    auto reconnecting = add({.role = QStringLiteral("assistant"), .content = QString(),
                             .status = QStringLiteral("streaming"), .secondsAgo = 100, .turnId = QStringLiteral("t1"),
                             .researchStatus = QStringLiteral("Reconnecting…")});
    // The service took it: the chat reads it again instead of queueing it anew.
    reconnecting->setServerId(QStringLiteral("m0"));
    // add() saved before the server id was set, so the change needs a save of its own.
    context().save();
    auto lens = makeLens();
    ASSERT_TRUE(lens->chat()->isOnlyReconnecting());
    const int before = int(lensLines().size());
    EXPECT_FALSE(lens->ask(QStringLiteral("Is it ripe?"), std::nullopt, nullptr));
    EXPECT_FALSE(lens->ask(QStringLiteral("Is it ripe?"), std::nullopt, nullptr));
    const auto lines = lensLines();
    // Three lines stand before the asks: the shot's question, its answer and the reconnecting one.
    // The first refusal adds the note as the fourth, and the second must not add a fifth.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.last()->content(),
              QStringLiteral("Still waiting on the answer above — O.ru picks it up again the moment you are back online."));
    EXPECT_EQ(lines.last()->statusRaw(), QStringLiteral("error"));

    // Streaming but not only reconnecting: no note.
    ContinuityHub::shared().setOnline(true);
    // Still refused, because the answer is still streaming, but the note is kept for the
    // reconnecting state alone.
    EXPECT_FALSE(lens->ask(QStringLiteral("Is it ripe?"), std::nullopt, nullptr));
    EXPECT_EQ(lensLines().size(), before + 1);
    EXPECT_FALSE(lens->resumePending()) << "nothing goes while the chat streams";
    EXPECT_FALSE(lens->failStaleQuestions());
}

// Judges single messages against a cutoff, without a session, so nothing is sent again or failed
// while the cases pile up in the store.
TEST_F(LensQuestionsTest, PendingQuestionTest)
{
    // The limit itself is already too old: a question created exactly at the cutoff is not
    // pending, one created a second later is.
    const QDateTime cutoff = kNow.addSecs(-kTwoDays);
    const QString turn = QStringLiteral("t1");
    const QUuid other = QUuid::createUuid();
    struct Case
    {
        const char *name;
        Line line;
        bool pending;
    };
    // A queued question needs a turn id or the never-sent flag. A failed one needs a turn id and
    // the lens's own picture marker; another picture's id does not do. Other statuses and
    // assistant lines are not pending.
    const Case cases[] = {
        {"queued with a turn id", {.status = QStringLiteral("queued"), .turnId = turn}, true},
        {"queued, never sent", {.status = QStringLiteral("queued"), .neverSent = true}, true},
        {"queued without either", {.status = QStringLiteral("queued")}, false},
        {"failed follow-up of the lens", {.status = QStringLiteral("error"), .turnId = turn,
                                          .carried = LensSession::pictureMarker()}, true},
        {"failed follow-up of another picture", {.status = QStringLiteral("error"), .turnId = turn, .carried = other},
         false},
        {"failed without a turn id", {.status = QStringLiteral("error"), .carried = LensSession::pictureMarker()},
         false},
        {"done", {.status = QStringLiteral("done"), .turnId = turn}, false},
        {"an answer", {.role = QStringLiteral("assistant"), .status = QStringLiteral("queued"), .turnId = turn}, false},
        {"exactly two days old", {.status = QStringLiteral("queued"), .secondsAgo = kTwoDays, .turnId = turn}, false},
        {"a second younger", {.status = QStringLiteral("queued"), .secondsAgo = kTwoDays - 1, .turnId = turn}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LensSession::isPendingQuestion(*add(c.line), cutoff), c.pending);
    }
}

TEST_F(LensQuestionsTest, ResumingTheOnlyPictureQuestionSendsAFirstQuestion)
{
    // The waiting question is the only one that holds the picture, so replacing it must carry the
    // bytes over or the shot would be lost.
    auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                        .secondsAgo = 300, .turnId = QStringLiteral("t1"), .images = {red}});
    // Taken before the session is made, since making it already replaces the waiting question.
    const auto before = ids();
    auto lens = makeLens(); // creation tries once to resume
    EXPECT_FALSE(isLive(waiting)) << "replaced by the question sent again";
    const auto sent = newQuestions(before);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first()->content(), QStringLiteral("Is it ripe?"));
    // The turn id survives the replacement, so the question is still the same turn under a new
    // message.
    EXPECT_EQ(sent.first()->clientTurnId(), QStringLiteral("t1"));
    EXPECT_EQ(sent.first()->images(), QList<QByteArray>{red}) << "the question is not counted as earlier";
    EXPECT_FALSE(sent.first()->carriedPicture().has_value());
    EXPECT_EQ(sent.first()->createdAt(), kNow) << "the latest question takes the new date";
}

TEST_F(LensQuestionsTest, ResumingAnEarlierQuestionKeepsItsDate)
{
    addAnsweredShot(red, 5000);
    auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                        .secondsAgo = 2000, .turnId = QStringLiteral("t2")});
    // This later question makes the waiting one an earlier question, which is why it keeps its
    // date instead of taking kNow.
    add({.content = QStringLiteral("How much?"), .secondsAgo = 1000, .turnId = QStringLiteral("t3"),
         .carried = LensSession::pictureMarker()});
    add({.role = QStringLiteral("assistant"), .content = QStringLiteral("Cheap."), .secondsAgo = 999,
         .turnId = QStringLiteral("t3")});
    // Read before makeLens(), which takes the waiting message out of the store.
    const QDateTime askedAt = waiting->createdAt();
    const auto before = ids();

    auto lens = makeLens();
    EXPECT_FALSE(isLive(waiting));
    const auto sent = newQuestions(before);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first()->content(), QStringLiteral("Is it ripe?"));
    EXPECT_EQ(sent.first()->createdAt(), askedAt);
    EXPECT_EQ(sent.first()->carriedPicture(), LensSession::pictureMarker()) << "a follow-up of the stored shot";
    EXPECT_TRUE(sent.first()->images().isEmpty());
    // With its old date of 11:26:40 the question stays ahead of "How much?" from 11:43:20; dated
    // kNow it would move behind it.
    const QStringList order = lensContents();
    EXPECT_LT(order.indexOf(QStringLiteral("Is it ripe?")), order.indexOf(QStringLiteral("How much?")));
}

TEST_F(LensQuestionsTest, QuestionTwoDaysOldIsFailedAsStaleNotResumed)
{
    struct Case
    {
        const char *name;
        bool withShot;
        qint64 age;
        bool fails;
        const char *note;
    };
    // Two separate reasons to fail: age, and having no picture to go with. The question without a
    // shot is only a minute old and still fails, with its own note.
    const Case cases[] = {
        {"stale with a shot", true, kTwoDays, true,
         "That question waited too long to send. Ask it again whenever you like."},
        // A younger one is sent again instead.
        {"young with a shot", true, kTwoDays - 60, false, nullptr},
        {"no shot", false, 60, true, "That follow-up lost track of the shot. Take another and ask again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        addLensConversation();
        // A hundred seconds older than the limit, so the shot comes before the waiting question in
        // both cases that have one.
        if (c.withShot)
            addAnsweredShot(red, kTwoDays + 100);
        auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                            .secondsAgo = c.age, .turnId = QStringLiteral("t9")});
        auto lens = makeLens();
        // In the young case the session is already answering, and failStaleQuestions() does
        // nothing while the chat streams.
        stopLensChats();
        if (c.age >= kTwoDays) {
            EXPECT_FALSE(lens->resumePending()) << "too old to go";
        }
        // Counted after the session is made, so the difference below comes from
        // failStaleQuestions() alone.
        const int before = int(lensLines().size());
        EXPECT_EQ(lens->failStaleQuestions(), c.fails);
        if (c.fails) {
            EXPECT_EQ(waiting->statusRaw(), QStringLiteral("error"));
            ASSERT_EQ(lensLines().size(), before + 1);
            EXPECT_EQ(lensLines().last()->content(), QString::fromUtf8(c.note));
        } else {
            EXPECT_FALSE(isLive(waiting)) << "sent again when the session was made";
            EXPECT_EQ(lensLines().size(), before);
        }
        lenses.clear();
        context().remove(lensConversation);
        context().save();
        lensConversation.reset();
    }
}

TEST_F(LensQuestionsTest, DuplicateQuestionsKeepTheNewerWithThePicture)
{
    // Both share turn id "t1", which makes them duplicates. The picture sits on the older one,
    // which is the one to go, so the merge has to move it.
    auto older = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("error"), .secondsAgo = 2000,
                      .turnId = QStringLiteral("t1"), .images = {red, blue}});
    auto newer = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("error"), .secondsAgo = 1000,
                      .turnId = QStringLiteral("t1")});
    // Another turn id keeps this line out of the merge: three lines go in and two remain.
    add({.content = QStringLiteral("Other turn"), .status = QStringLiteral("error"), .secondsAgo = 500,
         .turnId = QStringLiteral("t2")});
    auto lens = makeLens(); // creation merges before looking for a waiting question
    EXPECT_FALSE(isLive(older));
    EXPECT_TRUE(isLive(newer));
    // Only the first picture moves over: the older question held red and blue, the newer ends with
    // red.
    EXPECT_EQ(newer->images(), QList<QByteArray>{red});
    EXPECT_EQ(lens->frame(), red);
    EXPECT_EQ(lensLines().size(), 2);
    EXPECT_FALSE(lens->mergeDuplicateQuestions()) << "nothing left to merge";
}

TEST_F(LensQuestionsTest, DuplicatesWithTheSameDateKeepTheFirstSeen)
{
    auto first = add({.content = QStringLiteral("one"), .status = QStringLiteral("error"), .secondsAgo = 1000,
                      .turnId = QStringLiteral("t1")});
    // Same date as the first, so neither is newer and the one met first stays. The picture is on
    // the loser here and must still end up on the survivor.
    auto second = add({.content = QStringLiteral("two"), .status = QStringLiteral("error"), .secondsAgo = 1000,
                       .turnId = QStringLiteral("t1"), .images = {blue}});
    auto lens = makeLens();
    EXPECT_TRUE(isLive(first));
    EXPECT_FALSE(isLive(second));
    EXPECT_EQ(first->images(), QList<QByteArray>{blue});
    EXPECT_EQ(lens->frame(), blue);
}

TEST_F(LensQuestionsTest, InterruptedQuestionsAreFailedWithOneNote)
{
    struct Case
    {
        const char *name;
        std::vector<Line> lines;
        // In date order, because it is compared with a list gathered from lensLines().
        QStringList failed; // contents that end as "error"
    };
    // Stored first in every case and never expected among the failed, although no answer carries
    // its turn id.
    const Line shot{.content = QStringLiteral("What is this?"), .secondsAgo = 5000, .turnId = QStringLiteral("t0"),
                    .images = {QByteArray("shot")}};
    // A "done" question with no answer after it was cut off, and an unknown status is treated the
    // same way. One that is queued without a turn id fails even though an assistant line follows
    // it, since it can never count as pending.
    const Case cases[] = {
        {"last question never answered",
         {shot, {.content = QStringLiteral("cut off"), .status = QStringLiteral("done"), .secondsAgo = 100}},
         {QStringLiteral("cut off")}},
        {"unknown status counts as done",
         {shot, {.content = QStringLiteral("cut off"), .status = QStringLiteral("odd"), .secondsAgo = 100}},
         {QStringLiteral("cut off")}},
        {"answered question is left alone",
         {shot,
          {.content = QStringLiteral("answered"), .status = QStringLiteral("done"), .secondsAgo = 100},
          {.role = QStringLiteral("assistant"), .content = QStringLiteral("yes"), .secondsAgo = 99}},
         {}},
        {"queued without a turn id",
         {shot,
          {.content = QStringLiteral("half sent"), .status = QStringLiteral("queued"), .secondsAgo = 200},
          {.role = QStringLiteral("assistant"), .content = QStringLiteral("yes"), .secondsAgo = 99}},
         {QStringLiteral("half sent")}},
        {"older than two days",
         {shot, {.content = QStringLiteral("old"), .status = QStringLiteral("done"), .secondsAgo = kTwoDays}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        addLensConversation();
        for (const Line &line : c.lines)
            add(line);
        auto lens = makeLens(); // creation fails them on its way to a waiting question
        QStringList failed;
        int notes = 0;
        for (const auto &message : lensLines()) {
            if (message->role() == QLatin1String("user") && message->statusRaw() == QLatin1String("error"))
                failed << message->content();
            // Counted by its exact text, so that other lines in the conversation, such as "yes",
            // are not taken for notes.
            if (message->content() == QLatin1String("That question did not finish sending. Ask it again if you still want an answer."))
                ++notes;
        }
        EXPECT_EQ(failed, c.failed);
        // The note comes with a failure and only then: a case that fails nothing must leave the
        // conversation without one.
        EXPECT_EQ(notes, c.failed.isEmpty() ? 0 : 1);
        EXPECT_FALSE(lens->failInterruptedQuestions()) << "nothing is failed twice";
        // Clears the round completely, because the next one makes its session over the store and
        // would otherwise find these lines too.
        stopLensChats();
        lenses.clear();
        context().remove(lensConversation);
        context().save();
        lensConversation.reset();
    }
}

TEST_F(LensQuestionsTest, ChatIsRegisteredOnlyWhileLiveAndStreaming)
{
    auto lens = makeLens();
    EXPECT_FALSE(lens->chatIsRegistered()) << "live but idle";
    // Makes the chat count as streaming without any exchange with the service, so the test
    // controls both halves of the check by hand.
    lens->chat()->setAwaitingStart(true);
    EXPECT_TRUE(lens->chatIsRegistered());
    // Forgetting the conversation's chats takes the lens's chat out of the registry.
    ChatSession::stopConversations({Conversation::lensID()}, context());
    // Set again after the stop, so the chat is streaming and its absence from the registry is the
    // only reason left for the answer to be false.
    lens->chat()->setAwaitingStart(true);
    EXPECT_FALSE(ChatSession::liveSessions(Conversation::lensID()).contains(lens->chat()));
    EXPECT_FALSE(lens->chatIsRegistered());
    // Leaves the chat idle for TearDown, as no answer is coming that would end the waiting.
    lens->chat()->setAwaitingStart(false);
}

} // namespace

}  // namespace LensQuestionsTests
