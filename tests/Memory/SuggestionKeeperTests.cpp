// A suggested note from its offer to the written note: what is offered, the
// person's Keep and "Not now", the automatic keep and the Memory lock, the
// write itself with its refusals (a wash, a changed answer, a title the
// notes store would not take, a note changed under the offer), and undo.
#include "oru/Memory/Suggestions/SuggestionKeeper.h"

#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/SettleFixture.h"
#include "tests/Memory/SuggestionTestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>

namespace SuggestionKeeperTests {

using namespace settlefixture;

namespace {

using Change = SuggestionOffer::Change;

// Each table case that switches Memory off by this key removes it again afterwards, so the next
// case starts from the absent setting.
const QString kOn = QString::fromLatin1(MemorySettings::kMemoryOnKey);
// An absent lock setting reads as on, so a test that never sets this key runs with the lock in
// force.
const QString kLock = QString::fromLatin1(MemorySettings::kMemoryLockKey);

// Reports that it cannot check and refuses when asked, so a lock built on it is opened here
// through the ask override and not by a real owner prompt.
class NoOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Unable; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return false; }
};

// Puts the title on the opening marker line and the text on lines of its own, after a line of
// ordinary prose. The two-argument arg() fills both places in one pass, so a title that itself
// holds "%2" would not be filled with the text.
QString suggestion(const QString &title, const QString &text)
{
    return QStringLiteral("Here you go.\n<<<ORUSUGGEST %1>>>\n%2\n<<<ORUENDSUGGEST>>>").arg(title, text);
}

// Adds to the settle fixture what a suggestion needs besides the notes: remembered dismissals, the
// revision the cards follow, and a lock. GoogleTest builds a new fixture for each test, so the
// lock starts unopened every time and a test that needs it open calls unlock() itself.
class SuggestionKeeperTest : public SettleFixture
{
protected:
    // The base is set up first, and the two installs then replace whatever keeping and revision
    // were installed before the test.
    void SetUp() override
    {
        SettleFixture::SetUp();
        SuggestionKeeping::install(nullptr); // each test says which keeping the turns call
        SuggestionRevision::install(&revision);
    }
    void TearDown() override
    {
        // The installed revision points at a member of this fixture, so it is taken out before the
        // fixture is destroyed; otherwise later code could reach a dead object.
        SuggestionRevision::install(nullptr);
        SettleFixture::TearDown();
    }

