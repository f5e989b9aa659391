// The memory plan of one question: which notes ride and in what order, the
// titles and counts the model is told, whether it may write, the offers it
// may make, the earlier conversations recalled, and what the answer's record
// starts with.
#include "oru/Memory/Turns/MemoryTurnPlanner.h"

#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/MemoryTestSupport.h"
#include "tests/Memory/NotesFolderFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace MemoryTurnPlannerTests {

namespace {

using MemoryTurnPlanner::Clock;
using MemoryTurnPlanner::Inputs;

// The folder id a record carries while no folder is linked; the linked-folder tests expect their
// own id in the same two fields instead.
const QString kApp = QString::fromLatin1(MemoryLocation::kAppIdentity);
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x8C\xBF"); // outside the BMP: 2 units

// Pins "now" to noon UTC on 5 December 2026, so the payload's "today" is "2026-12-05" whatever the
// clock and zone of the machine that runs the tests.
Clock fixedClock()
{
    return {QDateTime(QDate(2026, 12, 5), QTime(12, 0), QTimeZone::utc()), QTimeZone::utc()};
}

// Builds a note in memory, for catalogs that are put together by hand instead of read from a
// folder. `day` is a day of November 2026, so it has to stay within 1 to 30: outside that the
// QDate, and with it the modified time, would be invalid.
MemoryNote note(const QString &title, const QString &text, int day = 1)
{
    MemoryNote n;
    n.title = title;
    n.text = text;
    n.modified = QDateTime(QDate(2026, 11, day), QTime(9, 0), QTimeZone::utc());
    return n;
}

// An unset list comes out as an empty one, which keeps a failed expectation from throwing. It also
// means this helper cannot tell "no notes key" from "an empty list"; tests that care compare the
// optional itself.
QStringList titlesOf(const std::optional<QList<MemoryPayload::Note>> &notes)
{
    QStringList out;
    for (const auto &n : notes.value_or(QList<MemoryPayload::Note>()))
        out.append(n.title);
    return out;
}

// ---------------------------------------------------------------- a recall index

class FakeMade : public RecallPlan::Made
{
public:
    explicit FakeMade(QList<RecallPlan::Picked> picks) : m_picks(std::move(picks)) {}
    // Ignores the question, the excluded conversation and the zone: what comes back is what the
    // test put in, so differences in a plan come from the planner and not from a search.
    QList<RecallPlan::Picked> pick(const QString &, const std::optional<QUuid> &, const QTimeZone &) const override
    {
        return m_picks;
    }

private:
    QList<RecallPlan::Picked> m_picks;
};

// A recall index whose state, database path and picks a test sets by hand. The mutex covers the
// state alone; the other members are plain, so they are set before planning starts. The second
// number of the starting state, 9, is the recall epoch the plans are expected to carry.
class FakeIndex : public ChatIndex
{
public:
    ChatIndexState state() const override
    {
        std::lock_guard guard(m_mutex);
        return m_state;
    }
    std::optional<QString> databasePath() const override { return path; }
    // Notes which conversation the planner wanted left out, then lets the test's hook change the
    // index before the picks are handed back. That places the change between the planner's first
    // look at the state and any look it takes afterwards.
    std::shared_ptr<const RecallPlan::Made> makeRecall(const QString &, const std::optional<QUuid> &exclude) const override
    {
        ++makes;
        excluded = exclude;
        // The hook runs without the mutex held, because it calls state() and setState(), which
        // lock it themselves, and a std::mutex must not be locked twice by one thread. The
        // const_cast is needed as makeRecall is const; the indexes in these tests are not const
        // objects, so changing them through it is defined.
        if (duringMake)
            duringMake(const_cast<FakeIndex &>(*this));
        return std::make_shared<FakeMade>(picks);
    }
    void setState(const ChatIndexState &state)
    {
        std::lock_guard guard(m_mutex);
        m_state = state;
    }

    std::optional<QString> path;
    QList<RecallPlan::Picked> picks;
    std::function<void(FakeIndex &)> duringMake;
    mutable int makes = 0;
    // Mutable because makeRecall, a const method, records it.
    mutable std::optional<QUuid> excluded;

private:
    mutable std::mutex m_mutex;
    ChatIndexState m_state{4, 9};
};

// The conversation part gets a title and date that differ from the item's on purpose. A record
// that shows "ignored" or 1999 would mean the planner copied them from there, while the tests
// expect the item's title and "2026-11-20" beside the conversation's id.
RecallPlan::Picked picked(const QString &conversation, const QString &title)
{
    return {RecallItem{title, QStringLiteral("2026-11-20"), QStringLiteral("we talked about ") + title},
            RecalledConversation{conversation, QStringLiteral("ignored"), QStringLiteral("1999-01-01")}};
}

// ---------------------------------------------------------------- the fixture

class MemoryTurnPlannerTest : public ::testing::Test
{
protected:
    // The 5 is the generation the expected records carry. The store is already built when this
    // runs, as fixture members are constructed before SetUp.
    void SetUp() override { defaults.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), qint64(5)); }

    // Writes the note's file and then dates it, so that order by age does not hang on how fast the
    // test runs. A higher `day` is newer: day 3 gives 1'790'000'000 + 259'200 = 1'790'259'200
    // seconds, which is 2026-09-24 in UTC.
    void write(const QString &title, const QString &text, qint64 day = 1)
    {
        folder.write(title + QStringLiteral(".md"), text);
        folder.date(title + QStringLiteral(".md"), 1'790'000'000 + day * 86'400);
    }

    // Plans on the calling thread with the fixed clock. Without an index the plan has no recall
    // and no recall epoch. `settings` is apart from `defaults`: the first holds the generation of
    // the suggestions, the second says where the notes live.
    MemoryTurn::Plan planFor(const Inputs &inputs, const ChatIndex *index = nullptr)
    {
        return MemoryTurnPlanner::planNow(inputs, store, &settings, index, fixedClock());
    }

    // Leaves the conversation and the offers at their defaults; a test that needs them sets them
    // on the returned value.
    static Inputs ask(const QString &question, bool writable = true)
    {
        Inputs inputs;
        inputs.question = question;
        inputs.writable = writable;
        return inputs;
    }

    // The order of these members matters. The location takes the folder's path and a pointer to
    // `defaults`, and the store is built from the location, so each has to be declared after what
    // it uses. Destruction runs the other way round, so the store goes before the defaults.
    NotesFolder::Folder folder;
    MemoryUserDefaults defaults;
    MemoryUserDefaults settings;
    MemoryLocation location{folder.path(), &defaults, MemoryTest::pathBookmarks()};
    MemoryStore store{location};
};

