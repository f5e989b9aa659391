// The sidebar's list made on the list builder's thread (every list, with the
// page set to nothing) shows the same rows, in the same sections and order,
// as the list made whole from the live conversations - whether the
// conversations are handed over or read from the store - through filters,
// searches by title, errand and message, hidden memory blocks, sections
// across day boundaries, renames, pins, deletes, new messages and unsaved
// conversations; and a result for an older query never replaces a newer one.
#include "oru/History/HistoryActions.h"
#include "tests/Interface/ChatWindow/HistorySidebarFixture.h"

#include <QSignalSpy>

namespace HistorySidebarBuildTests {

using namespace HistorySidebarTest;

namespace {

// What one row shows.
struct Shown
{
    // Text of the section the row stands under. It is kept with the row, so a row that lands in
    // the wrong section fails the comparison even when its own texts are right.
    QString heading;
    QString id;
    QString title;
    QString summary;
    QDateTime date;
    bool pinned;
    QString category;
    QString badge;
    // An invalid QVariant when the row has no status, so "no status" and "empty status" stay
    // different values.
    QVariant status;
    // Compares all the fields in turn; comparing two QList<Shown> relies on it and is sensitive to
    // order as well.
    bool operator==(const Shown &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Shown. It prints heading, title and summary only; two rows differing in date or badge look alike
// in a failure message.
void PrintTo(const Shown &shown, std::ostream *out)
{
    *out << shown.heading.toStdString() << ": " << shown.title.toStdString() << " / " << shown.summary.toStdString();
}

// Flattens the model for comparison: heading rows produce no entry but set the heading carried by
// the rows after them, up to the next heading.
QList<Shown> shownOf(const HistoryRowsModel &rows)
{
    QList<Shown> out;
    QString heading;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row);
        const auto role = [&](int r) { return rows.data(index, r); };
        if (role(HistoryRowsModel::IsHeadingRole).toBool()) {
            heading = role(HistoryRowsModel::SectionRole).toString();
            continue;
        }
        // An item row also reports its section itself, and that must agree with the heading last
        // passed. Before the first heading the expected text is empty, so an item listed above
        // every heading is caught here too.
        EXPECT_EQ(role(HistoryRowsModel::SectionRole).toString(), heading);
        out.append({heading, role(HistoryRowsModel::ItemIdRole).toString(), role(HistoryRowsModel::TitleRole).toString(),
                    role(HistoryRowsModel::SummaryRole).toString(), role(HistoryRowsModel::DateRole).toDateTime(),
                    role(HistoryRowsModel::PinnedRole).toBool(), role(HistoryRowsModel::CategoryRole).toString(),
                    role(HistoryRowsModel::BadgeRole).toString(), role(HistoryRowsModel::StatusRole)});
    }
    return out;
}

// The counterpart for sections built directly. It must fill the fields in the same order and form
// as the model overload, id without braces included, or equal lists would compare unequal. A
// section with no items adds nothing.
QList<Shown> shownOf(const QList<HistorySection> &sections)
{
    QList<Shown> out;
    for (const HistorySection &section : sections)
        for (const HistoryItem &item : section.items) {
            // An optional: without a value it becomes an invalid QVariant, to match what the
            // model's StatusRole is expected to give.
            const auto status = item.statusWord();
            out.append({listSectionHeading(section.section), item.id().toString(QUuid::WithoutBraces), item.title(),
                        item.summary(), item.lastActivity(), item.isPinned(), item.category(), item.badge(),
                        status ? QVariant(*status) : QVariant()});
        }
    return out;
}

enum class Source { handedOver, store };

class HistorySidebarBuildTest : public SidebarFixture, public ::testing::WithParamInterface<Source>
{
protected:
    void SetUp() override
    {
        SidebarFixture::SetUp();
        // Start of the day that counts as today. The conversations below sit a second either side
        // of day boundaries: one second after midnight is still today, one second before is
        // yesterday.
        const QDateTime midnight(QDate(2026, 6, 15), QTime(0, 0), Qt::UTC);
        harbour = conversation(QStringLiteral("Harbour trip"), midnight.addSecs(1));
        ferry = conversation(QStringLiteral("Ferry times"), midnight.addSecs(-1));
        market = conversation(QStringLiteral("Market list"), midnight.addDays(-5).addSecs(-1));
        budget = conversation(QStringLiteral("Trip budget"), midnight.addDays(-6).addSecs(-1));
        may = conversation(QStringLiteral("May notes"), QDateTime(QDate(2026, 5, 31), QTime(23, 59), Qt::UTC));
        // Three hundred days old but pinned, so its age must not decide its section.
        recipe = conversation(QStringLiteral("Pinned recipe"), kNow.addDays(-300), true);
        dinner = conversation(QStringLiteral("Dinner"), kNow.addDays(-20));
        // Put in the store to show it stays out of the list: both sources leave out this id, as
        // does stored().
        lens = Conversation::create(QStringLiteral("Lens"), Conversation::lensID(), [] { return kNow; });
        context().insert(lens);
        context().save();
        message(harbour, QStringLiteral("user"), QStringLiteral("When does the walrus ferry leave?"), midnight.addSecs(1));
        // The word stands only between the markers, so the search for "zanzibar" must find no row.
        message(market, QStringLiteral("assistant"),
                QStringLiteral("Noted.\n<<<ORUMEMORY Zanzibar>>>\nzanzibar plans\n<<<RUDUZEREDIZO>>>"),
                midnight.addDays(-5));
        message(may, QStringLiteral("assistant"), QStringLiteral("The okapi lives in the forest."),
                QDateTime(QDate(2026, 5, 31), QTime(23, 58), Qt::UTC));
        // Tied to the dinner conversation by its id, so it shows on that row and adds none of its
        // own; the two errands after it have no conversation and get their own rows.
        auto riding = errand(QStringLiteral("Book a table"), TaskStatus::done, kNow.addSecs(-7200), dinner->id());
        riding.result = QStringLiteral("Table for two at the lighthouse");
        auto running = errand(QStringLiteral("Watch prices"), TaskStatus::running, kNow.addDays(-40));
        auto waiting = errand(QStringLiteral("Ask the landlord"), TaskStatus::waiting, kNow.addDays(-1));
        errands->list = {riding, running, waiting};

        sidebar = std::make_unique<HistorySidebarModel>(&context());
        sidebar->setErrands(errands);
        sidebar->setClock([] { return kNow; }, utcCalendar());
        // Set before the first listAgain(), so that the first list is already made under this
        // setting.
        sidebar->setPageRows(0);
        if (GetParam() == Source::store)
            sidebar->followStore({Conversation::lensID()});
        listAgain();
    }

