// Spoken answers and the memory card: the waits end at their deadline on the
// continuous clock, a heard reply acts on the card as its button would, and
// each reply says back what became of the note.
#include "oru/Memory/Turns/MemoryCardWaits.h"

#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryTurnsService.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/ShrinkFixture.h"

#include <QFileInfo>

namespace MemoryCardWaitsTests {

using namespace confirmfixture;
using shrinkfixture::ShrinkFixture;
using shrinkfixture::answerText;
using namespace std::chrono_literals;

namespace {

// Speaks a title as it stands, except that "#" cannot be said.
class TitleVoice : public VoiceServices
{
public:
    // Removes every "#" and then trims, so "#Trip" is spoken as "Trip" and "##" becomes an empty
    // text. The empty result is what drives the "this note" wording in the reply tests. The second
    // argument plays no part here.
    QString speakableText(const QString &text, bool) const override
    {
        return QString(text).remove(u'#').trimmed();
    }
};

// Puts a hand-driven clock and a voice with known gaps under the shrink fixture. Time passes for
// the waits only when a test moves the clock, so a five second limit costs no real time and the
// exact step on which a wait ends can be checked.
class MemoryCardWaitsTest : public ShrinkFixture
{
protected:
    // The base fixture is set up first, then the two process-wide services are replaced. Both must
    // be in place before a test starts a wait or asks for a reply line, because the code under
    // test reaches them without being handed them.
    void SetUp() override
    {
        ShrinkFixture::SetUp();
        ContinuousClock::install(&clock);
        VoiceServices::install(std::make_shared<TitleVoice>());
    }
    // The installed clock is a member of this fixture, so the pointer has to be withdrawn before
    // the fixture is destroyed. Otherwise a later test could reach a clock that no longer exists.
    void TearDown() override
    {
        VoiceServices::install(nullptr);
        ContinuousClock::install(nullptr);
    }

    // Moves the clock one poll step at a time until the call ends or `span` passed.
    template<class T>
    void stepUntilDone(const std::shared_ptr<OruTest::Outcome<T>> &outcome, std::chrono::milliseconds span)
    {
        // The end is checked before each step, so a finished call moves the clock no further, and
        // a span of one poll step gives exactly one step. Time adds up over calls: stepping 2s
        // less one step and then one more step lands on 2s. Running out of span is not reported,
        // so the caller has to check done itself.
        for (auto passed = 0ms; !outcome->done && passed < span; passed += MemoryCardWaits::kPollStep) {
            clock.advance(MemoryCardWaits::kPollStep);
            // Advancing the clock only makes a sleeper due. The event loop must turn before the
            // waiting call can resume and set done, and without this the loop would step past the
            // moment being tested.
            OruTest::drainEvents(2);
        }
    }

    // Runs a decision to its end with a limit of five seconds, without moving the clock itself. It
    // is used for decisions that are expected to end without waiting. Tests in which another
    // action holds the card start the call and step the clock instead.
    QString decide(const QString &title, SpokenReply reply, const std::shared_ptr<Message> &message)
    {
        return OruTest::run(MemoryCardWaits::applySpokenDecision(title, reply, 5s, message, store, &defaults));
    }