    // A finished answer suggesting `title` with `text`, its own blocks settled.
    std::shared_ptr<Message> suggesting(const QString &title, const QString &text, bool keeps = false)
    {
        MemoryTurnRecord record = fresh();
        // Empty lists are not the same as absent ones: present and empty means the answer's own
        // blocks are settled and there were none, while absent writes mean unsettled, and then
        // nothing is offered.
        record.plan = QList<PlannedBlock>();
        record.writes = QList<MemoryWrite>();
        record.suggest = true;
        // Without the flag the value stays as fresh() left it; a test of automatic keeping passes
        // true.
        if (keeps)
            record.keeps = true;
        return answerWith(suggestion(title, text), record);
    }
    // Works the offer out anew from the message and the notes as they are now, so a second call
    // after a note or record changed can give another answer than the first.
    std::optional<SuggestionOffer> offerFor(const std::shared_ptr<Message> &message)
    {
        return OruTest::run(SuggestionKeeper::offer(message, store, &defaults));
    }
    // The person's Keep of what the card shows now.
    bool keepShown(const std::shared_ptr<Message> &message)
    {
        const std::optional<SuggestionOffer> shown = offerFor(message);
        if (!shown)
            return false;
        // The offer goes in twice: once turned into the record to store, and once as what the
        // person saw, so that decide() can refuse when the notes have moved on since.
        if (!OruTest::run(SuggestionKeeper::decide(SuggestionRecords::keeping(*shown, false), shown, store, &defaults,
                                                   &lock, message)))
            return false;
        // Deciding stores the keep and this second call carries out the write. The true returned
        // below therefore means that the decision was recorded; callers check the note or the
        // outcome for the write itself.
        OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
        return true;
    }
    // A kept record with its step, stored on an answer as a keep left it.
    std::shared_ptr<Message> keptAnswer(const QString &title, const QString &text, std::optional<qint64> generation,
                                        std::optional<QString> stepTitle)
    {
        // Starts from an empty record and not from fresh(), so that the generation is exactly what
        // the caller gives, including none at all.
        MemoryTurnRecord record;
        record.generation = generation;
        record.plan = QList<PlannedBlock>();
        record.writes = QList<MemoryWrite>();
        record.suggest = true;
        SuggestionOffer offer;
        offer.suggestion = {title, text};
        offer.title = title;
        offer.folder = app();
        record.suggestion = SuggestionRecords::keeping(offer, false);
        // Replaced after keeping() has built the step, so the step's title can disagree with the
        // suggestion in the answer's text. The fingerprint and approval stay those of the real
        // offer.
        record.suggestion->step->title = std::move(stepTitle);
        return answerWith(suggestion(title, text), record);
    }
    // Hidden files are listed too, so a stray ".Plan" would show. The result holds paths and not
    // contents: comparing two lists reveals files added or removed.
    QStringList filesUnder(const QString &where) const
    {
        QStringList files;
        QDirIterator it(where, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
    void unlock()
    {
        // The override answers at once, so the lock is already open when unlock() returns and no
        // event loop has to run.
        lock.setAskOverride([](std::function<void(bool)> done) { done(true); });
        lock.unlock();
        // A failed ASSERT leaves just this helper, not the test that called it; the test would go
        // on with a closed lock and fail further down as well.
        ASSERT_TRUE(lock.unlockedThisLaunch());
    }
    // Reads the record from the message at each call, so a copy taken before a keep or an undo
    // does not follow later changes.
    std::optional<SuggestionRecord> suggestionOf(const Message &message) const { return recordOf(message).suggestion; }

    // Has its own defaults, apart from the fixture's settings, which is why the table test below
    // clears the two separately.
    SuggestionTest::Dismissals dismissals;
    SuggestionRevision revision;
    MemoryLock lock{std::make_shared<NoOwnerCheck>()};
};

} // namespace

// Follows a keep from offer to file to record: the step must be done with its outcome, the message
// saved and no longer pending, and the in-flight claim given back.
TEST_F(SuggestionKeeperTest, KeepWritesTheOfferedNoteAndRecordsIt)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    const std::optional<SuggestionOffer> offer = offerFor(message);
    // Stops the test here when there is no offer, since the lines below dereference it.
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->change, Change::newNote);
    EXPECT_EQ(offer->title, QStringLiteral("Plan"));
    EXPECT_EQ(offer->folder, app());

    ASSERT_TRUE(keepShown(message));
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Plan"))), QStringLiteral("milk"));
    const std::optional<SuggestionRecord> kept = suggestionOf(*message);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->answer, SuggestionRecord::Answer::kept);
    ASSERT_TRUE(kept->write());
    EXPECT_EQ(kept->write()->action, A::created);
    EXPECT_EQ(kept->write()->folder, app());
    EXPECT_FALSE(kept->onItsOwn) << "a keep of the person's own carries no mark";
    EXPECT_FALSE(message->memoryPending());
    EXPECT_FALSE(message->modelContext()->hasChanges()) << "every state of the step was saved";
    EXPECT_FALSE(offerFor(message)) << "a decided suggestion is not offered again";
    EXPECT_FALSE(MemoryApply::InFlight::contains(message->id()));

    // A second keep finds the step done and changes nothing.
    const auto before = message->memoryTurnData();
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
    // Compares the stored turn data as a whole, so a changed outcome, generation or mark would
    // show, not just a changed note.
    EXPECT_EQ(message->memoryTurnData(), before);
}

// An absent generation is not taken as a mismatch. The keep goes ahead, and the record is then
// stamped with the present generation, so a later wash can be told from it.
TEST_F(SuggestionKeeperTest, AKeptRecordWithoutGenerationIsWrittenWhenNoWashHappened)
{
    auto message = keptAnswer(QStringLiteral("Plan"), QStringLiteral("milk"), std::nullopt, QStringLiteral("Plan"));
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Plan"))), QStringLiteral("milk"));
    const MemoryTurnRecord after = recordOf(*message);
    ASSERT_TRUE(after.suggestion && after.suggestion->write());
    EXPECT_EQ(after.suggestion->write()->action, A::created) << "not reported washed";
    EXPECT_EQ(after.generation, generation()) << "the record now belongs to the present notes";
}

