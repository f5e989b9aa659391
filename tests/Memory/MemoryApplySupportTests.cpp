// The upkeep of an answer's memory record: which outcomes it stands at, how a
// new outcome lands, when its work is pending, the in-flight hold, the kept
// texts of removed notes across washes, forgetting a deleted answer, and the
// conversations that follow a renamed note.
#include "oru/Memory/Store/MemoryApplySupport.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"
#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace MemoryApplySupportTests {

namespace {

using A = MemoryWrite::Action;

// Sets just the title and action; folder, hashes and flags keep their defaults. Tests that compare
// whole writes with == rely on this, because a default filled in here would have to match what the
// code under test stores.
MemoryWrite outcome(const QString &title, A action)
{
    MemoryWrite write;
    write.title = title;
    write.action = action;
    return write;
}

// The done flag and the result are independent, so a test can build an unfinished block that
// already carries an outcome, or a finished one that carries none.
PlannedBlock block(const QString &title, bool done, std::optional<MemoryWrite> result)
{
    PlannedBlock planned;
    planned.title = title;
    planned.done = done;
    planned.outcome = std::move(result);
    return planned;
}

// A fresh id per message keeps tests apart, since holds, kept texts and registry entries are keyed
// by message id and outlive a single test. Passing nullopt gives an answer that has no memory
// record at all.
std::shared_ptr<Message> answerWith(const std::optional<MemoryTurnRecord> &record)
{
    auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("answer"), MessageStatus::Done);
    message->setId(QUuid::createUuid());
    message->setMemoryTurnRecord(record);
    return message;
}

// A record counts as settled once its writes list is set, even to an empty list. A default
// MemoryTurnRecord leaves the list unset, which the code under test treats as work still open.
MemoryTurnRecord settled(QList<MemoryWrite> writes)
{
    MemoryTurnRecord record;
    record.writes = std::move(writes);
    return record;
}

class MemoryApplySupportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        // The kept texts and the registry live for the process and their
        // floors only rise: each test's store starts above every earlier wash.
        defaults.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), MemoryTest::freshWashGeneration());
        // The store is new for each test, so the steps have to be installed here each time. The
        // wash tests expect store->wash() to empty the kept texts and the registry as well.
        MemoryApply::installWashSteps(*store);
    }
    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    // A failed ASSERT in this helper returns from the helper alone. The calling test is marked as
    // failed but runs on, so later failures in it may just follow from a note that was not
    // written.
    void put(const QString &title, const QByteArray &text)
    {
        QFile file(appRoot() + u'/' + title + QStringLiteral(".md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }

    // Declaration order matters here: members are initialized from top to bottom. The location
    // needs the path of root and the address of defaults, and the store is built from the
    // location. Destruction runs the other way, so the folder outlasts its users.
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{appRoot(), &defaults, MemoryTest::pathBookmarks()};
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(location);
};

} // namespace

// While no settled list exists, the writes are read from the plan in block order. Of the four
// blocks, B is dropped because it is not done and D because it has no outcome, which leaves A and
// C. Once a list is set it wins, even when it is empty.
TEST(MemoryApplyRecord, CurrentWritesPreferTheSettledListElseTheFinishedBlocks)
{
    MemoryTurnRecord record;
    EXPECT_TRUE(record.currentWrites().isEmpty());
    record.plan = QList<PlannedBlock>{block(QStringLiteral("A"), true, outcome(QStringLiteral("A"), A::created)),
                                      block(QStringLiteral("B"), false, outcome(QStringLiteral("B"), A::transient)),
                                      block(QStringLiteral("C"), true, outcome(QStringLiteral("C"), A::deletePending)),
                                      block(QStringLiteral("D"), true, std::nullopt)};
    EXPECT_EQ(record.currentWrites(),
              (QList<MemoryWrite>{outcome(QStringLiteral("A"), A::created), outcome(QStringLiteral("C"), A::deletePending)}));
    record.writes = QList<MemoryWrite>{};
    EXPECT_TRUE(record.currentWrites().isEmpty()) << "a settled empty list does not consult the plan";
}

TEST(MemoryApplyRecord, RecordWriteOutcomeRewritesTheFirstQualifyingWrite)
{
    // The hashes, the dropped count and the undone flag are given values so that comparing the
    // whole write shows whether an update disturbed a field it should leave alone.
    MemoryWrite confirmed = outcome(QStringLiteral("Trip"), A::deleteConfirmed);
    confirmed.folder = QStringLiteral("F1");
    confirmed.confirmedHash = QStringLiteral("old-hash");
    confirmed.writtenHash = QStringLiteral("w");
    confirmed.beforeHash = QStringLiteral("b");
    confirmed.dropped = 2;
    confirmed.undone = false;

    struct Case
    {
        const char *name;
        A action;
        QSet<A> allowed;
        std::optional<QString> folder;
        std::optional<QString> hash;
        std::optional<QString> wantFolder;
        std::optional<QString> wantHash;
    };
    // The action decides which arguments count. Going back to deletePending drops both, although
    // F2 and h are passed. deleteConfirmed takes the hash as given, even a missing one, and a
    // missing folder leaves F1 in place. deleted takes the folder F3 but ignores the passed hash
    // and keeps old-hash.
    const Case cases[] = {
        {"back to pending clears folder and hash", A::deletePending, {A::deleteConfirmed}, QStringLiteral("F2"),
         QStringLiteral("h"), std::nullopt, std::nullopt},
        {"confirming binds the new hash", A::deleteConfirmed, {A::deleteConfirmed}, std::nullopt, QStringLiteral("new-hash"),
         QStringLiteral("F1"), QStringLiteral("new-hash")},
        {"confirming without a hash binds none", A::deleteConfirmed, {A::deleteConfirmed}, std::nullopt, std::nullopt,
         QStringLiteral("F1"), std::nullopt},
        {"deleted keeps the confirmed hash", A::deleted, {A::deleteConfirmed}, QStringLiteral("F3"),
         QStringLiteral("ignored"), QStringLiteral("F3"), QStringLiteral("old-hash")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs against both places a write can live: the settled list and the outcome of
        // a finished plan block. The expected result is the same for both.
        for (const bool planned : {false, true}) {
            MemoryTurnRecord record;
            if (planned)
                record.plan = QList<PlannedBlock>{block(QStringLiteral("Trip"), true, confirmed)};
            else
                record.writes = QList<MemoryWrite>{confirmed};
            auto message = answerWith(record);
            // The search title is in capitals while the stored one is "Trip", so the match must
            // ignore case. The wanted write is copied from the original, so the stored spelling
            // has to survive the update.
            const auto updated = recordWriteOutcome(*message, c.action, QStringLiteral("TRIP"), c.allowed, c.folder, c.hash);
            ASSERT_TRUE(updated);
            MemoryWrite want = confirmed;
            want.action = c.action;
            want.folder = c.wantFolder;
            want.confirmedHash = c.wantHash;
            EXPECT_EQ(*updated, want);
            // Reading the record back from the message shows that the change was stored there, not
            // just made on the returned copy.
            EXPECT_EQ(memoryTurnRecord(*message)->currentWrites(), QList<MemoryWrite>{want}) << "stored on the message";
        }
    }
}

TEST(MemoryApplyRecord, RecordWriteOutcomeFindsNothingAndStoresNothing)
{
    // Titles that differ only in letter case and composition: the first in list order.
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("CAFE\u0301");
    auto twins = answerWith(settled({outcome(decomposed, A::deletePending), outcome(composed, A::deletePending)}));
    // The search text is spelled exactly like the second write, yet the first one is changed. An
    // exact spelling gets no preference over an earlier title that is equal once case and
    // composition are ignored.
    ASSERT_TRUE(recordWriteOutcome(*twins, A::deleteConfirmed, composed, {A::deletePending}, std::nullopt, QStringLiteral("h")));
    const auto writes = memoryTurnRecord(*twins)->currentWrites();
    EXPECT_EQ(writes.at(0).action, A::deleteConfirmed);
    EXPECT_EQ(writes.at(1).action, A::deletePending);

    struct Case
    {
        const char *name;
        std::optional<MemoryTurnRecord> record;
    };
    // The title and action of this outcome would both qualify. The block being unfinished is the
    // one thing that keeps it from being found.
    MemoryTurnRecord unfinishedBlock;
    unfinishedBlock.plan = QList<PlannedBlock>{block(QStringLiteral("Trip"), false, outcome(QStringLiteral("Trip"), A::deletePending))};
    // The second case has the right title but an action outside the allowed set, so a late
    // confirmation cannot pull a finished delete back. "Trips" shows that the whole title must
    // match, not just its beginning.
    const Case cases[] = {
        {"no record", std::nullopt},
        {"state moved on", settled({outcome(QStringLiteral("Trip"), A::deleted)})},
        {"other title", settled({outcome(QStringLiteral("Trips"), A::deletePending)})},
        {"no writes and no plan", MemoryTurnRecord{}},
        {"block not done", unfinishedBlock},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto message = answerWith(c.record);
        const auto before = message->memoryTurnData();
        EXPECT_EQ(recordWriteOutcome(*message, A::deleteConfirmed, QStringLiteral("Trip"), {A::deletePending},
                                     QStringLiteral("F"), QStringLiteral("h")),
                  std::nullopt);
        // The comparison uses the data as stored on the message, so a miss must leave that data as
        // it was, including when there was none.
        EXPECT_EQ(message->memoryTurnData(), before);
    }
}

// Work is pending when the writes are not settled, when a kept suggestion's block is not done,
// when a write stands at deleteConfirmed, or when an approved block still waits for its
// shrinkPending write. The cases open these one at a time and then close them.
TEST(MemoryApplyRecord, PendingFollowsTheRecord)
{
    MemoryTurnRecord unsettled;
    // The two kept suggestions differ in whether their block is finished. A failed outcome on a
    // finished block ends the work, so a failure does not keep the answer pending for good.
    SuggestionRecord keptOpen{SuggestionRecord::Answer::kept, QString(), block(QStringLiteral("S"), false, std::nullopt)};
    SuggestionRecord keptFailed{SuggestionRecord::Answer::kept, QString(),
                                block(QStringLiteral("S"), true, outcome(QStringLiteral("S"), A::failed))};
    SuggestionRecord dismissed{SuggestionRecord::Answer::dismissed, QString(), block(QStringLiteral("S"), false, std::nullopt)};
    // The writes are settled and empty here, so a pending result can come from the suggestion
    // alone.
    const auto withSuggestion = [](SuggestionRecord suggestion) {
        MemoryTurnRecord r = settled({});
        r.suggestion = suggestion;
        return r;
    };
    // Builds a replace that waits for approval. It is found when the write is shrinkPending, the
    // block's title matches the write's, the block has an approval and it is not done. The later
    // cases each break one of the last three conditions.
    const auto waitingShrink = [](std::optional<QString> blockTitle, const QString &writeTitle, bool approved, bool done) {
        MemoryTurnRecord r = settled({outcome(writeTitle, A::shrinkPending)});
        PlannedBlock b = block(QString(), done, std::nullopt);
        // block() takes a plain string, so the optional title is set afterwards. This is how a
        // block with no title at all can be tested against a write whose title is empty.
        b.title = blockTitle;
        if (approved)
            b.approval = SuggestionApproval{A::replaced, QString(), QString()};
        // An unrelated finished block comes first, so the waiting one sits at index 1. The
        // expected value is therefore a position in the plan, not a count of waiting blocks or the
        // index of the write.
        r.plan = QList<PlannedBlock>{block(QStringLiteral("other"), true, std::nullopt), b};
        return r;
    };
    struct Case
    {
        const char *name;
        std::optional<MemoryTurnRecord> record;
        bool pending;
        std::optional<qsizetype> shrinkBlock;
    };
    const Case cases[] = {
        {"no record", std::nullopt, false, std::nullopt},
        {"writes not settled", unsettled, true, std::nullopt},
        {"settled with nothing", settled({}), false, std::nullopt},
        {"kept suggestion still to write", withSuggestion(keptOpen), true, std::nullopt},
        {"kept suggestion whose step failed and is done", withSuggestion(keptFailed), false, std::nullopt},
        {"dismissed suggestion", withSuggestion(dismissed), false, std::nullopt},
        {"open confirmation", settled({outcome(QStringLiteral("A"), A::created), outcome(QStringLiteral("B"), A::deleteConfirmed)}),
         true, std::nullopt},
        {"approved replace waiting", waitingShrink(QStringLiteral("Trip"), QStringLiteral("TRIP"), true, false), true, 1},
        {"untitled block matches an empty title", waitingShrink(std::nullopt, QString(), true, false), true, 1},
        {"waiting replace without approval", waitingShrink(QStringLiteral("Trip"), QStringLiteral("Trip"), false, false), false,
         std::nullopt},
        {"approved block already done", waitingShrink(QStringLiteral("Trip"), QStringLiteral("Trip"), true, true), false, std::nullopt},
        {"approval for another note", waitingShrink(QStringLiteral("Trip"), QStringLiteral("Diet"), true, false), false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memoryWorkPending(c.record), c.pending);
        if (c.record) {
            EXPECT_EQ(c.record->firstShrinkWaitingBlock(), c.shrinkBlock);
        }
        auto message = answerWith(c.record);
        // The flag is first set to the wrong value, so refreshMemoryPending has to change it in
        // each case. Without this, a refresh that did nothing could pass wherever the default
        // happened to be right.
        message->setMemoryPending(!c.pending);
        refreshMemoryPending(*message);
        EXPECT_EQ(message->memoryPending(), c.pending);
    }
}

// A rename is read from the writes as exactly one created note plus one deleted note, with no
// other write of the delete family. A kept note belongs to that family too, so in the second case
// C makes the count two and no rename is reported.
TEST(MemoryApplyRecord, NoteRenameNeedsOneCreateOneDeleteAndOneDeleteFamilyWrite)
{
    struct Case
    {
        const char *name;
        QList<MemoryWrite> writes;
        bool renamed;
    };
    const Case cases[] = {
        {"created B, deleted A", {outcome(QStringLiteral("B"), A::created), outcome(QStringLiteral("A"), A::deleted)}, true},
        {"another delete still pending",
         {outcome(QStringLiteral("B"), A::created), outcome(QStringLiteral("A"), A::deleted), outcome(QStringLiteral("C"), A::kept)},
         false},
        {"two created", {outcome(QStringLiteral("B"), A::created), outcome(QStringLiteral("C"), A::created),
                          outcome(QStringLiteral("A"), A::deleted)}, false},
        {"delete not carried out", {outcome(QStringLiteral("B"), A::created), outcome(QStringLiteral("A"), A::deleteConfirmed)},
         false},
        {"nothing deleted", {outcome(QStringLiteral("B"), A::created)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto rename = settled(c.writes).noteRename();
        EXPECT_EQ(rename.has_value(), c.renamed);
        if (rename) {
            // The pair is old title first, new title second, although the created note comes first
            // in the list of writes.
            EXPECT_EQ(*rename, std::make_pair(QStringLiteral("A"), QStringLiteral("B")));
        }
    }
}

TEST_F(MemoryApplySupportTest, KeysAndConfirmedKeys)
{
    auto message = answerWith(settled({outcome(QStringLiteral("Old note"), A::deletePending),
                                        outcome(QStringLiteral("Caf\u00e9"), A::deleteConfirmed)}));
    // Keys use the id in capitals and without braces. The title part is lower-cased and composed,
    // so "CAFE" with a combining accent gives the same key as the single-character spelling. A '#'
    // joins confirmation keys and a '|' joins keys of deleted texts, which keeps the two kinds
    // distinct.
    const QString id = message->id().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(MemoryApply::confirmationKey(QStringLiteral("CAFE\u0301"), message->id()), id + QStringLiteral("#caf\u00e9"));
    EXPECT_EQ(MemoryApply::deletedTextKey(message->id(), QStringLiteral("Trip")), id + QStringLiteral("|trip"));
    EXPECT_EQ(MemoryApply::confirmationKeyIfConfirmed(QStringLiteral("cafe\u0301"), *message), id + QStringLiteral("#caf\u00e9"));
    // "Old note" is present but stands at deletePending, so it gets no key: the person has been
    // asked but has not confirmed yet.
    EXPECT_EQ(MemoryApply::confirmationKeyIfConfirmed(QStringLiteral("Old note"), *message), std::nullopt);
    EXPECT_EQ(MemoryApply::confirmationKeyIfConfirmed(QStringLiteral("Trip"), *answerWith(std::nullopt)), std::nullopt);
}

TEST_F(MemoryApplySupportTest, ReleaseWakesTheStoreOnlyForARefusedApply)
{
    // Retry state is not tied to this test's store. One left over from an earlier test could raise
    // the revision while this test is counting.
    MemoryApply::dropPendingRetry();
    // A wake may arrive through the event loop, so the queue is drained before the revision is
    // read. The difference between two readings is then the number of wakes.
    const auto wakes = [this] {
        OruTest::drainEvents();
        return MemoryTest::settledRevision(*store);
    };
    const qint64 before = wakes();
    using Holder = MemoryApply::InFlight::Holder;
    const QUuid card = QUuid::createUuid();
    const QUuid applied = QUuid::createUuid();

    EXPECT_FALSE(MemoryApply::InFlight::contains(card));
    // The id is held by an action from here on. Both applies refused below are remembered as one
    // request, which is why the release later raises the revision by one and not by two.
    EXPECT_TRUE(MemoryApply::InFlight::claim(card, Holder::action));
    EXPECT_TRUE(MemoryApply::InFlight::contains(card));
    EXPECT_FALSE(MemoryApply::InFlight::claim(card, Holder::apply));
    EXPECT_FALSE(MemoryApply::InFlight::claim(card, Holder::apply));
    EXPECT_FALSE(MemoryApply::InFlight::claim(card, Holder::action));

    // Here the holder is an apply itself. Another apply or an action refused meanwhile leaves
    // nothing to repeat, so releasing this id must not wake the store.
    EXPECT_TRUE(MemoryApply::InFlight::claim(applied, Holder::apply));
    EXPECT_FALSE(MemoryApply::InFlight::claim(applied, Holder::apply));
    EXPECT_FALSE(MemoryApply::InFlight::claim(applied, Holder::action));
    MemoryApply::InFlight::release(store, applied);
    EXPECT_FALSE(MemoryApply::InFlight::contains(applied));
    EXPECT_EQ(wakes(), before) << "only an apply refused during an action asks again";

    MemoryApply::InFlight::release(store, card);
    EXPECT_FALSE(MemoryApply::InFlight::contains(card));
    EXPECT_EQ(wakes(), before + 1) << "the refused apply wakes the store at once";
    // The wake happened directly, so no timed retry may be left behind as well; it would cause a
    // second pass for the same refusal.
    EXPECT_EQ(MemoryApply::nextRetry(), std::nullopt);
    // Releasing an id that is no longer held adds no wake, so the remembered refusal was used up
    // by the first release.
    MemoryApply::InFlight::release(store, card);
    EXPECT_EQ(wakes(), before + 1) << "exactly one further pass";
}

TEST_F(MemoryApplySupportTest, KeptTextsRespectWashesAndForgottenMessages)
{
    const QUuid answer = QUuid::createUuid();
    const QString key = MemoryApply::deletedTextKey(answer, QStringLiteral("Trip"));
    // Washing first raises the generation, so generation - 1 below stands for work that began
    // before a wash.
    EXPECT_TRUE(store->wash());
    const qint64 generation = store->washGeneration();

    struct Case
    {
        const char *name;
        QString key;
        qint64 generation;
        bool kept;
    };
    const QUuid forgotten = QUuid::createUuid();
    // The id is discarded before any text is offered for it. Its key is well formed and its
    // generation current, so the refusal in the last case can come from the discard alone.
    MemoryApply::discard(forgotten);
    const Case cases[] = {
        {"current generation", key, generation, true},
        {"captured before the wash", key, generation - 1, false},
        {"prefix is no message id", QStringLiteral("not-an-id|trip"), generation, false},
        {"no separator", answer.toString(QUuid::WithoutBraces).toUpper(), generation, false},
        {"message was forgotten", MemoryApply::deletedTextKey(forgotten, QStringLiteral("Trip")), generation, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryApply::keepDeletedText(QStringLiteral("text"), c.key, c.generation);
        EXPECT_EQ(MemoryApply::takeDeletedText(c.key).has_value(), c.kept);
        // Taking a text also removes it, so a second take finds nothing. For the refused cases
        // this repeats that nothing was kept.
        EXPECT_EQ(MemoryApply::takeDeletedText(c.key), std::nullopt) << "taken once";
    }

    MemoryApply::keepDeletedText(QStringLiteral("first"), key, generation);
    MemoryApply::keepDeletedText(QStringLiteral("second"), key, generation);
    MemoryTurn::recordReplaced(answer, QStringLiteral("Diet"), QStringLiteral("before"), generation, false);
    EXPECT_TRUE(store->wash());
    EXPECT_EQ(MemoryApply::takeDeletedText(key), std::nullopt) << "the wash empties the kept texts";
    EXPECT_TRUE(MemoryTurn::registryEntry(answer).isEmpty()) << "and the registry of replaced notes";
    // The generation variable still holds the number read before the second wash. It was good
    // enough for the first case above and is now too old.
    MemoryApply::keepDeletedText(QStringLiteral("late"), key, generation);
    EXPECT_EQ(MemoryApply::takeDeletedText(key), std::nullopt) << "work begun before the wash keeps nothing";
}

TEST_F(MemoryApplySupportTest, ForgettingAnAnswerDropsItsConfirmationsTextsAndRegistryEntry)
{
    auto answer = answerWith(settled({outcome(QStringLiteral("A"), A::deleteConfirmed),
                                      outcome(QStringLiteral("B"), A::deleteConfirmed),
                                      outcome(QStringLiteral("C"), A::deletePending)}));
    // The other answer has a confirmed delete of the same title "A". Its keys differ from the
    // first answer's by the id alone, so a cleanup that went by title would be caught.
    auto other = answerWith(settled({outcome(QStringLiteral("A"), A::deleteConfirmed)}));
    const QString kApp = QString::fromLatin1(MemoryLocation::kAppIdentity);
    // "C" gets a retained confirmation although its write is just pending. The cleanup must go by
    // the action of each write, not by every key that starts with the answer's id.
    for (const QString &title : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        location.retainConfirmation(MemoryApply::confirmationKey(title, answer->id()), kApp);
    const QString otherKey = MemoryApply::confirmationKey(QStringLiteral("A"), other->id());
    location.retainConfirmation(otherKey, kApp);
    const qint64 generation = store->washGeneration();
    for (const auto &message : {answer, other})
        MemoryApply::keepDeletedText(QStringLiteral("text"), MemoryApply::deletedTextKey(message->id(), QStringLiteral("A")),
                                     generation);
    MemoryTurn::recordReplaced(answer->id(), QStringLiteral("D"), QStringLiteral("before"), generation, false);
    MemoryTurn::recordReplaced(other->id(), QStringLiteral("D"), QStringLiteral("before"), generation, false);

    // The returned future is waited for because the checks below read the retained confirmations
    // straight away.
    MemoryApply::forgetDeletedMessage(store, *answer).waitForFinished();

    EXPECT_TRUE(MemoryApply::isDiscarded(answer->id()));
    EXPECT_FALSE(MemoryApply::isDiscarded(other->id()));
    const QStringList retained = location.retainedConfirmations().keys();
    EXPECT_FALSE(retained.contains(MemoryApply::confirmationKey(QStringLiteral("A"), answer->id())));
    EXPECT_FALSE(retained.contains(MemoryApply::confirmationKey(QStringLiteral("B"), answer->id())));
    EXPECT_TRUE(retained.contains(MemoryApply::confirmationKey(QStringLiteral("C"), answer->id())))
        << "only confirmed deletes are released";
    EXPECT_TRUE(retained.contains(otherKey));
    EXPECT_EQ(MemoryApply::takeDeletedText(MemoryApply::deletedTextKey(answer->id(), QStringLiteral("A"))), std::nullopt);
    EXPECT_EQ(MemoryApply::takeDeletedText(MemoryApply::deletedTextKey(other->id(), QStringLiteral("A"))), u"text");
    EXPECT_TRUE(MemoryTurn::registryEntry(answer->id()).isEmpty());
    EXPECT_EQ(MemoryTurn::registryEntry(other->id()).size(), 1);

    // A delete finishing after the answer was forgotten leaves no text behind.
    MemoryApply::keepDeletedText(QStringLiteral("late"), MemoryApply::deletedTextKey(answer->id(), QStringLiteral("B")),
                                 generation);
    EXPECT_EQ(MemoryApply::takeDeletedText(MemoryApply::deletedTextKey(answer->id(), QStringLiteral("B"))), std::nullopt);
    // The registry lives as long as the process, so the entry that rightly survived is removed by
    // hand.
    MemoryTurn::removeRegistryEntry(other->id());
}

TEST_F(MemoryApplySupportTest, ConversationsFollowARenamedNoteOnlyWhenTheNewNoteReads)
{
    struct Case
    {
        const char *name;
        bool newNoteExists;
        bool undone;
        bool retitled;
    };
    // In the last case the new note is readable, so the undone flag alone must stop the renaming.
    // In the second the flag is clear and the missing file alone must stop it.
    const Case cases[] = {
        {"renamed and readable", true, false, true},
        {"new note cannot be read", false, false, false},
        {"the person undid the answer", true, true, false},
    };
    // This title has 72 characters. The conversation's memory title takes all of them, while its
    // visible title takes the first 60 and so ends in "sixt".
    const QString newTitle = QStringLiteral("A much longer title for the renamed note that runs past sixty characters");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one folder. Without this the note written by the first case would still
        // be readable in the second, which needs it to be missing.
        QFile::remove(appRoot() + u'/' + newTitle + QStringLiteral(".md"));
        if (c.newNoteExists)
            put(newTitle, "renamed text");
        auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
        // The context is a reference into the container, so the opened value must stay in scope
        // for as long as the context is used.
        ModelContext &context = opened.container->mainContext();
        auto about = Conversation::create(QStringLiteral("Groceries"), QUuid::createUuid());
        // The memory title differs in case from the deleted write "Groceries", so the conversation
        // has to be found without regard to case. It also shows that the spelling stays untouched
        // when nothing is renamed.
        about->setMemoryTitle(QStringLiteral("GROCERIES"));
        auto unrelated = Conversation::create(QStringLiteral("Trips"), QUuid::createUuid());
        unrelated->setMemoryTitle(QStringLiteral("Trips"));
        context.insert(about);
        context.insert(unrelated);
        MemoryTurnRecord record = settled({outcome(newTitle, A::created), outcome(QStringLiteral("Groceries"), A::deleted)});
        record.undone = c.undone;
        auto answer = answerWith(record);
        answer->setConversation(about);
        context.insert(answer);

        OruTest::run(MemoryApply::followNoteRename(store, answer));

        EXPECT_FALSE(context.hasChanges()) << "the context is saved either way";
        EXPECT_EQ(about->memoryTitle(), c.retitled ? newTitle : QStringLiteral("GROCERIES"));
        EXPECT_EQ(about->title(), c.retitled ? newTitle.left(60) : QStringLiteral("Groceries"));
        EXPECT_EQ(unrelated->memoryTitle(), QStringLiteral("Trips"));
        EXPECT_EQ(unrelated->title(), QStringLiteral("Trips"));
    }
}

}  // namespace MemoryApplySupportTests
