// The history list made from plain values (HistoryList::build) and by the
// list builder on its own thread, compared with the list made whole from the
// live conversations (HistoryItem::items and historySections) on a table of
// cases: filters, searches by title, errand and message, hidden memory
// blocks, sections across day boundaries, ties, renames and deletes; and the
// builder's stale results, which never arrive.
#include "oru/History/HistoryListBuilder.h"
#include "oru/Platform/ModelStore.h"
#include "tests/History/HistoryFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

namespace HistoryListBuildTests {

using namespace HistoryTest;

namespace {

// One listed row as the sidebar shows it: the section, then what the row reads.
struct Shown
{
    // The defaulted comparison below takes in every field, the section too, so a row under the
    // wrong heading fails even when the item itself reads right.
    ListSection section;
    QUuid id;
    QString title;
    QDateTime lastActivity;
    bool pinned;
    bool running;
    // Only the id of the errand on the row, so the live item and the plain entry can be compared
    // without comparing whole errands; empty when the row has none.
    std::optional<QUuid> errand;
    bool operator==(const Shown &) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed comparison with it. It leaves out
// id, pinned, running and errand, so two rows that print alike can still differ in one of those.
void PrintTo(const Shown &shown, std::ostream *out)
{
    *out << listSectionHeading(shown.section).toStdString() << ": " << shown.title.toStdString() << " @ "
         << shown.lastActivity.toString(Qt::ISODate).toStdString();
}

// Flattens the sections in order, each item carrying its section. A section without items would
// leave no trace here.
QList<Shown> shownOf(const QList<HistorySection> &sections)
{
    QList<Shown> out;
    for (const HistorySection &section : sections)
        for (const HistoryItem &item : section.items)
            out.append({section.section, item.id(), item.title(), item.lastActivity(), item.isPinned(),
                        item.isRunning(), item.errand() ? std::optional(item.errand()->id) : std::nullopt});
    return out;
}

// The same flat form from the sidebar's rows, where headings and items share one list. Both
// overloads must fill the fields alike, or equal lists would compare unequal.
QList<Shown> shownOf(const QList<HistoryListRow> &rows)
{
    QList<Shown> out;
    // Empty until the first heading, so an item row that comes before any heading fails the check
    // below.
    std::optional<ListSection> heading;
    for (const HistoryListRow &row : rows) {
        // A row without an entry is a heading: it is remembered for the items after it and not
        // listed itself.
        if (!row.entry) {
            heading = row.section;
            continue;
        }
        // Every item row follows its own section's heading.
        EXPECT_EQ(heading, std::optional(row.section));
        const HistoryEntry &entry = *row.entry;
        out.append({row.section, entry.id, entry.displayTitle(), entry.lastActivity(), entry.isPinned(),
                    entry.isRunning(), entry.errand ? std::optional(entry.errand->id) : std::nullopt});
    }
    return out;
}

// Turns the live conversations into plain values, in the order given, as the input of
// HistoryList::build.
QList<HistoryEntry> entriesOf(const QList<std::shared_ptr<Conversation>> &conversations)
{
    QList<HistoryEntry> out;
    for (const auto &conversation : conversations)
        out.append(HistoryEntry::of(*conversation));
    return out;
}

class HistoryListBuildTest : public Fixture
{
protected:
    // A library whose items fall on every section and on the edges between
    // them: kNow is Monday 2026-06-15 12:00 UTC.
    void SetUp() override
    {
        Fixture::SetUp();
        // The edge between today and yesterday in the UTC calendar the tests pass; the next two
        // items lie one second on either side of it.
        const QDateTime midnight(QDate(2026, 6, 15), QTime(0, 0), Qt::UTC);
        justToday = conversation(QStringLiteral("Harbour trip"), midnight.addSecs(1));
        justYesterday = conversation(QStringLiteral("Ferry times"), midnight.addSecs(-1));
        // 2026-06-09 23:59:59, the last second of the day six calendar days before kNow; the next
        // item falls on the last second of the day before that, 2026-06-08.
        sixDays = conversation(QStringLiteral("Market list"), midnight.addDays(-5).addSecs(-1));
        sevenDays = conversation(QStringLiteral("Trip budget"), midnight.addDays(-6).addSecs(-1));
        // The last minute of the month before kNow's.
        lastMonth = conversation(QStringLiteral("May notes"), QDateTime(QDate(2026, 5, 31), QTime(23, 59), Qt::UTC));
        pinnedOld = conversation(QStringLiteral("Pinned recipe"), kNow.addDays(-300), true);
        // Later than kNow, so both ways of building must place an item whose age is negative.
        future = conversation(QStringLiteral("Clock skew"), kNow.addDays(2));
        // Both ties are dated 11:50:00, so time alone does not order them and both ways of
        // building must settle the tie alike.
        tieA = conversation(QStringLiteral("Tie first"), kNow.addSecs(-600));
        tieB = conversation(QStringLiteral("Tie second"), kNow.addSecs(-600));
        // Neither this title nor its errands' texts share the words searched for, so "book a" and
        // "lighthouse" can only find this row through the errand.
        withErrand = conversation(QStringLiteral("Dinner"), kNow.addDays(-20));
        message(justToday, QStringLiteral("user"), QStringLiteral("When does the walrus ferry leave?"), midnight.addSecs(1));
        // The word stands only inside the memory block, in both spellings, so a search for
        // "zanzibar" finds the conversation only if the block is searched by mistake.
        message(sixDays, QStringLiteral("assistant"),
                QStringLiteral("Noted.\n<<<ORUMEMORY Zanzibar>>>\nzanzibar plans\n<<<RUDUZEREDIZO>>>"),
                midnight.addDays(-5));
        message(lastMonth, QStringLiteral("assistant"), QStringLiteral("The okapi lives in the forest."),
                QDateTime(QDate(2026, 5, 31), QTime(23, 58), Qt::UTC));

        auto riding = errand(QStringLiteral("Book a table"), TaskStatus::done, kNow.addSecs(-7200), withErrand->id());
        riding.result = QStringLiteral("Table for two at the lighthouse");
        // A second errand on the same conversation, created 31 days before kNow. The row answers
        // for the newer one, so "old ask" lists nothing.
        auto olderRiding = errand(QStringLiteral("Old ask"), TaskStatus::done, kNow.addDays(-30), withErrand->id());
        olderRiding.createdAt = kNow.addDays(-31);
        auto running = errand(QStringLiteral("Watch prices"), TaskStatus::running, kNow.addDays(-40));
        auto waiting = errand(QStringLiteral("Ask the landlord"), TaskStatus::waiting, kNow.addDays(-1));
        auto pinnedErrand = errand(QStringLiteral("Weekly report"), TaskStatus::done, kNow.addDays(-3));
        pinnedErrand.pinned = true;
        // Its conversation id is made up here and belongs to no conversation, so it must not add a
        // row: the counts in the case table leave it out.
        auto orphan = errand(QStringLiteral("Of a gone chat"), TaskStatus::done, kNow, QUuid::createUuid());
        errands = {riding, olderRiding, running, waiting, pinnedErrand, orphan};
    }