    ManualClock clock;
};

// Fills in the writes alone and leaves the other fields at their defaults, which is enough for
// looking up a title since that lookup takes a record and no message.
MemoryTurnRecord recordWith(QList<MemoryWrite> writes)
{
    MemoryTurnRecord record;
    record.writes = std::move(writes);
    return record;
}

} // namespace

TEST_F(MemoryCardWaitsTest, EveryReplyHasItsSpokenLine)
{
    // Each row pairs a reply function with two expected lines: one for "#Trip", which the voice
    // reduces to Trip, and one for "##", which it reduces to nothing.
    struct Case
    {
        QString (*reply)(const QString &);
        const char16_t *line;
        const char16_t *unspeakable;
    };
    // Quotes belong to the line and not to the title: the kept and could-not-delete lines quote
    // whatever stands in for the title, even the fallback, while the other three do not.
    const Case cases[] = {
        {MemoryCardWaits::replyKept, u"Kept 'Trip'.", u"Kept 'this note'."},
        {MemoryCardWaits::replyLeft, u"Left Trip as it was.", u"Left this note as it was."},
        {MemoryCardWaits::replyWillSave, u"Oru will save Trip when it can.", u"Oru will save this note when it can."},
        {MemoryCardWaits::replyWillDelete, u"Oru will delete Trip when it can.",
         u"Oru will delete this note when it can."},
        {MemoryCardWaits::replyCouldNotDelete, u"Oru could not delete 'Trip'. The card says why.",
         u"Oru could not delete 'this note'. The card says why."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.reply(QStringLiteral("#Trip")), QString::fromUtf16(c.line));
        EXPECT_EQ(c.reply(QStringLiteral("##")), QString::fromUtf16(c.unspeakable))
            << "a title with nothing to say is spoken as this note";
    }
}

TEST_F(MemoryCardWaitsTest, TheNewestMatchingWriteIsFoundByTitleKey)
{
    // Three of the four writes share one key, since Trip, TRIP and trip differ only in case. The
    // last in the list counts as the newest, so the plain lookup gives index 3, stale. With the
    // filter of created and deletePending, index 3 is passed over and index 2 wins over the older
    // index 0. A filter that matches none of them gives no value.
    auto message = answer({write(QStringLiteral("Trip"), A::created), write(QStringLiteral("Other"), A::appended),
                           write(QStringLiteral("TRIP"), A::deletePending), write(QStringLiteral("trip"), A::stale)},
                          generation());
    EXPECT_EQ(MemoryCardWaits::latestWrite(*message, QStringLiteral("Trip"))->action, A::stale);
    EXPECT_EQ(MemoryCardWaits::latestWrite(*message, QStringLiteral("Trip"), QSet<A>{A::created, A::deletePending})
                  ->action,
              A::deletePending);
    EXPECT_EQ(MemoryCardWaits::latestWrite(*message, QStringLiteral("Trip"), QSet<A>{A::kept}), std::nullopt);
    EXPECT_FALSE(MemoryCardWaits::shrinkWaiting(*message, QStringLiteral("Trip")));

    // Unsettled answers: the outcomes of the finished blocks count.
    MemoryTurnRecord record;
    // This record has a plan but no writes, so the lookups have to go to the blocks. The finished
    // block carries a pending shortening, which both shrinkWaiting and latestWrite must find.
    PlannedBlock done;
    done.title = QStringLiteral("Trip");
    done.done = true;
    done.outcome = write(QStringLiteral("Trip"), A::shrinkPending);
    // Comes later in the plan and already holds an outcome, but is not marked done. If it counted,
    // it would be the newest match and the lookup below would give created instead of
    // shrinkPending.
    PlannedBlock open;
    open.title = QStringLiteral("Trip");
    open.outcome = write(QStringLiteral("Trip"), A::created);
    record.plan = QList<PlannedBlock>{done, open};
    // Replaces the record that the answer was built with. Its four settled writes must be gone for
    // this half of the test, or they would be found instead of the plan.
    message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    EXPECT_TRUE(MemoryCardWaits::shrinkWaiting(*message, QStringLiteral("trip")));
    EXPECT_EQ(MemoryCardWaits::latestWrite(*message, QStringLiteral("Trip"))->action, A::shrinkPending)
        << "the open block's outcome does not count yet";
}

TEST_F(MemoryCardWaitsTest, AHeardReplyFindsTheNoteItAnswers)
{
    // The title is what the lookup should return, spelled as in the write and not as in the
    // headline. No value means that the reply cannot be tied to a note.
    struct Case
    {
        const char *name;
        QList<MemoryWrite> writes;
        const char16_t *headline;
        SpokenReply reply;
        std::optional<QString> title;
    };
    // The reply picks the kind of write: deleteNote and keepNote look for a pending delete, leave
    // for a pending shortening. So in the second row leave finds Plan although Trip waits for a
    // delete. With one candidate the headline is not needed. With two, its title is compared in
    // spoken form, so 'Plan' finds "#Plan". With none waiting, a note the headline names is still
    // returned, so that the reply can say what became of it.
    const Case cases[] = {
        {"the one pending delete",
         {write(QStringLiteral("Saved"), A::created), write(QStringLiteral("Trip"), A::deletePending)},
         u"Delete 'Trip'? Say yes, or tap Delete.", SpokenReply::deleteNote, QStringLiteral("Trip")},
        {"the one shortening",
         {write(QStringLiteral("Trip"), A::deletePending), write(QStringLiteral("Plan"), A::shrinkPending)},
         u"This changes Plan and removes 2 lines. Say yes, or tap Keep.", SpokenReply::leave, QStringLiteral("Plan")},
        {"two deletes: the one the headline names",
         {write(QStringLiteral("Trip"), A::deletePending), write(QStringLiteral("#Plan"), A::deletePending)},
         u"Delete 'Plan'? Say yes, or tap Delete.", SpokenReply::keepNote, QStringLiteral("#Plan")},
        {"two deletes the headline cannot tell apart",
         {write(QStringLiteral("Trip"), A::deletePending), write(QStringLiteral("Trip"), A::deletePending)},
         u"Delete 'Trip'? Say yes, or tap Delete.", SpokenReply::deleteNote, QStringLiteral("Trip")},
        {"decided meanwhile by a tap",
         {write(QStringLiteral("Trip"), A::kept)}, u"Delete 'Trip'? Say yes, or tap Delete.", SpokenReply::keepNote,
         QStringLiteral("Trip")},
        {"nothing the headline names", {write(QStringLiteral("Trip"), A::kept)},
         u"Delete 'Plan'? Say yes, or tap Delete.", SpokenReply::keepNote, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryCardWaits::spokenDecisionTitle(recordWith(c.writes), QString::fromUtf16(c.headline), c.reply),
                  c.title);
    }
    // Without a record there are no writes to match, so the title in the headline is not enough to
    // give a result.
    EXPECT_EQ(MemoryCardWaits::spokenDecisionTitle(std::nullopt, QStringLiteral("Delete 'Trip'?"),
                                                   SpokenReply::deleteNote),
              std::nullopt);
}

TEST_F(MemoryCardWaitsTest, SettlingWaitsWhileTheApplyRunsAndEndsAtTheDeadline)
{
    auto message = answer({write(QStringLiteral("Trip"), A::created)}, generation());
    // Claims the answer as a running apply would. The writes are already there, so this claim is
    // the only thing left for the wait to hold on to.
    ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::apply));

    // Released after a while: the wait ends at the next look.
    auto released = OruTest::start(MemoryCardWaits::awaitCardSettled(5s, store, &defaults, message));
    // Uses up one of the five seconds, so the end seen below comes from the release and not from
    // the deadline.
    stepUntilDone(released, 1s);
    EXPECT_FALSE(released->done) << "the apply still holds the answer";
    MemoryApply::InFlight::release(store, message->id());
    // A release does not wake the waiter. It looks again only when its poll sleep is over, so one
    // more step has to pass before it ends.
    stepUntilDone(released, MemoryCardWaits::kPollStep);
    EXPECT_TRUE(released->done);

    // Never released: the wait gives up at its deadline, not before.
    ASSERT_TRUE(MemoryApply::InFlight::claim(message->id(), MemoryApply::InFlight::Holder::apply));
    auto stuck = OruTest::start(MemoryCardWaits::awaitCardSettled(2s, store, &defaults, message));
    // Stops one poll step short of the two seconds. The next single step reaches the deadline
    // exactly, which shows that the wait ends on it, neither a step early nor a step late.
    stepUntilDone(stuck, 2s - MemoryCardWaits::kPollStep);
    EXPECT_FALSE(stuck->done);
    stepUntilDone(stuck, MemoryCardWaits::kPollStep);
    EXPECT_TRUE(stuck->done);
    // The claim is keyed by message id and does not belong to the fixture, so the test gives it
    // back itself.
    MemoryApply::InFlight::release(store, message->id());
}