// One less than the present generation places the keep before the latest wash. The step ends with
// the outcome washed, which still carries the title, instead of bringing back a note into emptied
// storage.
TEST_F(SuggestionKeeperTest, AKeepAfterAWashEndsWashedAndWritesNothing)
{
    auto message = keptAnswer(QStringLiteral("Plan"), QStringLiteral("milk"), generation() - 1, QStringLiteral("Plan"));
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Plan"))));
    const std::optional<SuggestionRecord> after = suggestionOf(*message);
    ASSERT_TRUE(after && after->write());
    EXPECT_EQ(after->write()->action, A::washed);
    EXPECT_EQ(after->write()->title, QStringLiteral("Plan"));
}

// The step's title comes from a stored record, so it is checked again before it becomes a file
// name. The last case is a perfectly good title, refused because it is not the one the answer
// suggests.
TEST_F(SuggestionKeeperTest, AStepTitleTheNotesStoreWouldNotTakeIsRefusedBeforeAnyWrite)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stepTitle;
    };
    // "empty" and "none" are separate cases: the first has a title with no characters, the second
    // has no title at all.
    const Case cases[] = {
        {"a path", QStringLiteral("../Plan")},
        {"a slash", QStringLiteral("a/Plan")},
        {"a leading dot", QStringLiteral(".Plan")},
        {"outer spaces", QStringLiteral(" Plan ")},
        {"a control character", QStringLiteral("Pl\u0001an")},
        {"empty", QString()},
        {"none", std::nullopt},
        {"another note than the one suggested", QStringLiteral("Groceries")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case and over the whole test root, not just the app's notes, so a
        // file that "../Plan" placed one level up would be noticed too.
        const QStringList before = filesUnder(root.path());
        // The generation is the present one and the text matches the answer, which leaves the
        // step's title as the reason for the refusal.
        auto message = keptAnswer(QStringLiteral("Plan"), QStringLiteral("milk"), generation(), c.stepTitle);
        OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
        EXPECT_EQ(filesUnder(root.path()), before) << "nothing was written anywhere";
        const std::optional<SuggestionRecord> after = suggestionOf(*message);
        ASSERT_TRUE(after && after->step);
        // The refused step is closed and given the outcome failed, so it does not stay open to be
        // tried again.
        EXPECT_TRUE(after->step->done);
        EXPECT_FALSE(after->step->intent) << "not even an intent was recorded";
        ASSERT_TRUE(after->write());
        EXPECT_EQ(after->write()->action, A::failed);
    }
}

// The keep was for "milk", and its fingerprint is of that text. Once the answer suggests "bread"
// the fingerprints differ, and the approval no longer covers what would be written.
TEST_F(SuggestionKeeperTest, AnAnswerWhoseSuggestionChangedEndsWithoutWrite)
{
    auto message = keptAnswer(QStringLiteral("Plan"), QStringLiteral("milk"), generation(), QStringLiteral("Plan"));
    message->setContent(suggestion(QStringLiteral("Plan"), QStringLiteral("bread")));
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Plan"))));
    const std::optional<SuggestionRecord> after = suggestionOf(*message);
    ASSERT_TRUE(after);
    // The step is done but has no outcome, unlike a washed or refused keep, which reports one.
    EXPECT_TRUE(after->endedWithoutWrite());
}

// The approval holds a hash of the text the person saw, here "eggs". When the write finds "eggs
// and ham" the hashes differ, so the step ends stale, the edit survives, and a new offer is made
// against the present text.
TEST_F(SuggestionKeeperTest, ANoteChangedAfterTheOfferEndsStaleAndIsOfferedAgain)
{
    put(appRoot(), QStringLiteral("Plan"), QStringLiteral("eggs"));
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    const std::optional<SuggestionOffer> shown = offerFor(message);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->change, Change::adds);
    // Decides without writing, unlike keepShown(), to leave room for the edit between the two
    // steps.
    ASSERT_TRUE(OruTest::run(SuggestionKeeper::decide(SuggestionRecords::keeping(*shown, false), shown, store,
                                                      &defaults, &lock, message)));
    put(appRoot(), QStringLiteral("Plan"), QStringLiteral("eggs and ham")); // edited after the Keep
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Plan"))), QStringLiteral("eggs and ham"));
    const std::optional<SuggestionRecord> after = suggestionOf(*message);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->isStale());
    const std::optional<SuggestionOffer> again = offerFor(message);
    ASSERT_TRUE(again) << "a stale keep is offered once more";
    EXPECT_EQ(again->current, QStringLiteral("eggs and ham"));
}