    // Goes by the members, not the store: a conversation a test has removed is still in this list,
    // and the test must leave it out itself.
    QList<std::shared_ptr<Conversation>> all() const
    {
        return {justToday, justYesterday, sixDays, sevenDays, lastMonth, pinnedOld, future, tieA, tieB, withErrand};
    }

    // The list made whole from the live conversations, messages searched too.
    QList<Shown> whole(HistoryFilter filter, const QString &query)
    {
        return shownOf(historySections(HistoryItem::items(all(), errands, filter, query), kNow, utcCalendar()));
    }

    // The conversations whose messages hold the needle, as the message search finds them.
    QSet<QUuid> messageMatches(const QString &query)
    {
        // Takes no filter, so the set may hold conversations the filter hides: "okapi" puts the
        // May conversation in it, and the build still has to list nothing under the errands
        // filter. A blank query has an empty needle and gives an empty set.
        QSet<QUuid> out;
        const QString needle = HistoryItem::searchNeedle(query);
        for (const auto &conversation : all())
            if (!needle.isEmpty() && HistoryItem::matches(HistoryItem::forConversation(conversation), needle))
                out.insert(conversation->id());
        return out;
    }

    // Carries the errands, the search and the clock, but no conversations: a test adds those, or
    // asks for the store to be read.
    HistoryListBuilder::Request request(HistoryFilter filter, const QString &query)
    {
        HistoryListBuilder::Request made;
        made.errands = errands;
        made.filter = filter;
        made.needle = HistoryItem::searchNeedle(query);
        made.messageMatches = messageMatches(query);
        made.now = kNow;
        made.calendar = utcCalendar();
        return made;
    }