TEST_F(MemoryCardWaitsTest, SettlingAnAnswerWithoutRecordOrWithSettledWritesReturnsAtOnce)
{
    // The first message has a record with its writes, the second is created without any record.
    // Neither has anything to settle, for different reasons.
    auto settled = answer({write(QStringLiteral("Trip"), A::created)}, generation());
    auto bare = Message::create(QStringLiteral("assistant"), QStringLiteral("plain"), MessageStatus::Done);
    for (const auto &message : {settled, bare}) {
        auto outcome = OruTest::start(MemoryCardWaits::awaitCardSettled(5s, store, &defaults, message));
        OruTest::drainEvents(2);
        EXPECT_TRUE(outcome->done);
        // No sleeper on the clock shows that the call ended without starting a poll sleep. The
        // clock is not advanced in this test, so a wait that slept even once would still be open.
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
    EXPECT_EQ(memoryTurnRecord(*settled)->writes->first().action, A::created);
}

TEST_F(MemoryCardWaitsTest, ABusyCardAnswersBusyAndChangesNothing)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("text"));
    auto message = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    // Marks the card as held by another action. This is a different hold from the InFlight claim:
    // the spoken decision waits for this one up to its limit.
    ASSERT_TRUE(MemoryApply::joinBusyCards(message->id()));

    auto outcome = OruTest::start(MemoryCardWaits::applySpokenDecision(QStringLiteral("Trip"), SpokenReply::deleteNote,
                                                                       5s, message, store, &defaults));
    stepUntilDone(outcome, 5s - MemoryCardWaits::kPollStep);
    EXPECT_FALSE(outcome->done) << "it waits the whole limit for the other action";
    stepUntilDone(outcome, MemoryCardWaits::kPollStep);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, u"The card is busy. Say it again in a moment.");
    // Giving up must leave no trace: the write is still pending, the file still exists and the
    // hold still belongs to the other action. The same reply can then be given again once the card
    // is free.
    EXPECT_EQ(only(*message).action, A::deletePending);
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
    EXPECT_TRUE(MemoryApply::isCardBusy(message->id())) << "the other action's hold stays";
    MemoryApply::leaveBusyCards(message->id());
}