    // What the main window does after a save: the list follows the store.
    void listAgain()
    {
        if (GetParam() == Source::store)
            sidebar->reload();
        else
            sidebar->setConversations(stored());
        settle();
    }

    // Runs the event loop until the sidebar has neither a build nor a search under way, for ten
    // seconds at most. A failed assertion here returns from settle() only; the calling test goes
    // on and its own comparisons then fail as well.
    void settle()
    {
        QDeadlineTimer deadline(10000);
        while ((sidebar->building() || sidebar->searching()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(sidebar->building() || sidebar->searching()) << "the list never came";
    }

    // The store's conversations, as the main window lists them.
    QList<std::shared_ptr<Conversation>> stored()
    {
        // Newest activity first, which is the order the conversations are handed over in.
        auto all = context().fetch(FetchDescriptor<Conversation>(
            ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
        all.removeIf([](const auto &c) { return c->id() == Conversation::lensID(); });
        return all;
    }

    // The list made whole from the live conversations, messages searched too.
    QList<Shown> whole()
    {
        // Takes the filter and query the sidebar holds at the moment of the call. Call settle()
        // first, or the rows of the former query are compared with the list for the new one.
        return shownOf(historySections(
            HistoryItem::items(stored(), errands->list, sidebar->filterValue(), sidebar->query()), kNow, utcCalendar()));
    }

    std::shared_ptr<Conversation> harbour, ferry, market, budget, may, recipe, dinner, lens;
};

struct Case
{
    const char *name;
    const char *filter;
    QString query;
    // Counted by hand from the data in SetUp(), so that a mistake shared by both ways of building
    // the list still shows.
    int rows;
};

} // namespace

TEST_P(HistorySidebarBuildTest, FiltersAndSearchesListWhatTheWholeBuildLists)
{
    // Nine rows are the seven conversations without the lens, plus the two errands of no
    // conversation. The errands filter leaves three: those two and dinner, which carries the
    // third. "TRIP" finds "Harbour trip" and "Trip budget", whatever the case.
    const QList<Case> table{
        {"everything, each section", "all", QString(), 9},
        {"errands only", "errands", QString(), 3},
        {"title", "all", QStringLiteral("TRIP"), 2},
        {"errand's ask", "all", QStringLiteral("book a"), 1},
        {"errand's result", "all", QStringLiteral("lighthouse"), 1},
        {"message text", "all", QStringLiteral("walrus"), 1},
        {"message text under the errands filter", "errands", QStringLiteral("okapi"), 0},
        {"message text again", "all", QStringLiteral("okapi"), 1},
        {"hidden memory block", "all", QStringLiteral("zanzibar"), 0},
        {"nothing holds it", "all", QStringLiteral("penguin"), 0},
        {"blank", "all", QStringLiteral("  "), 9},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        // The sidebar is shared by all the cases, so each sets both filter and query; otherwise
        // the errands filter would leak into the next one.
        sidebar->setFilter(QString::fromLatin1(c.filter));
        sidebar->setQuery(c.query);
        settle();
        const auto expected = whole();
        EXPECT_EQ(expected.size(), c.rows);
        EXPECT_EQ(shownOf(*sidebar->rows()), expected);
        // A blank query counts as no query, so the "no results" notice needs both an empty list
        // and some text to search for.
        EXPECT_EQ(sidebar->showsNoResults(), c.rows == 0 && !c.query.trimmed().isEmpty());
    }
}

// The steps build on each other: each starts from the rows and store the one before it left, so
// their order matters.
TEST_P(HistorySidebarBuildTest, ChangesKeepTheRowsInTheirSectionsInOrder)
{
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());
    const auto idOf = [](const std::shared_ptr<Conversation> &c) { return c->id().toString(QUuid::WithoutBraces); };

    // Renamed from its menu.
    sidebar->chooseMenuEntry(idOf(ferry), QStringLiteral("rename"));
    ASSERT_TRUE(sidebar->renaming());
    sidebar->setRenameText(QStringLiteral("Ferry timetable"));
    sidebar->commitRename();
    listAgain();
    const auto renamed = shownOf(*sidebar->rows());
    EXPECT_EQ(renamed, whole());
    // The new title must appear while the row stays under "Yesterday": renaming does not count as
    // activity.
    EXPECT_TRUE(std::any_of(renamed.cbegin(), renamed.cend(), [&](const Shown &s) {
        return s.id == idOf(ferry) && s.title == QLatin1String("Ferry timetable") && s.heading == QLatin1String("Yesterday");
    }));

    // Pinned from its menu: it moves up under "Pinned".
    sidebar->chooseMenuEntry(idOf(may), QStringLiteral("pin"));
    listAgain();
    const auto pinned = shownOf(*sidebar->rows());
    EXPECT_EQ(pinned, whole());
    ASSERT_GE(pinned.size(), 2);
    // Both pinned conversations share the section; this one was active on 31 May and the recipe
    // 300 days ago, so the newer comes first.
    EXPECT_EQ(pinned.at(0).id, idOf(may));
    EXPECT_EQ(pinned.at(0).heading, QStringLiteral("Pinned"));

    // A new message brings an old conversation to the top of Today.
    message(budget, QStringLiteral("user"), QStringLiteral("Any news?"), kNow.addSecs(-10));
    budget->markActive([] { return kNow.addSecs(-10); });
    // Needed before listing again, since one of the two sources reads from the store.
    context().save();
    listAgain();
    const auto moved = shownOf(*sidebar->rows());
    EXPECT_EQ(moved, whole());
    const auto today = std::find_if(moved.cbegin(), moved.cend(), [](const Shown &s) { return s.heading == QLatin1String("Today"); });
    ASSERT_NE(today, moved.cend());
    EXPECT_EQ(today->id, idOf(budget));
    EXPECT_EQ(today->summary, QStringLiteral("Any news?"));

    // Deleted after asking; the selection goes with it.
    sidebar->setSelectionText(idOf(harbour));
    sidebar->askDeleteSelected();
    ASSERT_TRUE(sidebar->deleteAsking());
    sidebar->commitDelete();
    // No listAgain() yet: the sidebar has to drop the row by itself. The second comparison, after
    // listing again, shows the row does not come back.
    settle();
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());
    listAgain();
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());
    EXPECT_TRUE(sidebar->selectionText().isEmpty());