    std::shared_ptr<Conversation> justToday, justYesterday, sixDays, sevenDays, lastMonth, pinnedOld, future, tieA,
        tieB, withErrand;
    QList<OruTask> errands;
};

struct Case
{
    const char *name;
    HistoryFilter filter;
    QString query;
    // Item rows expected, headings not counted.
    int listed;
};

const QList<Case> &cases()
{
    // The 13 are ten conversations and the three errands that stand alone: running, waiting and
    // pinned. The two errands of "Dinner" share its row. Under the errands filter the three
    // remain, with "Dinner" for its errand, which makes 4.
    static const QList<Case> table{
        {"everything", HistoryFilter::all, QString(), 13},
        {"blank query", HistoryFilter::all, QStringLiteral(" \n "), 13},
        {"errands only", HistoryFilter::errands, QString(), 4},
        {"title, any case", HistoryFilter::all, QStringLiteral("  TRIP "), 2},
        {"errand's ask", HistoryFilter::all, QStringLiteral("book a"), 1},
        {"errand's result", HistoryFilter::all, QStringLiteral("lighthouse"), 1},
        {"older errand's ask is not searched", HistoryFilter::all, QStringLiteral("old ask"), 0},
        {"message text", HistoryFilter::all, QStringLiteral("walrus"), 1},
        {"message text under the errands filter", HistoryFilter::errands, QStringLiteral("okapi"), 0},
        {"hidden memory block", HistoryFilter::all, QStringLiteral("zanzibar"), 0},
        {"nothing holds it", HistoryFilter::all, QStringLiteral("penguin"), 0},
    };
    return table;
}

} // namespace

TEST_F(HistoryListBuildTest, ValuesMakeTheSameListAsTheWholeBuild)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const auto made = request(c.filter, c.query);
        const auto rows = HistoryList::rows(HistoryList::build(entriesOf(all()), made.errands, made.filter, made.needle,
                                                               made.messageMatches, made.now, made.calendar));
        const auto expected = whole(c.filter, c.query);
        // Two lists that are wrong in the same way would still be equal, for instance both empty;
        // the count from the table catches that.
        EXPECT_EQ(expected.size(), c.listed);
        EXPECT_EQ(shownOf(rows), expected);
    }
}