TEST_F(MemoryCardWaitsTest, ACardFreedDuringTheWaitTakesTheReply)
{
    auto message = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    ASSERT_TRUE(MemoryApply::joinBusyCards(message->id()));
    // The limit is five seconds and the card is freed after one, so the reply is carried out at
    // the next poll. No file is written for Trip, because keeping a note needs only the change to
    // its write.
    auto outcome = OruTest::start(MemoryCardWaits::applySpokenDecision(QStringLiteral("Trip"), SpokenReply::keepNote,
                                                                       5s, message, store, &defaults));
    stepUntilDone(outcome, 1s);
    MemoryApply::leaveBusyCards(message->id());
    stepUntilDone(outcome, MemoryCardWaits::kPollStep);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, u"Kept 'Trip'.");
    EXPECT_EQ(only(*message).action, A::kept);
    // The decision takes the card for itself while it acts, so it must also let go. A hold left
    // behind would make the next tap or reply find the card busy.
    EXPECT_FALSE(MemoryApply::isCardBusy(message->id()));
}

TEST_F(MemoryCardWaitsTest, SpokenDeleteAndKeepActAsTheCardsButtons)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("Flight at 9.\n"));
    auto deleting = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    // The reply comes in as "trip" but the answer says 'Trip': the write is matched by title key
    // and then spoken with its own spelling.
    EXPECT_EQ(decide(QStringLiteral("trip"), SpokenReply::deleteNote, deleting), u"Deleted 'Trip'.");
    EXPECT_EQ(only(*deleting).action, A::deleted);
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
    // The new action must already be saved when the call returns, with no change left open in the
    // model context.
    EXPECT_FALSE(deleting->modelContext()->hasChanges());
    EXPECT_FALSE(MemoryApply::isCardBusy(deleting->id()));

    auto gone = answer({write(QStringLiteral("Plan"), A::deletePending)}, generation());
    // No file was put for Plan, so the delete finds nothing to remove. That is told apart from a
    // delete that did the work and is not treated as an error.
    EXPECT_EQ(decide(QStringLiteral("Plan"), SpokenReply::deleteNote, gone), u"Already gone from Memory: Plan.");

    put(appRoot(), QStringLiteral("Keep me"), QStringLiteral("text"));
    auto keeping = answer({write(QStringLiteral("Keep me"), A::deletePending)}, generation());
    EXPECT_EQ(decide(QStringLiteral("Keep me"), SpokenReply::keepNote, keeping), u"Kept 'Keep me'.");
    EXPECT_EQ(only(*keeping).action, A::kept);
    // Repeating the reply finds no pending delete any more. The write is already kept, which is
    // what was asked for, so the same line comes back and the write stays unchanged.
    EXPECT_EQ(decide(QStringLiteral("Keep me"), SpokenReply::keepNote, keeping), u"Kept 'Keep me'.")
        << "a note already kept is kept";
    EXPECT_EQ(only(*keeping).action, A::kept);
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Keep me"))));
}