// The card showed a new note, but by the time of the Keep a note of that title exists, so the
// offer would now be an addition. decide() compares the two and refuses, and the suggestion stays
// undecided.
TEST_F(SuggestionKeeperTest, AKeepOfAnOfferThatChangedSinceItWasShownRecordsNothing)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    const std::optional<SuggestionOffer> shown = offerFor(message);
    ASSERT_TRUE(shown);
    put(appRoot(), QStringLiteral("Plan"), QStringLiteral("eggs")); // the note appears meanwhile
    EXPECT_FALSE(OruTest::run(SuggestionKeeper::decide(SuggestionRecords::keeping(*shown, false), shown, store,
                                                       &defaults, &lock, message)));
    EXPECT_FALSE(suggestionOf(*message));
}

// Each case starts from a suggestion that is offered, changes one circumstance, and expects the
// offer to be gone. Where a decision is refused as well, the stored record must come out exactly
// as it went in.
TEST_F(SuggestionKeeperTest, NothingIsOfferedThatIsNotLiveFinishedAndUndismissed)
{
    using Change = std::function<void(MemoryUserDefaults &, SuggestionTest::Dismissals &, Message &, MemoryTurnRecord &)>;
    struct Case
    {
        const char *name;
        // The record passed in is a copy, stored after the call; changes to the settings, the
        // dismissals and the message take effect directly.
        Change change;
        bool decisionRefused; // a decision is refused too, not only the offer
    };
    const Case cases[] = {
        {"streaming", [](auto &, auto &, Message &m, auto &) { m.setStatusRaw(QStringLiteral("streaming")); }, false},
        {"errored", [](auto &, auto &, Message &m, auto &) { m.setStatusRaw(QStringLiteral("error")); }, false},
        {"Memory off", [](MemoryUserDefaults &d, auto &, auto &, auto &) { d.set(kOn, DefaultsValue(false)); }, true},
        {"not asked for", [](auto &, auto &, auto &, MemoryTurnRecord &r) { r.suggest = std::nullopt; }, true},
        {"blocks unsettled", [](auto &, auto &, auto &, MemoryTurnRecord &r) { r.writes = std::nullopt; }, true},
        {"another wash", [](auto &, auto &, auto &, MemoryTurnRecord &r) { r.generation = *r.generation - 1; }, true},
        {"Memory turned off since",
         [](MemoryUserDefaults &d, auto &, auto &, auto &) { SuggestionDismissals::raiseGeneration(d); }, true},
        {"dismissed before",
         [](auto &, SuggestionTest::Dismissals &dismissed, auto &, auto &) {
             // The hash covers title and text together, so it blocks this same suggestion and not
             // every suggestion for "Plan".
             dismissed.remember(SuggestionRecords::dismissalHash(QStringLiteral("Plan"), QStringLiteral("milk")));
         },
         false},
        {"the answer writes that note itself",
         [](auto &, auto &, Message &m, MemoryTurnRecord &r) {
             // The block is titled "plan" and the suggestion "Plan": titles match regardless of
             // case, so the two are taken as the same note.
             m.setContent(m.content() + writeBlock(QStringLiteral("plan"), QStringLiteral("eggs")));
             // Gives the new block its reported write, so the answer still counts as settled and
             // the clash of titles is what stops the offer.
             r.writes = QList<MemoryWrite>{confirmfixture::write(QStringLiteral("plan"), A::created)};
         },
         true},
    };
    // Carries the fingerprint of the very text suggested, so a refusal comes from the changed
    // circumstance and not from a decision about other text.
    const SuggestionRecord notNow{SuggestionRecord::Answer::dismissed, SuggestionRecords::fingerprint(QStringLiteral("milk"))};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
        // Without this check a case could pass because nothing was offered in the first place, for
        // instance through settings left over from the case before.
        ASSERT_TRUE(offerFor(message)) << "offered before the change";
        MemoryTurnRecord record = recordOf(*message);
        c.change(defaults, dismissals, *message, record);
        message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        EXPECT_FALSE(offerFor(message));
        if (c.decisionRefused) {
            EXPECT_FALSE(OruTest::run(SuggestionKeeper::decide(notNow, std::nullopt, store, &defaults, &lock, message)));
            // Compares with the record as changed by the case, so that change itself does not
            // count as something stored by decide().
            EXPECT_EQ(recordOf(*message), record) << "nothing stored";
        }
        // The settings and dismissals outlive a case, while the message does not. What a case may
        // have set is removed here, or the next one would find Memory off or its suggestion
        // already dismissed.
        defaults.remove(kOn);
        defaults.remove(QString::fromLatin1(SuggestionDismissals::kGenerationKey));
        dismissals.defaults.remove(QString::fromLatin1(SuggestionDismissals::kDismissalsKey));
    }
}