// ---------------------------------------------------------------- what rides

TEST_F(MemoryTurnPlannerTest, AnEmptyFolderSendsItsCountAndNoNotes)
{
    const MemoryTurn::Plan plan = planFor(ask(QStringLiteral("What should I pack?")));

    // Notes, titles and recall are left unset here, not set to empty lists. That difference shows
    // in the JSON below, where the unset ones have no key at all while a count of 0 is still
    // written.
    MemoryPayload payload;
    payload.writable = true;
    payload.today = QStringLiteral("2026-12-05");
    payload.count = 0;
    payload.stored = QStringLiteral("app");
    EXPECT_EQ(plan.payload, payload);

    MemoryTurnRecord record;
    // Unlike the payload, the record holds an empty list of titles: it says that none went along,
    // where an unset value would say nothing about them.
    record.titles = QStringList();
    record.total = 0;
    record.stored = QStringLiteral("app");
    record.generation = 5;
    record.rodeFolder = kApp;
    record.titlesFolder = kApp;
    record.asksBeforeDropping = true;
    EXPECT_EQ(plan.record, record);
    EXPECT_EQ(plan.notice, std::nullopt);
    EXPECT_EQ(plan.recallEpoch, std::nullopt);
    // Compares the dumped text, so the order of the keys is fixed by this test as well as their
    // values.
    EXPECT_EQ(payload.toJson().dump(), R"({"writable":true,"today":"2026-12-05","count":0,"stored":"app"})");
}