TEST_F(MemoryCardWaitsTest, ASpokenDeleteThatCannotRunSaysWhy)
{
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("text"));
    auto held = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    // The card itself is free here and only the apply holds the answer. The decision does not wait
    // for this hold: it answers busy without the clock being moved.
    ASSERT_TRUE(MemoryApply::InFlight::claim(held->id(), MemoryApply::InFlight::Holder::apply));
    EXPECT_EQ(decide(QStringLiteral("Trip"), SpokenReply::deleteNote, held),
              u"The card is busy. Say it again in a moment.")
        << "the answer's memory apply is running";
    // The write is a pending delete, so there is no shortening to leave and none that was declined
    // earlier. The busy line is used rather than claiming that the note was left as it was.
    EXPECT_EQ(decide(QStringLiteral("Trip"), SpokenReply::leave, held), u"The card is busy. Say it again in a moment.")
        << "no shortening was left meanwhile";
    EXPECT_EQ(only(*held).action, A::deletePending);
    MemoryApply::InFlight::release(store, held->id());

    // The linked folder is away and nothing was confirmed before.
    const QString identity = linkedTo(folder());
    // With the linked folder removed the store cannot be reached. The reply is then the store
    // error's own description, and the write stays pending so the delete can be asked for again.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    auto away = answer({write(QStringLiteral("Trip"), A::deletePending)}, generation());
    EXPECT_EQ(decide(QStringLiteral("Trip"), SpokenReply::deleteNote, away),
              MemoryStoreError(MemoryStoreError::Case::unavailable).description());
    EXPECT_EQ(only(*away).action, A::deletePending);

    // Away with a confirmation on record: the delete waits for the folder.
    auto confirmed = answer({write(QStringLiteral("Trip"), A::deletePending, std::nullopt, QString(64, u'a'))},
                            generation());
    // Differs from the case before only in the confirmation stored with the write. With it the
    // delete is accepted for later and the write moves to deleteConfirmed. Without it the write
    // stayed at deletePending.
    EXPECT_EQ(decide(QStringLiteral("Trip"), SpokenReply::deleteNote, confirmed), u"Oru will delete Trip when it can.");
    EXPECT_EQ(only(*confirmed).action, A::deleteConfirmed);
    Q_UNUSED(identity);
}

TEST_F(MemoryCardWaitsTest, SpokenKeepAndLeaveActOnAShorteningAsTheCardsButtons)
{
    const QString title = QStringLiteral("Trip");
    // The note on disk holds the old text while the answer proposes the new one, and the record
    // says that this shortening waits for approval. Each part of the test starts from that state.
    put(appRoot(), title, kOld);
    const QString content = answerText(title, kNew);

    auto keeping = stored(waitingRecord(title, kOld, content), content);
    EXPECT_EQ(decide(QStringLiteral("trip"), SpokenReply::keep, keeping), u"Saved to Trip.");
    EXPECT_EQ(noteText(title), kNew);
    EXPECT_EQ(recordOf(*keeping).writes->first().action, A::replaced);
    EXPECT_FALSE(keeping->modelContext()->hasChanges());

    // The approval above replaced the file, so the old text has to be put back before the leave
    // can be tested.
    put(appRoot(), title, kOld);
    auto leaving = stored(waitingRecord(title, kOld, content), content);
    EXPECT_EQ(decide(title, SpokenReply::leave, leaving), u"Left Trip as it was.");
    EXPECT_EQ(recordOf(*leaving).writes->first().action, A::shrinkDeclined);
    EXPECT_EQ(decide(title, SpokenReply::leave, leaving), u"Left Trip as it was.") << "already left as it was";
    // Declining is final for this write: a later keep reports the earlier decision instead of
    // applying the text. The check that the file still holds the old text covers both repeats.
    EXPECT_EQ(decide(title, SpokenReply::keep, leaving), u"Left Trip as it was.")
        << "a keep after the note was left says what became of it";
    EXPECT_EQ(noteText(title), kOld);

    // Memory off: the approval cannot run now and the shortening still waits.
    memoryOn(false);
    auto off = stored(waitingRecord(title, kOld, content), content);
    // The message still has its pending shortening, so the reply cannot say that the note was
    // saved or left. The busy line is given at once and the file is untouched.
    EXPECT_EQ(decide(title, SpokenReply::keep, off), u"The card is busy. Say it again in a moment.");
    EXPECT_EQ(noteText(title), kOld);
}

