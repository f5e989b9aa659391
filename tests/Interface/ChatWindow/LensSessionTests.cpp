// The lens session's hold on its conversation and the hub that keeps the live
// session: creation, re-attaching, expiry, restoring shot and mode, the
// chat's hooks and the lens's notes.
#include "tests/Interface/ChatWindow/LensFixture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace LensSessionTests {

namespace {

using namespace LensTest;
using LensTest::kNow; // not another file's clock of the same name

// Checks how a session finds, keeps, empties and replaces the one stored lens conversation, and
// how the hub decides whether to hand out the session it holds. Tests seed lines through the
// fixture, make a session with makeLens() or hub.liveSession(), then change the store behind its
// back by removing the conversation and saving. Session, store and chat share that conversation,
// so the checks read all three sides. The clock is fixed at kNow, which lets expiry and note times
// be compared exactly. Tests that loop over cases must first stop the chats, drop the old sessions
// and delete the old conversation.
class LensSessionTest : public LensTest::Fixture
{
};

TEST_F(LensSessionTest, FirstSessionCreatesTheLensConversationAndLaterOnesFindIt)
{
    auto lens = makeLens();
    ASSERT_TRUE(lens->conversation());
    EXPECT_EQ(lens->conversation()->id(), Conversation::lensID());
    EXPECT_EQ(lens->conversation()->title(), QStringLiteral("Oru Lens"));
    EXPECT_EQ(lensConversationCount(), 1) << "created and saved";
    EXPECT_FALSE(lens->frame().has_value());
    EXPECT_EQ(lens->mode(), LensMode::identify);
    EXPECT_FALSE(lens->retired());
    EXPECT_TRUE(lens->isUsable());
    ASSERT_NE(lens->chat(), nullptr);
    EXPECT_EQ(lens->chat()->conversationId(), Conversation::lensID());
    EXPECT_TRUE(ChatSession::liveSessions(Conversation::lensID()).contains(lens->chat()));

    // The first session is still alive here, so the equality below compares two sessions working
    // on the same conversation object at once.
    auto second = makeLens();
    EXPECT_EQ(second->conversation(), lens->conversation()) << "the stored conversation is found again";
    EXPECT_EQ(lensConversationCount(), 1);
}

TEST_F(LensSessionTest, HubKeepsAUsableSessionEvenForAnotherContext)
{
    EXPECT_EQ(hub.live(), nullptr);
    auto first = hub.liveSession(context());
    ASSERT_TRUE(first);
    EXPECT_EQ(hub.liveSession(context()), first);
    // A usable session wins over the context asked for: the hub returns the first session, which
    // stays bound to the context it was made with.
    auto other = container->makeContext();
    EXPECT_EQ(hub.liveSession(*other), first);
    EXPECT_EQ(&first->context(), &context());
    EXPECT_EQ(&LensHub::shared(), &hub) << "the installed hub is the shared one";
}

TEST_F(LensSessionTest, DeletedConversationRetiresTheSessionAndTheNextOneRecreatesIt)
{
    auto old = hub.liveSession(context());
    // Holding the deleted object keeps its address from being reused, so the later comparison with
    // the fresh conversation is meaningful.
    const auto oldConversation = old->conversation();
    QSignalSpy retired(old.get(), &LensSession::retiredChanged);
    // Removing and saving is enough to make the session unusable. The request to the hub further
    // down then finds it so and puts a new one in its place.
    context().remove(oldConversation);
    context().save();
    EXPECT_FALSE(old->isUsable());

    auto fresh = hub.liveSession(context());
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(old->retired());
    // The spy was attached before the deletion, so it counts over the whole replacement: one
    // announcement, however many steps noticed the loss.
    EXPECT_EQ(retired.count(), 1);
    EXPECT_TRUE(fresh->isUsable());
    EXPECT_EQ(fresh->conversation()->id(), Conversation::lensID());
    EXPECT_EQ(fresh->conversation()->title(), QStringLiteral("Oru Lens"));
    EXPECT_NE(fresh->conversation(), oldConversation);
    EXPECT_EQ(lensConversationCount(), 1);

    // A retired session stays retired, and its question operations refuse.
    old->retire();
    EXPECT_EQ(retired.count(), 1) << "retiring twice announces once";
    // Each of the three reports by its return value that it did nothing, so a caller still holding
    // the old session learns that the question was not taken.
    EXPECT_FALSE(old->resumePending());
    EXPECT_FALSE(old->failStaleQuestions());
    EXPECT_FALSE(old->ask(QStringLiteral("again?"), std::nullopt, nullptr));
}

TEST_F(LensSessionTest, ExpiredConversationIsEmptiedUnlessSaved)
{
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "not saved");
        // Chats are stopped and sessions dropped before their conversation is deleted, so that
        // nothing from the previous pass still works on it. On the first pass there is no
        // conversation yet and the removal is skipped.
        stopLensChats();
        lenses.clear();
        if (lensConversation) {
            context().remove(lensConversation);
            context().save();
        }
        // The negative offset makes the conversation already expired when the session is made;
        // only the saved flag differs between the two passes.
        addLensConversation(-3600, saved);
        // This is the text of the explain mode, so a session that keeps the line must come up in
        // that mode, with the red picture as its shot.
        add({.content = QStringLiteral("Explain what is shown here clearly."), .secondsAgo = 9 * 86400,
             .turnId = QStringLiteral("t1"), .images = {red}});
        // Five seconds fewer than the question's nine days places the answer just after it.
        add({.role = QStringLiteral("assistant"), .content = QStringLiteral("A square."), .secondsAgo = 9 * 86400 - 5,
             .turnId = QStringLiteral("t1")});
        // Read before the session exists, so that the saved pass can show that making one leaves
        // the expiry untouched.
        const QDateTime expiry = lensConversation->expiresAt();