// The first Not now stores the answer on the message, remembers the hash for other answers and
// moves the revision; the second finds the decision made and returns false.
TEST_F(SuggestionKeeperTest, NotNowIsRecordedOnceAndRememberedForOtherAnswers)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    EXPECT_TRUE(OruTest::run(SuggestionKeeper::dismiss(store, &defaults, message)));
    const std::optional<SuggestionRecord> after = suggestionOf(*message);
    ASSERT_TRUE(after);
    // Comparing the whole record also shows that a dismissal holds no step and no marks.
    EXPECT_EQ(*after, (SuggestionRecord{SuggestionRecord::Answer::dismissed,
                                        SuggestionRecords::fingerprint(QStringLiteral("milk"))}));
    EXPECT_FALSE(OruTest::run(SuggestionKeeper::dismiss(store, &defaults, message))) << "the second Not now";
    // The revision changes through a posted event, so that event has to be delivered before its
    // value is read.
    QCoreApplication::sendPostedEvents(&revision);
    // Two calls were made and the value is 1, so the refused one did not move it.
    EXPECT_EQ(revision.value(), 1) << "the cards look again";

    auto other = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    EXPECT_FALSE(offerFor(other)) << "the same note from another answer is not offered while remembered";
    auto different = suggesting(QStringLiteral("Plan"), QStringLiteral("bread"));
    // Same title but other text gives another hash, so the note itself is not shut out from
    // suggestions.
    EXPECT_TRUE(offerFor(different));
}

// The lock is asked at two points: before a keep on its own is decided, and again when a decided
// one is about to be written. Refusal at either leaves the suggestion undecided, so the card can
// still offer it.
TEST_F(SuggestionKeeperTest, AutomaticKeepingNeverWritesWhileMemoryIsLocked)
{
    // The lock setting is absent: it reads as on, and Memory was not opened.
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"), true);
    EXPECT_FALSE(OruTest::run(SuggestionKeeper::keepSuggestionOnItsOwn(store, &defaults, &lock, message)));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Plan")))) << "not even a new note";
    EXPECT_FALSE(suggestionOf(*message)) << "left for the person to decide";
    EXPECT_TRUE(offerFor(message)) << "the card still offers it";

    // A keep on its own decided before the lock closed is withdrawn at the write.
    MemoryTurnRecord record = recordOf(*message);
    // Builds by hand the state of an automatic keep that was decided but not yet written; the true
    // marks it as made without the person.
    record.suggestion = SuggestionRecords::keeping(*offerFor(message), true);
    message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    // The same call writes a person's own keep while locked, as
    // KeepWritesTheOfferedNoteAndRecordsIt shows. Here the mark makes the lock count, and the keep
    // is taken back, not ended as failed.
    OruTest::run(SuggestionKeeper::keepSuggestion(store, &defaults, &lock, message));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Plan"))));
    EXPECT_FALSE(suggestionOf(*message)) << "withdrawn: offered on the card again";

    // Once the owner opened Memory the keep goes ahead on its own.
    unlock();
    EXPECT_TRUE(OruTest::run(SuggestionKeeper::keepSuggestionOnItsOwn(store, &defaults, &lock, message)));
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Plan"))), QStringLiteral("milk"));
    const std::optional<SuggestionRecord> kept = suggestionOf(*message);
    ASSERT_TRUE(kept && kept->write());
    // This mark tells an automatic keep from the person's, whose record leaves it absent.
    EXPECT_EQ(kept->onItsOwn, true);
    EXPECT_EQ(kept->write()->action, A::created);
}