    // An errand of no conversation changes in the registry.
    errands->list[1].status = TaskStatus::done;
    // Changing the list in place tells the sidebar nothing; this signal is what makes it list the
    // errands again.
    emit errands->tasksChanged();
    settle();
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());

    // A conversation not saved yet is listed, as the main context lists it.
    auto draft = Conversation::create(QStringLiteral("Draft"), QUuid::createUuid(), [] { return kNow; });
    context().insert(draft);
    listAgain();
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());
    const HistoryRowsModel &rows = *sidebar->rows();
    int draftRow = -1;
    for (int row = 0; row < rows.rowCount(); ++row)
        if (rows.data(rows.index(row), HistoryRowsModel::ItemIdRole).toString() == idOf(draft))
            draftRow = row;
    // Stops the test here if the draft was not found, as itemAt() would otherwise be called with
    // -1.
    ASSERT_GE(draftRow, 0);
    // The row's item is the live, unsaved conversation itself.
    EXPECT_EQ(rows.itemAt(draftRow)->conversation(), draft);
    // Discards the draft, which was inserted but never saved.
    context().rollback();
}

TEST_P(HistorySidebarBuildTest, AnOlderQueryNeverReplacesANewerOne)
{
    QSignalSpy resets(sidebar->rows(), &HistoryRowsModel::rowsReplaced);
    sidebar->setQuery(QStringLiteral("walrus"));
    sidebar->setQuery(QStringLiteral("trip"));
    sidebar->setQuery(QStringLiteral("okapi"));
    // No events have been processed since the queries were set, so the result cannot have been
    // taken in yet.
    EXPECT_TRUE(sidebar->building());
    EXPECT_FALSE(sidebar->showsNoResults()); // nothing is said while the list is on its way
    settle();
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());
    ASSERT_EQ(shownOf(*sidebar->rows()).size(), 1);
    EXPECT_EQ(shownOf(*sidebar->rows()).first().title, QStringLiteral("May notes"));
    // Only answers to the newest query reached the rows.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Checked again after more rounds of events, in case a late answer to "walrus" or "trip"
    // arrives once the list has settled.
    EXPECT_EQ(shownOf(*sidebar->rows()), whole());
    // Three queries were set, so replacing the rows once for each would already give three.
    EXPECT_LE(resets.count(), 2);
}

// Runs each test above twice, once per source; SetUp() and listAgain() read the value through
// GetParam().
INSTANTIATE_TEST_SUITE_P(Sources, HistorySidebarBuildTest, ::testing::Values(Source::handedOver, Source::store),
                         [](const ::testing::TestParamInfo<Source> &info) {
                             // Becomes the end of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores.
                             return info.param == Source::store ? std::string("Store") : std::string("HandedOver");
                         });

} // namespace HistorySidebarBuildTests