TEST_F(MemoryTurnPlannerTest, NotesReadFromTheFolderRideWithTheirDatesAndFingerprints)
{
    write(QStringLiteral("Trip"), QStringLiteral("Pack boots"), 3);
    write(QStringLiteral("Diet"), QStringLiteral("No nuts"), 2);
    const MemoryTurn::Plan plan = planFor(ask(QStringLiteral("hello")));

    // Has to be an ASSERT: the lines below dereference both optionals, which must not happen when
    // either is unset.
    ASSERT_TRUE(plan.payload && plan.payload->notes);
    // Newest first when the question hits nothing.
    EXPECT_EQ(titlesOf(plan.payload->notes), (QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")}));
    EXPECT_EQ(plan.payload->notes->first().text, QStringLiteral("Pack boots"));
    EXPECT_EQ(plan.payload->notes->first().modified,
              MemoryTurnPlanner::dayString(QDateTime::fromSecsSinceEpoch(1'790'000'000 + 3 * 86'400), QTimeZone::utc()));
    EXPECT_EQ(plan.payload->titles, (QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")}));
    EXPECT_EQ(plan.payload->count, 2);
    ASSERT_TRUE(plan.record);
    // The record keeps a hash of each note's text in place of the text, in the same order as the
    // payload's notes.
    EXPECT_EQ(plan.record->rode,
              (QList<RodeNote>{{QStringLiteral("Trip"), MemoryFiles::contentHash(QStringLiteral("Pack boots"))},
                               {QStringLiteral("Diet"), MemoryFiles::contentHash(QStringLiteral("No nuts"))}}));
    EXPECT_EQ(plan.record->titles, (QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")}));
    // Unset because nothing was left out; it becomes true once a search had to choose among the
    // notes.
    EXPECT_EQ(plan.record->selected, std::nullopt);
    // Unset for a turn that may write. A turn that may not write gets an empty list here instead.
    EXPECT_EQ(plan.record->writes, std::nullopt);
}

TEST(MemoryTurnChooseTest, AllNotesRideWhileTheyFitThenOnlyTheHitOnes)
{
    const auto filler = [](int units) { return QString(units, u'a'); };
    MemoryCatalog fits;
    // 64 notes of 125 units make 8,000 exactly. The day wraps after 28 to stay a valid day of
    // November.
    for (int i = 0; i < 64; ++i)
        fits.notes.append(note(QStringLiteral("Note %1").arg(i), filler(125), 1 + i % 28));
    const auto chosen = [](const MemoryCatalog &catalog, const QString &question) {
        return MemoryTurnPlanner::chooseNotes(question, std::nullopt, std::nullopt, true, catalog, false, fixedClock());
    };

    // 64 notes of exactly 8,000 units together: every one rides.
    const auto all = chosen(fits, QStringLiteral("anything"));
    EXPECT_EQ(all.plan.payload->notes->size(), 64);
    EXPECT_EQ(all.plan.record->selected, std::nullopt);

    // One unit more, or a 65th note however small: only the hit notes ride.
    MemoryCatalog over = fits;
    // Still 64 notes, but now 8,001 units of text.
    over.notes.first().text += u'a';
    MemoryCatalog more = fits;
    // A single unit of text, which makes 65 notes and 8,001 units.
    more.notes.append(note(QStringLiteral("Tiny"), QStringLiteral("x")));
    for (const MemoryCatalog &catalog : {over, more}) {
        // The notes' texts are runs of "a" and their titles are "Note" with a number, so the word
        // "boots" finds nothing in either catalog.
        const auto none = chosen(catalog, QStringLiteral("boots"));
        // The payload's notes are unset when none is hit, while the record's two lists are present
        // and empty. The record's titles name the notes that rode, so they are empty although the
        // catalog has more than 64.
        EXPECT_EQ(none.plan.payload->notes, std::nullopt);
        EXPECT_EQ(none.plan.record->rode, QList<RodeNote>());
        EXPECT_EQ(none.plan.record->titles, QStringList());
        EXPECT_EQ(none.plan.record->selected, true);
    }

    // The search takes at most 16 notes within 16,000 units.
    MemoryCatalog hits = more;
    // "boots " is 6 units, so with 119 of filler each text keeps its 125 units. Twenty notes now
    // match, and sixteen of them are only 2,000 units, so it is the limit on the number that stops
    // the search and not the budget.
    for (int i = 0; i < 20; ++i)
        hits.notes[i].text = QStringLiteral("boots ") + filler(119);
    const auto some = chosen(hits, QStringLiteral("boots"));
    EXPECT_EQ(some.plan.payload->notes->size(), 16);
    for (const auto &n : *some.plan.payload->notes)
        EXPECT_TRUE(n.text.startsWith(QStringLiteral("boots"))) << n.title.toStdString();
    MemoryCatalog large = more;
    // Each of these is 7,006 units, short enough to be eligible. Two make 14,012 and fit within
    // 16,000; a third would make 21,018. Here the budget is what stops the search, well before the
    // sixteenth note.
    for (int i = 0; i < 3; ++i)
        large.notes[i].text = QStringLiteral("boots ") + filler(7'000);
    qsizetype units = 0;
    const auto budgeted = chosen(large, QStringLiteral("boots"));
    for (const auto &n : *budgeted.plan.payload->notes)
        units += n.text.size();
    EXPECT_EQ(budgeted.plan.payload->notes->size(), 2);
    EXPECT_LE(units, MemoryTurnPlanner::kSearchPickBudget);
}

TEST(MemoryTurnChooseTest, IneligibleNotesNeverRideYetAreCountedAndListed)
{
    MemoryCatalog catalog;
    // The first three are kept out for one reason each: a text of 12,001 units, a name shared with
    // another file (the flag is set below), and a text that contains the marker "<<<ORUFILE". The
    // last two are eligible.
    catalog.notes = {note(QStringLiteral("Long"), QString(12'001, u'b'), 5),
                     note(QStringLiteral("Twin"), QStringLiteral("one"), 4),
                     note(QStringLiteral("Marked"), QStringLiteral("x <<<ORUFILE y"), 3),
                     note(QStringLiteral("Trip"), QString(4'000, u'c'), 2),
                     note(QStringLiteral("Diet"), QString(4'000, u'd'), 1)};
    catalog.notes[1].sameName = true;
    catalog.omitted = {QStringLiteral("Old")};
    catalog.unread = 2;
    catalog.omittedUnnamed = 1;
    catalog.unlisted = 7;
    catalog.beyondListing = 9;

    // The expected value is worked out from the title, so one loop checks both the notes that may
    // ride and those that may not.
    for (const MemoryNote &n : catalog.notes)
        EXPECT_EQ(MemoryTurnPlanner::isEligible(n), n.title == u"Trip" || n.title == u"Diet") << n.title.toStdString();

    const auto made =
        MemoryTurnPlanner::chooseNotes(QStringLiteral("q"), std::nullopt, std::nullopt, true, catalog, false, fixedClock());
    // The two eligible notes fill exactly 8,000 units: all of them ride.
    EXPECT_EQ(titlesOf(made.plan.payload->notes), (QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")}));
    // Shows that the limits are measured on the eligible notes alone. With the 12,001 units of
    // "Long" counted in, the catalog would be far over 8,000 and the planner would have had to
    // select.
    EXPECT_EQ(made.plan.record->selected, std::nullopt);
    // The listing names the five notes of the catalog, ineligible ones too; "Old" is counted below
    // but not listed.
    EXPECT_EQ(made.plan.payload->titles->size(), 5);
    // Notes, omitted titles, unread and unnamed omissions; never unlisted or beyond the listing.
    EXPECT_EQ(made.plan.payload->count, 5 + 1 + 2 + 1);
    EXPECT_EQ(made.plan.record->total, made.plan.payload->count);
}

TEST(MemoryTurnChooseTest, OnlyTheFirstFiveHundredTitlesAreListed)
{
    // One more than fits in the listing: N0 to N499 are named and N500 is left out. The order
    // given is kept, so the caller decides which titles fall off the end.
    QList<MemoryNote> notes;
    for (int i = 0; i < 501; ++i)
        notes.append(note(QStringLiteral("N%1").arg(i), QStringLiteral("t")));
    const auto listed = MemoryTurnPlanner::listedTitles(notes);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 500);
    EXPECT_EQ(listed->last(), QStringLiteral("N499"));
    // No notes give no listing at all, which is how an empty folder comes to have no "titles" key.
    EXPECT_EQ(MemoryTurnPlanner::listedTitles({}), std::nullopt);
}

// ---------------------------------------------------------------- the viewed note

TEST_F(MemoryTurnPlannerTest, AViewedNoteTheCatalogLeftOutIsReadAndLeads)
{
    // The file, the omitted title and the viewed title are spelled in three different cases, and
    // all have to be taken for the same note.
    write(QStringLiteral("Trip"), QStringLiteral("Pack boots"));
    MemoryCatalog catalog;
    for (int i = 0; i < 500; ++i)
        catalog.notes.append(note(QStringLiteral("N%1").arg(i), QStringLiteral("t")));
    catalog.omitted = {QStringLiteral("TRIP"), QStringLiteral("Other")};
    catalog.unread = 3;

    // The note is read from the store and put first. The catalog was already full with 500 notes,
    // so the last one, N499, moves to the end of the omitted titles, and "TRIP" leaves them
    // because the note is now present. Notes, omitted and unread make 505 before and after, so the
    // count told to the model does not change.
    const MemoryCatalog led = MemoryTurnPlanner::catalogWithViewedNote(QStringLiteral("trip"), catalog, store);
    ASSERT_EQ(led.notes.size(), 500);
    EXPECT_EQ(led.notes.first().title, QStringLiteral("Trip"));
    EXPECT_EQ(led.notes.last().title, QStringLiteral("N498"));
    EXPECT_EQ(led.omitted, (QStringList{QStringLiteral("Other"), QStringLiteral("N499")}));
    EXPECT_EQ(led.unread, 3);

    // "viewing" carries the note's own spelling.
    const auto made =
        MemoryTurnPlanner::chooseNotes(QStringLiteral("q"), std::nullopt, QStringLiteral("trip"), true, led, false, fixedClock());
    EXPECT_EQ(made.plan.payload->viewing, QStringLiteral("Trip"));
    // 500 notes are more than can ride together and "q" hits none of them, so being viewed is what
    // makes this one ride.
    EXPECT_EQ(made.plan.payload->notes->first().title, QStringLiteral("Trip"));
}

TEST_F(MemoryTurnPlannerTest, AViewedNotePushesOutNotesBeyondTheByteLimit)
{
    write(QStringLiteral("Trip"), QStringLiteral("Pack boots"));
    MemoryCatalog catalog;
    // Plain letters take one byte each in UTF-8, so these two texts are 5,242,880 bytes together.
    // The ten bytes of "Pack boots" leave no room for both, and the last note gives way.
    catalog.notes = {note(QStringLiteral("A"), QString(2'621'440, u'a')), note(QStringLiteral("B"), QString(2'621'440, u'b'))};

    const MemoryCatalog led = MemoryTurnPlanner::catalogWithViewedNote(QStringLiteral("Trip"), catalog, store);
    ASSERT_EQ(led.notes.size(), 2);
    EXPECT_EQ(led.notes.at(0).title, QStringLiteral("Trip"));
    EXPECT_EQ(led.notes.at(1).title, QStringLiteral("A"));
    EXPECT_EQ(led.omitted, QStringList{QStringLiteral("B")});
}

TEST_F(MemoryTurnPlannerTest, AViewedNoteThatCannotLeadLeavesTheCatalogAsItIs)
{
    // The three titles tried below fail in different ways: this text is too long to be eligible,
    // "Dup" and "dup" count as the same title, and "Missing" has no file.
    write(QStringLiteral("Long"), QString(12'001, u'x'));
    write(QStringLiteral("Dup"), QStringLiteral("one"));
    write(QStringLiteral("dup"), QStringLiteral("two"));
    MemoryCatalog catalog;
    catalog.notes = {note(QStringLiteral("A"), QStringLiteral("a"))};
    catalog.omitted = {QStringLiteral("Long")};
    for (const char *title : {"Long", "Dup", "Missing"}) {
        SCOPED_TRACE(title);
        // The whole catalog is compared, so a failed attempt may not touch the omitted titles
        // either: "Long" has to stay listed there.
        EXPECT_EQ(MemoryTurnPlanner::catalogWithViewedNote(QString::fromLatin1(title), catalog, store), catalog);
    }
    // A note already in the catalog stays where it is.
    EXPECT_EQ(MemoryTurnPlanner::catalogWithViewedNote(QStringLiteral("a"), catalog, store), catalog);
    EXPECT_EQ(MemoryTurnPlanner::catalogWithViewedNote(std::nullopt, catalog, store), catalog);
}

TEST(MemoryTurnChooseTest, AViewedNoteSharedByTwoFilesIsNotViewing)
{
    MemoryCatalog catalog;
    catalog.notes = {note(QStringLiteral("Dup"), QStringLiteral("one")), note(QStringLiteral("dup"), QStringLiteral("two")),
                     note(QStringLiteral("Trip"), QStringLiteral("boots"))};
    // Set by hand, since this catalog did not come from a folder that could show the clash.
    catalog.notes[0].sameName = catalog.notes[1].sameName = true;
    const auto made =
        MemoryTurnPlanner::chooseNotes(QStringLiteral("q"), std::nullopt, QStringLiteral("Dup"), true, catalog, false, fixedClock());
    // With two files answering to the title there is no telling which one is being viewed, so the
    // plan names neither, and neither rides.
    EXPECT_EQ(made.plan.payload->viewing, std::nullopt);
    EXPECT_EQ(titlesOf(made.plan.payload->notes), QStringList{QStringLiteral("Trip")});

    // A viewed note leads the order even when the question hits another.
    MemoryCatalog two;
    two.notes = {note(QStringLiteral("Gear"), QStringLiteral("boots")), note(QStringLiteral("Trip"), QStringLiteral("plans"))};
    const auto led = MemoryTurnPlanner::chooseNotes(QStringLiteral("boots"), std::nullopt, QStringLiteral("trip"), true,
                                                    two, false, fixedClock());
    EXPECT_EQ(titlesOf(led.plan.payload->notes), (QStringList{QStringLiteral("Trip"), QStringLiteral("Gear")}));
    EXPECT_EQ(led.plan.payload->viewing, QStringLiteral("Trip"));
}

// ---------------------------------------------------------------- where notes live

TEST_F(MemoryTurnPlannerTest, ALinkedFolderIsNamedWithinEightyUnits)
{
    QTemporaryDir linked;
    ASSERT_TRUE(linked.isValid());
    // The bytes are the path itself, which is what the test bookmarks resolve. The store already
    // exists at this point, so the link has to be found when the plan is made.
    defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), linked.path().toUtf8());
    defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), QStringLiteral("F-1"));
    // 79 letters, an emoji of two units, then 20 letters: 101 units. A cut at 80 would fall
    // between the two halves of the emoji and leave half a character, so the name is expected to
    // end one unit earlier, at 79.
    const QString name = QString(79, u'n') + kEmoji + QString(20, u'n');
    defaults.set(QString::fromLatin1(MemoryLocation::kFolderNameKey), name);

    const MemoryTurn::Plan plan = planFor(ask(QStringLiteral("q")));
    EXPECT_EQ(plan.payload->stored, QStringLiteral("folder"));
    EXPECT_EQ(plan.payload->folderName, QString(79, u'n'));
    EXPECT_EQ(plan.record->folderName, QString(79, u'n'));
    // The folder's own id takes the place of the app's identity in both fields.
    EXPECT_EQ(plan.record->rodeFolder, QStringLiteral("F-1"));
    EXPECT_EQ(plan.record->titlesFolder, QStringLiteral("F-1"));
}

TEST_F(MemoryTurnPlannerTest, AnUnreadableFolderStillSendsTheQuestion)
{
    // These bytes do not start with "/", so the test bookmarks throw when asked to resolve them.
    defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), QByteArray("gone"));
    defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), QStringLiteral("F-2"));
    FakeIndex index;
    index.picks = {picked(QStringLiteral("c1"), QStringLiteral("Packing"))};
    Inputs inputs = ask(QStringLiteral("Remove nothing"));
    inputs.suggest = true;
    inputs.keeps = true;

    const MemoryTurn::Plan plan = planFor(inputs, &index);
    // The failure reaches the caller as a notice on a plan that is otherwise usable, not as an
    // exception.
    EXPECT_EQ(plan.notice, QStringLiteral("Memory was not accessed."));
    // What depends on the folder is absent: no count, no "stored", no titles and no notes. A count
    // of 0 would wrongly claim an empty folder. Recall and the offers do not need the folder and
    // stay.
    EXPECT_EQ(plan.payload->toJson().dump(),
              R"({"writable":true,"today":"2026-12-05","recall":[{"title":"Packing","date":"2026-11-20",)"
              R"("excerpt":"we talked about Packing"}],"suggest":true,"keeps":true})");
    // The total and the place of storage stay unset, as in the payload, yet the record still names
    // the folder that was meant by its id.
    MemoryTurnRecord record;
    record.titles = QStringList();
    record.generation = 5;
    record.rodeFolder = QStringLiteral("F-2");
    record.titlesFolder = QStringLiteral("F-2");
    record.asksBeforeDropping = true;
    record.suggest = true;
    // Zero because nothing was written to `settings` under the generation key in this test.
    record.suggestGeneration = 0;
    record.keeps = true;
    record.recalled = QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("Packing"), QStringLiteral("2026-11-20")}};
    EXPECT_EQ(plan.record, record);
    EXPECT_EQ(plan.recallEpoch, 9);
}

// ---------------------------------------------------------------- offers and intent

TEST_F(MemoryTurnPlannerTest, TheRecordSaysWhetherTheQuestionAsksToChangeNotes)
{
    struct Row
    {
        const char *question;
        bool asksBeforeDropping;
    };
    // A word such as "delete" or "remove" is not enough: the second and fourth questions contain
    // one but turn it down, so dropping a note still has to be asked about. The flag is false only
    // for the two questions that really request a removal.
    const Row rows[] = {{"Please delete the old packing list.", false},
                        {"Don't delete anything yet.", true},
                        {"Take the milk off my list", false},
                        {"Remove nothing", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.question);
        EXPECT_EQ(planFor(ask(QString::fromUtf8(row.question))).record->asksBeforeDropping, row.asksBeforeDropping);
    }
}

TEST(MemoryTurnOffersTest, OffersAreOnlyEverTrueAndFollowSuggest)
{
    MemoryTurn::Plan base;
    // The payload has to be set, even to a default one, since offers are made only on a plan that
    // has a payload; the end of the test checks the other case.
    base.payload = MemoryPayload{};
    base.record = MemoryTurnRecord{};
    struct Row
    {
        const char *name;
        bool suggest, recurring, keeps;
        std::optional<bool> payloadRecurring, payloadKeeps;
        bool offered;
    };
    // Recurring and keeps hang on suggest: the last row allows both and still gets neither. An
    // offer that is not made is unset and not false, so it leaves no trace in the payload.
    const Row rows[] = {
        {"suggest and keeps", true, false, true, std::nullopt, true, true},
        {"recurring too", true, true, true, true, true, true},
        {"keeps not allowed", true, false, false, std::nullopt, std::nullopt, true},
        {"no suggestions", false, true, true, std::nullopt, std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan = MemoryTurnPlanner::withSuggestions(base, row.suggest, row.recurring, row.keeps, 7);
        EXPECT_EQ(plan.payload->suggest, row.offered ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(plan.payload->recurring, row.payloadRecurring);
        EXPECT_EQ(plan.payload->keeps, row.payloadKeeps);
        // The record repeats the payload's offers, so that what the model was told can be read
        // from the answer's record later.
        EXPECT_EQ(plan.record->suggest, plan.payload->suggest);
        EXPECT_EQ(plan.record->recurring, plan.payload->recurring);
        EXPECT_EQ(plan.record->keeps, plan.payload->keeps);
        // The generation passed in, 7 here, is kept only when a suggestion was offered.
        EXPECT_EQ(plan.record->suggestGeneration, row.offered ? std::optional<qint64>(7) : std::nullopt);
    }
    // Without a payload nothing is offered.
    MemoryTurn::Plan bare;
    bare.record = MemoryTurnRecord{};
    EXPECT_EQ(MemoryTurnPlanner::withSuggestions(bare, true, true, true, 7).record->suggest, std::nullopt);
}

TEST_F(MemoryTurnPlannerTest, AChatQuestionIsPlannedOnAWorkerWithItsTurnsOffers)
{
    settings.set(QString::fromLatin1(SuggestionDismissals::kGenerationKey), qint64(3));
    // A shared pointer with no owner: it points at the fixture's store and will not delete it.
    // Nothing keeps the store alive through it, so each plan has to finish before the fixture
    // goes, which holds because run() gives back the finished plan.
    std::shared_ptr<MemoryStore> shared(std::shared_ptr<MemoryStore>(), &store);
    write(QStringLiteral("Trip"), QStringLiteral("Pack boots"));
    struct Row
    {
        const char *name;
        std::optional<QString> memoryTitle;
        bool deepResearch;
        bool keeps;
        bool writable;
        bool suggest;
    };
    // Suggestions are for ordinary questions. A conversation about a note keeps the right to write
    // but gets no offers, and deep research gets neither. Keeps is asked for in that last row and
    // is still dropped along with suggest.
    const Row rows[] = {
        {"a plain question", std::nullopt, false, true, true, true},
        {"keeps switched off", std::nullopt, false, false, true, true},
        {"a conversation about a note", QStringLiteral("Trip"), false, true, true, false},
        {"deep research", std::nullopt, true, true, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const MemoryTurn::Plan plan = OruTest::run(MemoryTurnPlanner::plan(
            QStringLiteral("boots?"), QUuid::createUuid(), row.memoryTitle, row.deepResearch, nullptr, row.keeps, shared, &settings));
        ASSERT_TRUE(plan.payload && plan.record);
        EXPECT_EQ(plan.payload->writable, row.writable);
        // An unset list leaves room for writes to come; an empty list states that this answer has
        // none.
        EXPECT_EQ(plan.record->writes, row.writable ? std::nullopt : std::optional<QList<MemoryWrite>>(QList<MemoryWrite>()));
        EXPECT_EQ(plan.payload->suggest, row.suggest ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(plan.payload->keeps, row.suggest && row.keeps ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(plan.record->suggestGeneration, row.suggest ? std::optional<qint64>(3) : std::nullopt);
        EXPECT_EQ(plan.payload->viewing, row.memoryTitle);
        EXPECT_EQ(titlesOf(plan.payload->notes), QStringList{QStringLiteral("Trip")});
        // No index was passed, so there is no epoch to report.
        EXPECT_EQ(plan.recallEpoch, std::nullopt);
    }
}

// ---------------------------------------------------------------- recall

TEST_F(MemoryTurnPlannerTest, RecallComesOnlyFromATrustedIndexThatHeldStill)
{
    QTemporaryDir dir;
    const QString database = dir.path() + QStringLiteral("/index.sqlite");
    struct Row
    {
        const char *name;
        std::function<void(FakeIndex &)> setUp;
        bool recalled;
    };
    // Changes one field and keeps the rest of the state as it is. The result serves both as a
    // setup step before planning and as a hook during the picking, and it holds its own copy of
    // `change`, so it outlives this call.
    const auto with = [](std::function<void(ChatIndexState &)> change) {
        return [change](FakeIndex &index) {
            ChatIndexState state = index.state();
            change(state);
            index.setState(state);
        };
    };
    // The first rows change the index before planning. The last three change it while the recall
    // is being made, when a check done beforehand has already passed; the picks must then be
    // thrown away, for instance when the epoch has moved on by one. The clean database has to come
    // before the dirty one, because both use the same path and the marker file stays in the
    // directory once made.
    const Row rows[] = {
        {"trusted", [](FakeIndex &) {}, true},
        {"failed", with([](ChatIndexState &s) { s.failed = true; }), false},
        {"untrusted", with([](ChatIndexState &s) { s.untrusted = true; }), false},
        {"inert", with([](ChatIndexState &s) { s.inert = true; }), false},
        {"awaiting its bind", with([](ChatIndexState &s) { s.awaitingBind = true; }), false},
        {"rows still queued", with([](ChatIndexState &s) { s.pending = 1; }), false},
        {"a clean database", [&](FakeIndex &i) { i.path = database; }, true},
        {"a database left dirty",
         [&](FakeIndex &i) {
             i.path = database;
             // An empty file beside the database, named after it with ".dirty" added, is enough to
             // mark it. The database file itself is not created in this test.
             QFile dirty(database + QStringLiteral(".dirty"));
             ASSERT_TRUE(dirty.open(QIODevice::WriteOnly));
         },
         false},
        {"rebuilt while picking", [&](FakeIndex &i) { i.duringMake = with([](ChatIndexState &s) { ++s.epoch; }); }, false},
        {"forgot conversations while picking",
         [&](FakeIndex &i) { i.duringMake = with([](ChatIndexState &s) { ++s.recallEpoch; }); }, false},
        {"failed while picking", [&](FakeIndex &i) { i.duringMake = with([](ChatIndexState &s) { s.failed = true; }); }, false},
    };
    const QUuid conversation = QUuid::createUuid();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeIndex index;
        // Two picks from the same conversation, the second without a title. Both are expected in
        // the plan, in this order and with the empty title kept: neither the payload nor the
        // record merges them.
        index.picks = {picked(QStringLiteral("c1"), QStringLiteral("Packing")), picked(QStringLiteral("c1"), QString())};
        row.setUp(index);
        Inputs inputs = ask(QStringLiteral("what did we pack"));
        inputs.conversation = conversation;
        const MemoryTurn::Plan plan = planFor(inputs, &index);
        if (row.recalled) {
            // The conversation being asked in is passed on as the one to leave out, so an answer
            // does not recall its own thread.
            EXPECT_EQ(index.excluded, conversation);
            EXPECT_EQ(plan.payload->recall,
                      (QList<RecallItem>{index.picks[0].item, index.picks[1].item}));
            EXPECT_EQ(plan.record->recalled,
                      (QList<RecalledConversation>{{QStringLiteral("c1"), QStringLiteral("Packing"), QStringLiteral("2026-11-20")},
                                                   {QStringLiteral("c1"), QString(), QStringLiteral("2026-11-20")}}));
            EXPECT_EQ(plan.recallEpoch, 9);
        } else {
            // All three go together: a refused recall leaves neither the items, nor the
            // conversations in the record, nor an epoch.
            EXPECT_EQ(plan.payload->recall, std::nullopt);
            EXPECT_EQ(plan.record->recalled, std::nullopt);
            EXPECT_EQ(plan.recallEpoch, std::nullopt);
        }
        // The notes are planned all the same.
        EXPECT_EQ(plan.payload->count, 0);
    }

    // A trusted index that picks nothing still gives the plan its epoch.
    FakeIndex quiet;
    const MemoryTurn::Plan plan = planFor(ask(QStringLiteral("q")), &quiet);
    EXPECT_EQ(plan.payload->recall, std::nullopt);
    EXPECT_EQ(plan.recallEpoch, 9);
}

// An index whose picks follow the question (one per word, in order) and
// that notes the thread each recall was made on.
class WordIndex : public ChatIndex
{
public:
    // The same state at each call, so a recall made from this index is not refused for having
    // changed meanwhile.
    ChatIndexState state() const override { return ChatIndexState{4, 9}; }
    // The picks are made from the question, so a question altered on its way to the worker would
    // show up as different picks. "green tea with lemon" gives four, an empty question none.
    std::shared_ptr<const RecallPlan::Made> makeRecall(const QString &question, const std::optional<QUuid> &) const override
    {
        {
            // The test calls this from two threads, so the list is guarded. The picks are local to
            // the call and need no lock.
            std::lock_guard guard(m_mutex);
            threads.append(QThread::currentThread());
        }
        QList<RecallPlan::Picked> picks;
        for (const QString &word : question.split(u' ', Qt::SkipEmptyParts))
            picks.append(picked(QStringLiteral("c-") + word, word));
        return std::make_shared<FakeMade>(picks);
    }
    // Gives back a copy taken under the lock, so the caller can read it freely afterwards.
    QList<QThread *> madeOn() const
    {
        std::lock_guard guard(m_mutex);
        return threads;
    }

private:
    mutable std::mutex m_mutex;
    mutable QList<QThread *> threads;
};

TEST_F(MemoryTurnPlannerTest, RecallOnTheWorkerGivesWhatThePlanMadeInPlaceGives)
{
    std::shared_ptr<MemoryStore> shared(std::shared_ptr<MemoryStore>(), &store);
    // Chosen to catch a question that is changed in passing: an empty one, letters outside ASCII,
    // and quotes, dashes and brackets that a search could take for syntax.
    const QStringList questions{
        QString(),
        QStringLiteral("tea"),
        QStringLiteral("green tea with lemon"),
        QStringLiteral("what about the café in Zürich?"),
        QStringLiteral("he said \"hi\" (twice) -- NEAR(x)"),
    };
    for (const QString &question : questions) {
        SCOPED_TRACE(question.toStdString());
        // A new index for each question, so its list of threads holds just the two calls made
        // here. It is shared because plan() takes a shared pointer, while planNow() borrows a
        // plain one.
        const auto index = std::make_shared<WordIndex>();
        const QUuid conversation = QUuid::createUuid();
        Inputs inputs = ask(question);
        inputs.conversation = conversation;
        const MemoryTurn::Plan inPlace = planFor(inputs, index.get());
        const MemoryTurn::Plan onWorker = OruTest::run(
            MemoryTurnPlanner::plan(question, conversation, std::nullopt, false, index, true, shared, &settings));
        ASSERT_TRUE(onWorker.payload && onWorker.record && inPlace.payload && inPlace.record);
        // Only the recall is compared, not the whole plans: plan() works out the offers itself and
        // is given no clock, while the plan made in place has the fixed clock and no offers.
        EXPECT_EQ(onWorker.payload->recall, inPlace.payload->recall);
        EXPECT_EQ(onWorker.record->recalled, inPlace.record->recalled);
        EXPECT_EQ(onWorker.recallEpoch, inPlace.recallEpoch);
        EXPECT_EQ(onWorker.recallEpoch, 9);
        // The plan in place ran here; the asked one ran on a worker and came back.
        const QList<QThread *> threads = index->madeOn();
        // An ASSERT, since the two lines below index into the list. The plan in place was made
        // first, so its thread is the first entry.
        ASSERT_EQ(threads.size(), 2);
        EXPECT_EQ(threads.at(0), QThread::currentThread());
        EXPECT_NE(threads.at(1), QThread::currentThread());
    }
}

TEST_F(MemoryTurnPlannerTest, RecurringNeedsTwoConversationsAndNoNoteNamed)
{
    write(QStringLiteral("Packing"), QStringLiteral("boots and tent"));
    struct Row
    {
        const char *name;
        QStringList conversations;
        QString question;
        bool suggest;
        std::optional<bool> recurring;
    };
    // The ids have to differ: two picks from "c1" count as one conversation. A question that
    // already points at a note is not recurring either, whether it names the title, as "packing"
    // does in another case, or hits several words of the text, as "boots or tent" does.
    const Row rows[] = {
        {"two conversations", {"c1", "c2"}, QStringLiteral("what about the weather"), true, true},
        {"one conversation twice", {"c1", "c1"}, QStringLiteral("what about the weather"), true, std::nullopt},
        {"a note named", {"c1", "c2"}, QStringLiteral("what about packing"), true, std::nullopt},
        {"a note strongly hit", {"c1", "c2"}, QStringLiteral("boots or tent"), true, std::nullopt},
        {"no suggestions", {"c1", "c2"}, QStringLiteral("what about the weather"), false, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeIndex index;
        for (const QString &conversation : row.conversations)
            index.picks.append(picked(conversation, QStringLiteral("Earlier")));
        Inputs inputs = ask(row.question);
        inputs.suggest = row.suggest;
        const MemoryTurn::Plan plan = planFor(inputs, &index);
        EXPECT_EQ(plan.payload->recurring, row.recurring);
        EXPECT_EQ(plan.record->recurring, row.recurring);
    }
}

TEST(MemoryTurnDayTest, DatesAreWrittenInTheGivenZone)
{
    const QDateTime late(QDate(2026, 12, 5), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(MemoryTurnPlanner::dayString(late, QTimeZone::utc()), QStringLiteral("2026-12-05"));
    // 7,200 seconds are two hours, so 23:30 UTC is 01:30 on the next day there.
    EXPECT_EQ(MemoryTurnPlanner::dayString(late, QTimeZone(7200)), QStringLiteral("2026-12-06"));
    // A year below 1000 is padded to four digits, so the date keeps its width of ten characters.
    EXPECT_EQ(MemoryTurnPlanner::dayString(QDateTime(QDate(999, 1, 2), QTime(12, 0), QTimeZone::utc()), QTimeZone::utc()),
              QStringLiteral("0999-01-02"));
}

TEST(MemoryTurnDayTest, TitlesCompareComposedAndFolded)
{
    // The first spelling has é as one character, the second an E followed by a combining accent,
    // so the strings differ in length as well as case. They compare equal only once both are
    // composed and folded.
    EXPECT_TRUE(MemoryTurnPlanner::sameTitle(QString::fromUtf8("Caf\u00E9"), QString::fromUtf8("CAFE\u0301")));
    // Folding covers case and not accents: a plain "e" and "é" remain two titles.
    EXPECT_FALSE(MemoryTurnPlanner::sameTitle(QStringLiteral("Cafe"), QString::fromUtf8("Caf\u00E9")));
}

} // namespace

}  // namespace MemoryTurnPlannerTests