// Asks the rule alone, without store or message. Both switches read as on when absent, a lock in
// force must have been opened, and a replacement may not lose a line of the present note.
TEST_F(SuggestionKeeperTest, MayKeepOnItsOwnFollowsTheSwitchesTheLockAndDroppedLines)
{
    struct Case
    {
        const char *name;
        Change change;
        std::optional<QString> current;
        QString text;
        // Left empty, neither setting is written, so those cases test the defaults and not a
        // stored true.
        std::optional<bool> keeps, lockSetting;
        bool unlocked;
        bool allowed;
    };
    // In "replaces keeping every line" the note "- [ ] x", "y" becomes "- [x] x", an empty line,
    // "y", "z". Ticking the box does not count as losing the line, and blank or added lines do no
    // harm. In the next case "y" is missing from the new text, so the person must decide.
    const Case cases[] = {
        {"new, locked", Change::newNote, std::nullopt, QStringLiteral("a"), {}, {}, false, false},
        {"new, unlocked", Change::newNote, std::nullopt, QStringLiteral("a"), {}, {}, true, true},
        {"new, lock off", Change::newNote, std::nullopt, QStringLiteral("a"), {}, false, false, true},
        {"adds, locked", Change::adds, QStringLiteral("x"), QStringLiteral("a"), {}, {}, false, false},
        {"adds, unlocked", Change::adds, QStringLiteral("x"), QStringLiteral("a"), {}, {}, true, true},
        {"replaces keeping every line", Change::replaces, QStringLiteral("- [ ] x\ny"),
         QStringLiteral("- [x] x\n\ny\nz"), {}, false, false, true},
        {"replaces dropping a line", Change::replaces, QStringLiteral("x\ny"), QStringLiteral("x"), {}, false, false,
         false},
        {"replaces, locked", Change::replaces, QStringLiteral("x"), QStringLiteral("x\ny"), {}, {}, false, false},
        {"automatic keeps off", Change::newNote, std::nullopt, QStringLiteral("a"), false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has settings and a lock of its own, so nothing has to be reset between them.
        MemoryUserDefaults settings;
        if (c.keeps)
            settings.set(QString::fromLatin1(MemorySettings::kMemoryKeepsKey), DefaultsValue(*c.keeps));
        if (c.lockSetting)
            settings.set(kLock, DefaultsValue(*c.lockSetting));
        MemoryLock caseLock{std::make_shared<NoOwnerCheck>()};
        if (c.unlocked) {
            caseLock.setAskOverride([](std::function<void(bool)> done) { done(true); });
            caseLock.unlock();
        }
        SuggestionOffer offer;
        offer.suggestion = {QStringLiteral("T"), c.text};
        offer.change = c.change;
        offer.current = c.current;
        EXPECT_EQ(SuggestionKeeper::mayKeepOnItsOwn(offer, MemorySettings{&settings}, &caseLock), c.allowed);
    }
}

// The result has three values: true when the note was taken back, false when there is nothing left
// to undo, and none when the answer is held by other work and undo was not tried.
TEST_F(SuggestionKeeperTest, UndoTakesTheKeptNoteBackOnce)
{
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"));
    ASSERT_TRUE(keepShown(message));
    EXPECT_EQ(OruTest::run(SuggestionKeeper::undoBlocker(store, message)), std::nullopt);
    EXPECT_EQ(OruTest::run(SuggestionKeeper::undo(store, message)), std::optional<bool>(true));
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Plan"))));
    EXPECT_EQ(suggestionOf(*message)->undone, true);
    EXPECT_EQ(OruTest::run(SuggestionKeeper::undo(store, message)), std::optional<bool>(false)) << "undo twice";

    // A held answer: undo answers nothing.
    auto other = suggesting(QStringLiteral("Trip"), QStringLiteral("bags"));
    ASSERT_TRUE(keepShown(other));
    // Stands in for memory work in progress on this answer. The claim must be released below, or
    // the answer would stay held.
    ASSERT_TRUE(MemoryApply::InFlight::claim(other->id(), MemoryApply::InFlight::Holder::apply));
    EXPECT_EQ(OruTest::run(SuggestionKeeper::undo(store, other)), std::nullopt);
    MemoryApply::InFlight::release(store, other->id());
    // A note edited since: the check says changed.
    put(appRoot(), QStringLiteral("Trip"), QStringLiteral("bags and coats"));
    // The note now holds more than the keep wrote, so taking it back would lose the person's
    // words.
    EXPECT_EQ(OruTest::run(SuggestionKeeper::undoBlocker(store, other)),
              std::optional(MemoryWriter::UndoBlocker::changed));
}

// Undoing an automatic keep also remembers the suggestion as dismissed; without that, the next
// answer with the same title and text would write the note straight back.
TEST_F(SuggestionKeeperTest, UndoOfAnAutomaticKeepIsNotKeptOnItsOwnAgain)
{
    unlock();
    auto message = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"), true);
    ASSERT_TRUE(OruTest::run(SuggestionKeeper::keepSuggestionOnItsOwn(store, &defaults, &lock, message)));
    EXPECT_EQ(OruTest::run(SuggestionKeeper::undo(store, message)), std::optional<bool>(true));
    EXPECT_TRUE(dismissals.contains(SuggestionRecords::dismissalHash(QStringLiteral("Plan"), QStringLiteral("milk"))));
    auto again = suggesting(QStringLiteral("Plan"), QStringLiteral("milk"), true);
    EXPECT_FALSE(OruTest::run(SuggestionKeeper::keepSuggestionOnItsOwn(store, &defaults, &lock, again)));
}

// Goes in through applyAnswer() and not the keeper, to show that settling an answer's blocks leads
// on to its suggestion through the installed keeping.
TEST_F(SuggestionKeeperTest, TheAnswersMemoryWorkKeepsTheSuggestionOnItsOwn)
{
    unlock();
    // applyAnswer() takes no lock argument, so the opened lock has to be installed for the keeping
    // to find it.
    MemoryLock::install(&lock);
    const auto keeper = std::make_shared<SuggestionKeeper>();
    SuggestionKeeping::install(keeper);
    QSignalSpy settling(keeper.get(), &SuggestionKeeper::settlingChanged);
    // Unlike suggesting(), this leaves plan and writes as fresh() gives them, since settling the
    // blocks is part of what runs here.
    MemoryTurnRecord record = fresh();
    record.suggest = true;
    record.keeps = true;
    auto message = answerWith(suggestion(QStringLiteral("Plan"), QStringLiteral("milk")), record);
    OruTest::run(MemoryApply::applyAnswer(message, store, &defaults, std::nullopt));
    EXPECT_EQ(read(notePath(appRoot(), QStringLiteral("Plan"))), QStringLiteral("milk"));
    EXPECT_EQ(settling.count(), 2) << "marked settling while kept, then cleared";
    EXPECT_TRUE(keeper->settling().isEmpty());
    SuggestionKeeping::install(nullptr);
    // The lock belongs to the fixture, so the installed pointer is cleared before the fixture
    // goes.
    MemoryLock::install(nullptr);
}

// The first start adds the id and gives one signal; the refused second start and setting an equal
// set give none, so the count is still 1. Removing the id brings it to 2.
TEST_F(SuggestionKeeperTest, SettlingNotifiesOnlyOnChange)
{
    SuggestionKeeper keeper;
    QSignalSpy changed(&keeper, &SuggestionKeeper::settlingChanged);
    const QUuid id = QUuid::createUuid();
    keeper.stopSettling(id);
    EXPECT_EQ(changed.count(), 0) << "an id not in the set changes nothing";
    EXPECT_TRUE(keeper.startSettling(id));
    // A false result tells a second caller that it did not add the entry, so clearing it is not
    // its task.
    EXPECT_FALSE(keeper.startSettling(id)) << "the first caller owns the entry";
    keeper.setSettling(keeper.settling());
    EXPECT_EQ(changed.count(), 1);
    keeper.stopSettling(id);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(keeper.isSettling(id));
}

} // namespace SuggestionKeeperTests
