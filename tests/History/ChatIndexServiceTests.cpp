/*
 * Exercises the index service's state, its queue, its marker files and its recovery from store
 * failures. Removals are recorded in memory and on disk first and then carried out by the queue,
 * so tests look at the state before and after waitForIdle. Two counters run through the checks:
 * epoch rejects batches built before the index was reset, while recallEpoch also moves when
 * something is forgotten. Failures are injected into the store or into its opening, and the tests
 * then check what is kept, what is discarded and which bound callback runs.
 */
#include "ChatIndexServiceFixture.h"

#include <QFile>

#include <atomic>
#include <future>

namespace ChatIndexServiceTests {

using namespace ChatIndexTest;

namespace {

// Grows the set until it has `count` members, so a repeated id could not leave it short. Tests use
// exact sizes around kCap.
QSet<QUuid> ids(int count)
{
    QSet<QUuid> made;
    while (made.size() < count)
        made.insert(QUuid::createUuid());
    return made;
}

} // namespace

// --- Forgotten ids ----------------------------------------------------------------

TEST(ChatIndexServiceForgotten, KeepsOrderAndCapsAtTheOldest)
{
    // Keeps the ids twice, as an ordered list for dropping the oldest and as a set for lookup. add
    // returns true only when the cap pushed something out.
    ChatIndexService::Forgotten forgotten;
    const QUuid first = QUuid::createUuid();
    EXPECT_FALSE(forgotten.add({first}));
    // With the first id this makes exactly kCap, which still fits, so nothing is dropped.
    EXPECT_FALSE(forgotten.add(ids(ChatIndexService::Forgotten::kCap - 1)));
    // A repeat keeps its place and does not count again.
    EXPECT_FALSE(forgotten.add({first}));
    EXPECT_EQ(forgotten.order.first(), first);
    EXPECT_EQ(forgotten.order.size(), ChatIndexService::Forgotten::kCap);

    const QUuid newest = QUuid::createUuid();
    // One past the cap: the oldest id, `first`, makes room and the size stays at kCap.
    EXPECT_TRUE(forgotten.add({newest}));
    EXPECT_EQ(forgotten.order.size(), ChatIndexService::Forgotten::kCap);
    EXPECT_FALSE(forgotten.contains(first));
    EXPECT_TRUE(forgotten.contains(newest));
    // A dropped id must leave both the list and the set, or contains() would still find it.
    EXPECT_EQ(forgotten.members.size(), forgotten.order.size());
}

// --- Creation and readability -----------------------------------------------------

TEST_F(ChatIndexFixture, LeftoverFilesMakeTheIndexFailedUntilAReconcile)
{
    // Conversations come first, then messages, so this names one removed conversation and no
    // single message.
    const ChatIndexService::Tombstones left{{QUuid::createUuid()}, {}};
    leaveMarker();
    ASSERT_TRUE(ChatIndexService::Tombstones::save(m_path + QStringLiteral(".tombstones"), left));

    // Both files must exist before this call, because a service that is not inert reads them when
    // it is made.
    ChatIndexService &index = make();
    ChatIndexService::State state = index.fullState();
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(state.tombstones, left);
    EXPECT_FALSE(index.isReadable(state));
    EXPECT_FALSE(ChatIndex::isTrusted(index.state(), index));

    const Row gone = row(*left.conversations.begin(), QStringLiteral("green tea"));
    insert({gone});
    // A tombstone read from disk does not block an insert; the row stays until the reconcile.
    ASSERT_EQ(messages(), QList<QUuid>{gone.message});
    // The message is passed as one that still exists, so only the tombstone of its conversation
    // can explain why its row disappears.
    ASSERT_TRUE(index.reconcile({gone.message}));
    state = index.fullState();
    EXPECT_FALSE(state.failed);
    EXPECT_TRUE(state.tombstones.isEmpty());
    EXPECT_TRUE(messages().isEmpty()) << "the tombstoned conversation's rows are gone";
    EXPECT_FALSE(dirty());
    EXPECT_FALSE(tombstoneFile());
    EXPECT_TRUE(index.isReadable(state));
}

// isReadable takes the state as an argument, so each condition can be tried on a changed copy
// without bringing the service itself into that condition.
TEST_F(ChatIndexFixture, ReadabilityFollowsEveryCondition)
{
    ChatIndexService &index = make();
    const ChatIndexService::State clean = index.fullState();
    ASSERT_TRUE(index.isReadable(clean));
    const struct
    {
        const char *name;
        std::function<void(ChatIndexService::State &)> change;
    } cases[] = {
        {"inert", [](auto &s) { s.inert = true; }},
        {"failed", [](auto &s) { s.failed = true; }},
        {"untrusted", [](auto &s) { s.untrusted = true; }},
        {"pending", [](auto &s) { s.pending = 1; }},
        {"awaiting bind", [](auto &s) { s.awaitingBind = true; }},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that one condition can't hide behind the one before it.
        ChatIndexService::State state = clean;
        c.change(state);
        EXPECT_FALSE(index.isReadable(state)) << c.name;
    }
    leaveMarker();
    // The same clean state was readable above, so the file is looked up at the time of the call
    // and not taken from the state.
    EXPECT_FALSE(index.isReadable(clean)) << "a marker on disk";
}

// --- Inserts ----------------------------------------------------------------------

TEST_F(ChatIndexFixture, InsertDropsForgottenRowsAndOutdatedBatches)
{
    ChatIndexService &index = make();
    const QUuid conversation = QUuid::createUuid();
    const Row kept = row(conversation, QStringLiteral("oolong"), QStringLiteral("Brewing"));
    const Row forgotten = row(conversation, QStringLiteral("matcha"));
    // Taken before the forgetting. Forgetting a single message leaves the epoch alone, so the
    // batch below is still accepted and is filtered row by row.
    const qint64 epoch = index.fullState().epoch;
    index.forgetMessages({forgotten.message});
    index.waitForIdle();

    index.submitInsert({forgotten, kept}, epoch);
    index.waitForIdle();
    EXPECT_EQ(messages(), QList<QUuid>{kept.message});
    // Both rows share the conversation, but the forgotten one carries the default title "Tea"; a
    // dropped row must not set the title either.
    EXPECT_EQ(title(conversation), QStringLiteral("Brewing")) << "fresh titles on insert";

    // Nothing kept still counts as written.
    bool wrote = false;
    // The result tells whether the batch was accepted under its epoch, not whether rows were
    // added. A caller can so tell an empty batch from an outdated one.
    index.perform("insert", [&](ChatIndexStore &db) { wrote = index.writeRows(db, epoch, {forgotten}, true); });
    EXPECT_TRUE(wrote);

    // A batch built before the epoch moved writes nothing.
    index.forgetConversations(ids(ChatIndexService::Forgotten::kCap + 1));
    index.waitForIdle();
    // Neither this message nor its conversation was forgotten, so only the old epoch can keep it
    // out.
    const Row late = row(QUuid::createUuid(), QStringLiteral("sencha"));
    index.perform("insert", [&](ChatIndexStore &db) { wrote = index.writeRows(db, epoch, {late}, true); });
    EXPECT_FALSE(wrote);
    EXPECT_EQ(messages(), QList<QUuid>{kept.message});
}

TEST_F(ChatIndexFixture, AFailedInsertRollsBackTheWholeBatch)
{
    ChatIndexService &index = make();
    insert({row(QUuid::createUuid(), QStringLiteral("earlier"))});
    const QList<QUuid> before = messages();
    // The title table is gone, so the second statement of the first row fails.
    store().execute("DROP TABLE conversations");
    // Two rows in one call make one batch. messages() reads only the messages table and so still
    // works without the dropped one.
    insert({row(QUuid::createUuid(), QStringLiteral("one")), row(QUuid::createUuid(), QStringLiteral("two"))});
    // The first row's message had already been written when its title failed, so an unchanged list
    // means that write was undone.
    EXPECT_EQ(messages(), before);
    EXPECT_FALSE(index.fullState().failed) << "an insert failure does not doubt what is there";
}

// --- Forgetting -------------------------------------------------------------------

TEST_F(ChatIndexFixture, ForgettingTakesEffectAtOnceAndClearsItsMarkerWhenDone)
{
    ChatIndexService &index = make();
    const QUuid conversation = QUuid::createUuid();
    insert({row(conversation, QStringLiteral("jasmine"))});

    // Forgetting nothing changes nothing.
    index.forgetConversations({});
    EXPECT_EQ(index.fullState().recallEpoch, 0);
    EXPECT_FALSE(dirty());

    index.forgetConversations({conversation});
    // Read before waiting: the id must be recorded by the call itself, so that recall and inserts
    // respect it while the removal is still queued.
    const ChatIndexService::State during = index.fullState();
    EXPECT_EQ(during.recallEpoch, 1);
    // The epoch stays because the list did not overflow; only recallEpoch tells readers that
    // something was forgotten.
    EXPECT_EQ(during.epoch, 0);
    EXPECT_TRUE(during.forgottenConversations.contains(conversation));
    index.waitForIdle();

    const ChatIndexService::State after = index.fullState();
    EXPECT_EQ(after.pending, 0);
    EXPECT_TRUE(after.tombstones.isEmpty());
    EXPECT_FALSE(after.failed);
    EXPECT_TRUE(messages().isEmpty());
    // The conversation's title row has to go together with its messages.
    EXPECT_FALSE(title(conversation).has_value());
    EXPECT_FALSE(dirty());
    EXPECT_FALSE(tombstoneFile());
    EXPECT_TRUE(index.isReadable(after));
}

TEST_F(ChatIndexFixture, APendingRemovalLeavesTheMarkerOnDiskBeforeItRuns)
{
    ChatIndexService &index = make();
    // Hold the store so the queued removal cannot finish yet.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    // The job runs off the test's thread and blocks inside perform, which keeps the store occupied
    // until `release` is set.
    index.startJob([&] {
        index.perform("count", [&](ChatIndexStore &) {
            holding.set_value();
            released.wait();
        });
    });
    // Without this wait the removal could reach the store first and be finished before the checks
    // below.
    holding.get_future().wait();
    const QUuid message = QUuid::createUuid();
    index.forgetMessages({message});
    EXPECT_TRUE(dirty());
    const ChatIndexService::State pending = index.fullState();
    // Only the removal is counted; the job holding the store is not a pending removal.
    EXPECT_EQ(pending.pending, 1);
    EXPECT_TRUE(pending.tombstones.messages.contains(message));
    EXPECT_FALSE(index.isReadable(pending));
    // Must come before waitForIdle, which would otherwise wait for a job that can't end.
    release.set_value();
    index.waitForIdle();
    EXPECT_FALSE(dirty());
}

TEST_F(ChatIndexFixture, AFailedRemovalKeepsTheTombstonesAndRunsTheReconciler)
{
    ChatIndexService &index = make();
    // Atomic because the callback may run on the queue's thread.
    std::atomic<int> reconciles = 0;
    index.bind({}, [&] { ++reconciles; });
    const QUuid conversation = QUuid::createUuid();
    // The service opens its store lazily. Opening it now leaves the removal as the next work to
    // meet the injected failure.
    open();
    index.injectFailure(Failure{5, QStringLiteral("database is locked")});
    index.forgetConversations({conversation});
    index.waitForIdle();

    const ChatIndexService::State state = index.fullState();
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(state.pending, 0);
    EXPECT_TRUE(state.tombstones.conversations.contains(conversation));
    // This reconciler only counts and repairs nothing, so the failed state, the marker and the
    // tombstones are all still there to be checked.
    EXPECT_EQ(reconciles.load(), 1);
    EXPECT_TRUE(dirty());
    const auto onDisk = ChatIndexService::Tombstones::read(m_path + QStringLiteral(".tombstones"));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_TRUE(onDisk->conversations.contains(conversation));
}

TEST_F(ChatIndexFixture, OverflowMovesTheEpochAndAsksForAFreshBackfill)
{
    ChatIndexService &index = make();
    ASSERT_TRUE(index.markBackfilled(0));
    // Exactly kCap ids fit, so the epoch and the flag must not change yet.
    index.forgetConversations(ids(ChatIndexService::Forgotten::kCap));
    index.waitForIdle();
    EXPECT_EQ(index.fullState().epoch, 0);
    EXPECT_TRUE(meta("backfilled").has_value());

    index.forgetConversations(ids(1));
    index.waitForIdle();
    // The oldest id was dropped, so the list can no longer filter it out of a batch built earlier.
    // Moving the epoch rejects such batches as a whole.
    EXPECT_EQ(index.fullState().epoch, 1);
    // One step for each of the two calls; the overflow itself adds none.
    EXPECT_EQ(index.fullState().recallEpoch, 2);
    EXPECT_FALSE(meta("backfilled").has_value());
}

// --- Inert launch -----------------------------------------------------------------

TEST_F(ChatIndexFixture, AnInertIndexOnlyRecordsForgottenIdsUntilPromoted)
{
    leaveMarker();
    ChatIndexService &index = make(true);
    EXPECT_FALSE(index.fullState().failed) << "no file is read while inert";
    int promoted = 0;
    // Counts how often the promoter is called, to show that a second promote does nothing.
    index.setPromoter([&] { ++promoted; });

    const QUuid conversation = QUuid::createUuid();
    index.forgetConversations({conversation});
    index.retitle(conversation, QStringLiteral("Kettle"));
    index.waitForIdle();
    ChatIndexService::State state = index.fullState();
    EXPECT_TRUE(state.inert);
    EXPECT_TRUE(state.forgottenConversations.contains(conversation));
    // Nothing can be recalled from an inert index, and the counter stays where it is although the
    // id is recorded.
    EXPECT_EQ(state.recallEpoch, 0);
    EXPECT_EQ(state.pending, 0);
    EXPECT_EQ(m_connections->opens, 0);
    // The flag reads as set, so a caller has no reason to start a backfill, and the store is not
    // opened to find out.
    EXPECT_EQ(index.readBackfilledFlag(), std::make_pair(true, qint64(0)));

    index.promote();
    index.promote();
    EXPECT_EQ(promoted, 1);
    state = index.fullState();
    EXPECT_FALSE(state.inert);
    // A promoted index is not readable at once; it first waits to be bound to the history.
    EXPECT_TRUE(state.awaitingBind);
    EXPECT_TRUE(state.failed) << "the marker left by an earlier run is read at promotion";
}

TEST_F(ChatIndexFixture, PromotingANormalIndexDoesNothing)
{
    ChatIndexService &index = make();
    int promoted = 0;
    index.setPromoter([&] { ++promoted; });
    index.promote();
    EXPECT_EQ(promoted, 0);
    EXPECT_FALSE(index.fullState().awaitingBind);
}

// --- Damage and recovery ----------------------------------------------------------

TEST_F(ChatIndexFixture, DamageDiscardsTheFilesAndBoundsTheRebuilds)
{
    ChatIndexService &index = make();
    std::atomic<int> rebuilds = 0;
    // Lets the first sync finish, so that the rebuilds caused by damage can be counted from a
    // known 1.
    index.bind([&] { ++rebuilds; }, {});
    index.waitForIdle();
    ASSERT_EQ(rebuilds.load(), 1) << "binding starts the first sync";

    // 11 and 26 are SQLite's codes for a corrupt file and for a file that is no database. 11 | (1
    // << 8) is 267, an extended code whose low byte is again 11, so it must count as damage too.
    for (const int code : {11, 26, 11 | (1 << 8), 11}) {
        QFile database(m_path);
        // The test's databases live in memory, so a file is put at the path by hand; its
        // disappearance shows that the files were discarded.
        ASSERT_TRUE(database.open(QIODevice::WriteOnly));
        database.close();
        index.injectFailure(Failure{code, QStringLiteral("database disk image is malformed")});
        EXPECT_TRUE(index.clearBackfilledFlag()) << "damage counts as done";
        index.waitForIdle();
        EXPECT_FALSE(QFileInfo::exists(m_path));
    }
    const ChatIndexService::State state = index.fullState();
    // Four damages but only three rebuilds: 1 + 3 = 4. The fourth still discards the files and
    // then leaves the index untrusted, which stops an endless loop of rebuilding.
    EXPECT_EQ(rebuilds.load(), 4) << "three rebuilds after the first sync";
    EXPECT_EQ(state.recoveries, 4);
    EXPECT_TRUE(state.untrusted);
    // Each damage moves both counters, since the rows written before it are gone.
    EXPECT_EQ(state.epoch, 4);
    EXPECT_EQ(state.recallEpoch, 4);
}

TEST_F(ChatIndexFixture, AnOrdinaryFailureIsNotDoneAndKeepsTheStore)
{
    ChatIndexService &index = make();
    index.injectFailure(Failure{1, QStringLiteral("syntax error")});
    // The injected failure is used up by one call, so the next one succeeds on the same
    // connection; a single open shows that the store was kept.
    EXPECT_FALSE(index.clearBackfilledFlag());
    EXPECT_TRUE(index.clearBackfilledFlag());
    EXPECT_EQ(m_connections->opens, 1);
    EXPECT_EQ(index.fullState().epoch, 0);
}

TEST_F(ChatIndexFixture, AnUnopenableStoreReportsItselfBackfilled)
{
    m_connections->openFailure = Failure{14, QStringLiteral("unable to open database file")};
    ChatIndexService &index = make();
    // Claims to be backfilled so that no backfill is started against a store that can't be opened.
    EXPECT_EQ(index.readBackfilledFlag(), std::make_pair(true, qint64(0)));
    // Not empty for the same reason: a sync refills an empty index even when its flag is set.
    EXPECT_FALSE(index.isStoreEmpty());
    EXPECT_FALSE(index.bindStore(QStringLiteral("1.5")).first);
}

// --- Flags, bind, wash ------------------------------------------------------------

TEST_F(ChatIndexFixture, BindingAnotherConversationStoreEmptiesTheIndex)
{
    ChatIndexService &index = make();
    insert({row(QUuid::createUuid(), QStringLiteral("rooibos"))});
    // The pair holds whether the bind succeeded and whether it emptied the index. No identity was
    // recorded before, so the row already there is kept.
    EXPECT_EQ(index.bindStore(QStringLiteral("100.5")), std::make_pair(true, false));
    EXPECT_EQ(index.bindStore(QStringLiteral("100.5")), std::make_pair(true, false));
    EXPECT_FALSE(messages().isEmpty());

    EXPECT_EQ(index.bindStore(QStringLiteral("200.25")), std::make_pair(true, true));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(meta("store"), QStringLiteral("200.25"));
    // Of the three binds only the one with a different identity moves the counters.
    EXPECT_EQ(index.fullState().epoch, 1);
    EXPECT_EQ(index.fullState().recallEpoch, 1);
}

TEST_F(ChatIndexFixture, BindingTheSameConversationStoreAgainWritesNothing)
{
    ChatIndexService &index = make();
    insert({row(QUuid::createUuid(), QStringLiteral("rooibos"))});
    const auto rowsWritten = [this] {
        // SQLite counts here the rows changed by INSERT, UPDATE and DELETE since the connection
        // opened. Writing the same value again would count as well, which comparing the stored
        // value could not show.
        auto statement = store().prepare("SELECT total_changes()");
        return statement.step() ? statement.integer(0) : qint64(-1);
    };
    EXPECT_EQ(index.bindStore(QStringLiteral("100.5")), std::make_pair(true, false));
    const qint64 afterFirst = rowsWritten();
    // Shows that the counter does register writes, so the equality below means something.
    ASSERT_GE(afterFirst, 1);
    // Every launch binds the same store again: no row of the index changes.
    for (int launch = 0; launch < 3; ++launch)
        EXPECT_EQ(index.bindStore(QStringLiteral("100.5")), std::make_pair(true, false));
    EXPECT_EQ(rowsWritten(), afterFirst);
    EXPECT_EQ(meta("store"), QStringLiteral("100.5"));
    EXPECT_FALSE(messages().isEmpty());
    // Another store is written, as before.
    EXPECT_EQ(index.bindStore(QStringLiteral("200.25")), std::make_pair(true, true));
    EXPECT_GT(rowsWritten(), afterFirst);
    EXPECT_EQ(meta("store"), QStringLiteral("200.25"));
}

TEST_F(ChatIndexFixture, MarkBackfilledOnlyUnderTheSameEpoch)
{
    ChatIndexService &index = make();
    // True although the epoch is 0 and not 7: the result says that the store did its work, and the
    // next line shows that the flag was not set.
    EXPECT_TRUE(index.markBackfilled(7));
    EXPECT_EQ(index.readBackfilledFlag(), std::make_pair(false, qint64(0)));
    EXPECT_TRUE(index.markBackfilled(0));
    EXPECT_EQ(index.readBackfilledFlag(), std::make_pair(true, qint64(0)));
    EXPECT_TRUE(index.clearBackfilledFlag());
    EXPECT_FALSE(index.readBackfilledFlag().first);
}

TEST_F(ChatIndexFixture, TheWashEmptiesTheIndexAndForgetsOnce)
{
    ChatIndexService &index = make();
    insert({row(QUuid::createUuid(), QStringLiteral("chai"))});
    // An id with no row in the index. It makes recallEpoch 1 and gives the wash a forgotten list
    // to clear.
    index.forgetMessages({QUuid::createUuid()});
    index.waitForIdle();

    index.wash();
    // Read without waiting, so wash must have finished its work by the time it returns.
    ChatIndexService::State state = index.fullState();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(meta("backfilled"), QStringLiteral("1"));
    EXPECT_EQ(state.epoch, 1);
    // One from forgetMessages and one from the wash.
    EXPECT_EQ(state.recallEpoch, 2);
    // The list can be cleared because the moved epoch already rejects batches built before the
    // wash.
    EXPECT_TRUE(state.forgottenMessages.members.isEmpty());
    EXPECT_FALSE(state.failed);
    EXPECT_FALSE(dirty());
}

TEST_F(ChatIndexFixture, AWashThatCannotOpenTheStoreStillForgetsOnceAndFails)
{
    m_connections->openFailure = Failure{14, QStringLiteral("unable to open database file")};
    ChatIndexService &index = make();
    std::atomic<int> reconciles = 0;
    index.bind({}, [&] { ++reconciles; });
    index.forgetMessages({QUuid::createUuid()});
    index.waitForIdle();
    // Taken after the forgetting, so the check below measures the wash alone.
    const qint64 recallBefore = index.fullState().recallEpoch;

    index.wash();
    index.waitForIdle();
    const ChatIndexService::State state = index.fullState();
    // The counters move even though the store can't be opened, so old batches are rejected and
    // earlier recalls are outdated in any case.
    EXPECT_EQ(state.epoch, 1);
    EXPECT_EQ(state.recallEpoch, recallBefore + 1);
    EXPECT_TRUE(state.forgottenMessages.members.isEmpty());
    EXPECT_TRUE(state.failed);
    EXPECT_TRUE(dirty());
    // At least one and not an exact number, because the failed removal before the wash may have
    // asked for a run too.
    EXPECT_GE(reconciles.load(), 1);
}

// --- Recall through the service ---------------------------------------------------

TEST_F(ChatIndexFixture, RecallReadsTheIndexAndLeavesForgottenConversationsOut)
{
    ChatIndexService &index = make();
    const QUuid kyoto = QUuid::createUuid();
    const QUuid lisbon = QUuid::createUuid();
    const QUuid current = QUuid::createUuid();
    index.submitInsert({row(kyoto, QStringLiteral("The temples of Kyoto open at dawn"), QStringLiteral("Kyoto trip")),
                        row(lisbon, QStringLiteral("Trams in Lisbon climb the hills"), QStringLiteral("Lisbon trip")),
                        row(current, QStringLiteral("Kyoto temples again"), QStringLiteral("Now"))},
                       index.fullState().epoch);
    index.waitForIdle();

    // Gives an empty list both when no recall could be made and when the recall picked nothing.
    const auto titlesPicked = [&](const QString &question) {
        QStringList titles;
        const auto made = index.makeRecall(question, current);
        if (!made)
            return titles;
        for (const RecallPlan::Picked &picked : made->pick(question, current, QTimeZone::utc()))
            titles << picked.conversation.title;
        return titles;
    };
    // The current conversation holds "Kyoto temples again" and would match as well, so its absence
    // comes from the exclusion and not from the wording.
    EXPECT_EQ(titlesPicked(QStringLiteral("When do the Kyoto temples open?")), QStringList{QStringLiteral("Kyoto trip")})
        << "the question's own conversation is left out";

    index.forgetConversations({kyoto});
    index.waitForIdle();
    EXPECT_TRUE(titlesPicked(QStringLiteral("When do the Kyoto temples open?")).isEmpty());

    // An index that cannot be trusted recalls nothing at all.
    leaveMarker();
    // The Lisbon row is still indexed and was never forgotten, so the marker file alone accounts
    // for the empty result.
    EXPECT_TRUE(titlesPicked(QStringLiteral("Lisbon trams")).isEmpty());
}

}  // namespace ChatIndexServiceTests