TEST_F(HistoryListBuildTest, TheBuilderReadsTheStoreOnItsThreadAndMakesTheSameList)
{
    // Atomic because the builder's thread writes it and the test's thread reads it.
    std::atomic<bool> madeElsewhere{false};
    const auto maker = context().contextMaker();
    // Declared before the builder, so it outlives it: the callbacks hold references to these
    // locals. It has no lock, so results have to arrive on this thread, while waitFor processes
    // events.
    QList<HistoryListBuilder::Result> received;
    HistoryListBuilder builder(
        [&] {
            madeElsewhere = QThread::currentThread() != qApp->thread();
            return maker();
        },
        [&](HistoryListBuilder::Result &&result) { received.append(std::move(result)); });
    // Runs the event loop until the newest result bears this number, or gives up after ten seconds
    // and returns false. The empty check comes first because last() needs an element.
    const auto waitFor = [&](quint64 number) {
        QDeadlineTimer deadline(10000);
        while ((received.isEmpty() || received.last().number != number) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !received.isEmpty() && received.last().number == number;
    };

    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        auto made = request(c.filter, c.query);
        // The request holds no conversations, so the rows can only come from what the builder
        // reads in the store.
        made.readStore = true;
        const quint64 number = builder.build(made);
        ASSERT_TRUE(waitFor(number));
        EXPECT_EQ(shownOf(received.last().rows), whole(c.filter, c.query));
        EXPECT_FALSE(received.last().storeFailed);
    }
    EXPECT_TRUE(madeElsewhere);

    // Renamed and deleted conversations, a message that moves one up: the
    // next read sees the store as saved.
    tieB->setTitle(QStringLiteral("Renamed trip"));
    // "Trip budget" would match the search for "trip" below, so a stale read of the store would
    // show it.
    context().remove(sevenDays);
    message(lastMonth, QStringLiteral("user"), QStringLiteral("again"), kNow.addSecs(-30));
    lastMonth->setLastActivity(kNow.addSecs(-30));
    context().save();
    // An unsaved conversation of the interface thread lies over the store, as
    // does an unsaved change; the lens stays out.
    auto unsaved = Conversation::create(QStringLiteral("Draft trip"), QUuid::createUuid(), [] { return kNow; });
    // Inserted after the save, so the store does not have it; it reaches the builder only through
    // the request's conversations.
    context().insert(unsaved);
    pinnedOld->setSaved(false);
    auto made = request(HistoryFilter::all, QStringLiteral("trip"));
    made.readStore = true;
    made.conversations = {HistoryEntry::of(*unsaved), HistoryEntry::of(*pinnedOld)};
    // "Harbour trip" is saved and matches "trip", so only this exclusion keeps it off the list.
    made.excluded = {justToday->id()};
    const quint64 number = builder.build(made);
    ASSERT_TRUE(waitFor(number));

    // whole() cannot serve here, since it knows nothing of the draft and still counts the removed
    // and the excluded conversation.
    QList<std::shared_ptr<Conversation>> now{unsaved};
    for (const auto &conversation : all())
        if (conversation != sevenDays && conversation != justToday)
            now.append(conversation);
    const auto expected =
        shownOf(historySections(HistoryItem::items(now, errands, HistoryFilter::all, QStringLiteral("trip")), kNow,
                                utcCalendar()));
    EXPECT_EQ(shownOf(received.last().rows), expected);
    QStringList titles;
    for (const Shown &shown : expected)
        titles.append(shown.title);
    // Spelled out so that the two builds cannot agree on a wrong list: of the titles with "trip",
    // the deleted and the excluded one are gone, and the renamed and the unsaved one remain.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Draft trip"), QStringLiteral("Renamed trip")}));
    context().rollback();
}

TEST_F(HistoryListBuildTest, OnlyTheNewestRequestIsAnswered)
{
    QList<quint64> received;
    // Only the numbers are kept: this test asks which results arrive, not what they list.
    HistoryListBuilder builder({}, [&](HistoryListBuilder::Result &&result) { received.append(result.number); });
    // Yields without processing events, on purpose: the builder can finish, but its result stays
    // undelivered. Processing events here would let the first result in while it is still the
    // newest.
    const auto idle = [&] {
        QDeadlineTimer deadline(10000);
        while (!builder.idle() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        return builder.idle();
    };

    // The first result is made and on its way before the second request:
    // when it arrives, it is no longer the newest and is dropped.
    const quint64 first = builder.build(request(HistoryFilter::all, QStringLiteral("walrus")));
    ASSERT_TRUE(idle());
    const quint64 second = builder.build(request(HistoryFilter::all, QStringLiteral("trip")));
    // Two requests at once: the one still waiting is replaced.
    const quint64 third = builder.build(request(HistoryFilter::all, QStringLiteral("dinner")));
    const quint64 fourth = builder.build(request(HistoryFilter::all, QStringLiteral("ferry")));
    QDeadlineTimer deadline(10000);
    // Now events are processed, so whatever was on its way can arrive, the outdated results
    // included.
    while (!received.contains(fourth) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(idle());
    // One more pass once the builder is idle, so a late outdated result would still be received
    // and fail the last check.
    QCoreApplication::processEvents();
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // Holds whether the second request was already being built or still waiting when the later
    // ones came: either way it is no longer the newest.
    EXPECT_EQ(received, QList<quint64>{fourth});
}

} // namespace HistoryListBuildTests