TEST_F(MemoryCardWaitsTest, SettlingRunsTheApplyOfAnUnsettledAnswerOnce)
{
    const QString content = answerText(QStringLiteral("Trip"), QStringLiteral("Flight at 9"));
    MemoryTurnRecord record;
    // Only the generation is set and the writes are missing, which is what makes the answer
    // unsettled. The note has to come from the text of the answer when the apply runs.
    record.generation = generation();
    auto message = stored(record, content);

    auto outcome = OruTest::start(MemoryCardWaits::awaitCardSettled(5s, store, &defaults, message));
    // The apply does its work on the event loop and not on the manual clock, so the test turns the
    // loop until the writes are stored and the claim is gone. Checking both avoids catching the
    // moment between the two.
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const auto now = memoryTurnRecord(*message);
        return now && now->writes && !MemoryApply::InFlight::contains(message->id());
    }));
    // The clock has not moved, so the waiter is still in its poll sleep although the work is
    // finished.
    EXPECT_FALSE(outcome->done) << "it ends at its next look";
    stepUntilDone(outcome, 2 * MemoryCardWaits::kPollStep);
    EXPECT_TRUE(outcome->done);
    EXPECT_EQ(noteText(QStringLiteral("Trip")), QStringLiteral("Flight at 9"));
    EXPECT_EQ(recordOf(*message).writes->first().action, A::created);
}

TEST_F(MemoryCardWaitsTest, TheChatsSpokenDecisionReachesTheNoteItsHeadlineAsked)
{
    MemoryTurnsService service(store, &defaults);
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("text"));
    put(appRoot(), QStringLiteral("Plan"), QStringLiteral("text"));
    // The order matters for the checks below: index 0 is Trip and index 1 is Plan, and both wait
    // for a delete at first.
    auto message = answer({write(QStringLiteral("Trip"), A::deletePending), write(QStringLiteral("Plan"), A::deletePending)},
                          generation());

    const auto spoken = [&](const QString &headline, SpokenReply reply) {
        return OruTest::run(service.applySpokenDecision(message, headline, reply, QStringLiteral("no")));
    };
    // Two deletes wait, so only the headline can tell which one is meant. Plan is settled and Trip
    // has to stay pending.
    EXPECT_EQ(spoken(QStringLiteral("Delete 'Plan'? Say yes, or tap Delete."), SpokenReply::keepNote), u"Kept 'Plan'.");
    EXPECT_EQ(at(*message, 0).action, A::deletePending);
    EXPECT_EQ(at(*message, 1).action, A::kept);
    // Notes is not in this answer, but Plan is decided by now and Trip is the only delete left, so
    // the reply goes to Trip in spite of the headline.
    EXPECT_EQ(spoken(QStringLiteral("Delete 'Notes'? Say yes, or tap Delete."), SpokenReply::keepNote),
              u"Kept 'Trip'.") << "one delete left waiting: the reply is about it";
    EXPECT_EQ(spoken(QStringLiteral("Delete 'Other'? Say yes, or tap Delete."), SpokenReply::deleteNote),
              u"Oru could not finish that. The card says why.")
        << "nothing waits and the headline names no note of the answer";
    // The last reply was a delete. With no note to tie it to, it must not fall back on one that
    // was decided earlier, so the file of Trip is still there.
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Trip"))));
}

}  // namespace MemoryCardWaitsTests