        auto lens = makeLens();
        EXPECT_EQ(lens->conversation(), lensConversation) << "the conversation object stays";
        EXPECT_EQ(lens->conversation()->title(), QStringLiteral("Oru Lens"));
        if (saved) {
            EXPECT_EQ(lensLines().size(), 2) << "a kept lens conversation is never emptied";
            EXPECT_EQ(lensConversation->expiresAt(), expiry);
            EXPECT_EQ(lens->frame(), red);
            EXPECT_EQ(lens->mode(), LensMode::explain);
        } else {
            // With the lines gone there is no question to restore from, so shot and mode fall back
            // to none and identify. The lifetime starts anew from kNow; otherwise the emptied
            // conversation would still count as expired.
            EXPECT_TRUE(lensLines().isEmpty());
            EXPECT_EQ(lensConversation->lastActivity(), kNow);
            EXPECT_EQ(lensConversation->expiresAt(), kNow.addSecs(Conversation::kLifetimeSeconds));
            EXPECT_FALSE(lens->frame().has_value());
            EXPECT_EQ(lens->mode(), LensMode::identify);
        }
    }
}

// Emptying an expired conversation used to delete the questions that wait in
// it for the offline queue, without a word to the person.
TEST_F(LensSessionTest, ExpiredConversationHoldingAWaitingQuestionIsNotEmptied)
{
    // Expired and not saved, this would be emptied as in the test above; the queued question alone
    // prevents it.
    addLensConversation(-3600);
    auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                        .secondsAgo = 8 * 86400, .turnId = QStringLiteral("t1"), .images = {red}});
    auto lens = makeLens();
    EXPECT_TRUE(isLive(waiting));
    // Eight days is past the two-day limit, yet making the session leaves the status alone. The
    // question becomes an error only through failStaleQuestions() below.
    EXPECT_EQ(waiting->statusRaw(), QStringLiteral("queued"));
    EXPECT_EQ(lens->frame(), red);
    EXPECT_FALSE(lens->resetIfExpired());

    // Once the question is settled, the conversation can be emptied.
    EXPECT_TRUE(lens->failStaleQuestions());
    EXPECT_EQ(waiting->statusRaw(), QStringLiteral("error"));
    // The expiry is set again to one second before kNow, so the next check rests on the question
    // being settled and not on what the earlier steps did to the date.
    lensConversation->setExpiresAt(kNow.addSecs(-1));
    context().save();
    EXPECT_TRUE(lens->resetIfExpired());
    EXPECT_TRUE(lensLines().isEmpty());
}

TEST_F(LensSessionTest, ShotAndModeAreRestoredFromTheStoredQuestions)
{
    struct Case
    {
        const char *name;
        std::vector<Line> lines;
        std::optional<QByteArray> frame;
        LensMode mode;
    };
    // Lines without a role are questions. In the second case the mode text has spaces and a
    // newline around it and still gives solve, while the shot comes from the later "and this?".
    // Blue is expected because it is the first picture of the earliest question that has one;
    // taking the last picture or the last question would give red. In the last case blue belongs
    // to an answer, so no shot is restored although the question still sets translate.
    const Case cases[] = {
        {"no messages", {}, std::nullopt, LensMode::identify},
        {"the picture of a later question",
         {{.content = QStringLiteral("  Solve this problem step by step, showing the reasoning.\n"), .secondsAgo = 50},
          {.content = QStringLiteral("and this?"), .secondsAgo = 40, .images = {blue, red}},
          {.content = QStringLiteral("or this?"), .secondsAgo = 30, .images = {red}}},
         blue,
         LensMode::solve},
        {"the empty-question text", {{.content = QStringLiteral("What is this?"), .images = {red}}}, red,
         LensMode::identify},
        {"an answer's picture does not count",
         {{.role = QStringLiteral("assistant"), .content = QStringLiteral("Here."), .secondsAgo = 60, .images = {blue}},
          {.content = QStringLiteral("Translate all text visible in this image, then briefly explain it."),
           .secondsAgo = 50}},
         std::nullopt,
         LensMode::translate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stopLensChats();
        lenses.clear();
        // Every case needs a conversation holding just its own lines, since leftovers from the
        // case before could supply a shot or a mode.
        if (lensConversation) {
            context().remove(lensConversation);
            context().save();
            lensConversation.reset();
        }
        addLensConversation();
        for (const Line &line : c.lines)
            add(line);
        auto lens = makeLens();
        EXPECT_EQ(lens->frame(), c.frame);
        EXPECT_EQ(lens->mode(), c.mode);
        EXPECT_EQ(lens->modeRaw(), toRaw(c.mode));
    }
}

TEST_F(LensSessionTest, ReattachingGivesAFreshWiredChat)
{
    auto lens = makeLens();
    EXPECT_FALSE(lens->ensureConversation()) << "nothing to do while the conversation is stored";
    // The guarded pointer turns null when the chat is destroyed, which is how the end of the test
    // tells a pending deletion from a finished one.
    QPointer<ChatSession> oldChat(lens->chat());
    QSignalSpy chatChanged(lens.get(), &LensSession::chatChanged);
    QSignalSpy conversationChanged(lens.get(), &LensSession::conversationChanged);
    context().remove(lens->conversation());
    context().save();

    EXPECT_TRUE(lens->ensureConversation());
    EXPECT_EQ(chatChanged.count(), 1);
    EXPECT_EQ(conversationChanged.count(), 1);
    EXPECT_NE(lens->chat(), oldChat.data());
    EXPECT_EQ(lens->chat()->conversation(), lens->conversation());
    EXPECT_EQ(lensConversationCount(), 1);
    int quota = 0;
    // The handler is set on the session after the new chat was made, and the chat's hook still
    // reaches it. The hook must therefore look the handler up when called, not copy it at wiring
    // time.
    lens->onQuotaExhausted = [&] { ++quota; };
    lens->chat()->onQuotaExhausted();
    EXPECT_EQ(quota, 1) << "the new chat is wired to the session";
    EXPECT_FALSE(oldChat.isNull()) << "not under a call that may still run inside it";
    // No event loop runs in the test, so deferred deletions have to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldChat.isNull()) << "the replaced chat is released from the event loop";
}

TEST_F(LensSessionTest, ChatHooksReachTheSessionOnlyWhileItLives)
{
    auto lens = makeLens();
    int quota = 0;
    int consent = 0;
    lens->onQuotaExhausted = [&] { ++quota; };
    lens->onAIDataConsentRequired = [&] { ++consent; };
    // The hooks are copied out, so they can still be called once the chat that held them is gone.
    const auto quotaHook = lens->chat()->onQuotaExhausted;
    const auto consentHook = lens->chat()->onAIDataConsentRequired;
    const auto lostHook = lens->chat()->onCarriedPictureLost;
    quotaHook();
    consentHook();
    EXPECT_EQ(quota, 1);
    EXPECT_EQ(consent, 1);

    // Every holder has to let go before the session can die: the chats are stopped, the fixture's
    // list is cleared and then the local pointer is reset.
    stopLensChats();
    lenses.clear();
    lens.reset(); // the hooks hold the session weakly
    quotaHook();
    consentHook();
    lostHook();
    EXPECT_EQ(quota, 1);
    EXPECT_EQ(consent, 1);
    EXPECT_TRUE(lensLines().isEmpty()) << "a gone session writes no note";
}

TEST_F(LensSessionTest, LostPictureWithNothingToResumeAppendsOneNote)
{
    auto lens = makeLens();
    // The session created this conversation itself, not addLensConversation(), so the fixture's
    // pointer is set by hand for lensLines().
    lensConversation = lens->conversation();
    // No question is waiting that could be sent again, so the session falls back to telling the
    // person with a note.
    lens->chat()->onCarriedPictureLost();
    const auto lines = lensLines();
    ASSERT_EQ(lines.size(), 1);
    const auto &note = lines.first();
    EXPECT_EQ(note->content(), QStringLiteral("That follow-up lost track of the shot. Take another and ask again."));
    // The note is stored as an answer with an error status, stamped with the fixed clock, so it
    // appears in the transcript like any other line.
    EXPECT_EQ(note->role(), QStringLiteral("assistant"));
    EXPECT_EQ(note->statusRaw(), QStringLiteral("error"));
    EXPECT_EQ(note->createdAt(), kNow);
    EXPECT_EQ(note->sourceScopeRaw(), QStringLiteral("local_global"));
    EXPECT_EQ(lens->chat()->messages().size(), 1) << "the chat's list is read again";
}

TEST_F(LensSessionTest, NoteForADeletedConversationIsDropped)
{
    auto lens = makeLens();
    context().remove(lens->conversation());
    context().save();
    lens->appendNote(QStringLiteral("lost"));
    // Counts messages in the whole store, because a note saved without its conversation would not
    // show up in a search by conversation.
    EXPECT_EQ(context().fetchCount(FetchDescriptor<Message>()), 0);
}

} // namespace

}  // namespace LensSessionTests
