// The history rows hand their view a page at a time: the view starts with
// the first page of a list and asks for the next as it scrolls, so every
// row can be reached; a new list changes the rows the view has row by row
// (as many as it had), and the rows it has not asked for yet change unseen
// and show as they are once asked for. A stand-in view keeps its own copy of
// the rows from what it is told, and the copy must always equal the rows.
#include "oru/Interface/ChatWindow/History/HistoryRowsModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>

namespace HistoryRowsPagingTests {

namespace {

// One row as a view reads it.
struct Seen
{
    bool heading = false;
    QString id;
    QString title;
    QString summary;
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &seen, std::ostream *out)
{
    *out << (seen.heading ? "# " : "") << seen.title.toStdString() << " " << seen.summary.toStdString();
}

Seen seenOf(const HistoryListRow &row)
{
    if (!row.entry)
        return {true, QString(), listSectionHeading(row.section), QString()};
    return {false, row.entry->id.toString(QUuid::WithoutBraces), row.entry->displayTitle(),
            row.entry->preview.value_or(QString())};
}

QList<Seen> seenOf(const QList<HistoryListRow> &rows, qsizetype count)
{
    QList<Seen> out;
    for (qsizetype i = 0; i < std::min(count, rows.size()); ++i)
        out.append(seenOf(rows[i]));
    return out;
}

// A view's copy of the rows, kept only from the model's notices.
class View
{
public:
    explicit View(HistoryRowsModel &model)
        : m_model(model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this](const QModelIndex &, int first, int last) {
            ++inserts;
            lastInsert = last - first + 1;
            largestInsert = std::max(largestInsert, last - first + 1);
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this](const QModelIndex &, int first, int last) {
            removedRows.append(rows.mid(first, last - first + 1));
            rows.remove(first, last - first + 1);
            if (rows.isEmpty() && first == 0)
                ++replacedWhole;
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] {
            ++resets;
            ++replacedWhole;
            rows.clear();
            for (int row = 0; row < m_model.rowCount(); ++row)
                rows.append(read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex &from, const QModelIndex &to) {
                             if (from.row() < 0 || to.row() >= rows.size() || to.row() >= m_model.rowCount()) {
                                 ++badNotices;
                                 return;
                             }
                             for (int row = from.row(); row <= to.row(); ++row)
                                 rows[row] = read(row);
                         });
    }

    // Asks for pages until there are none; false when a page was over `page` rows.
    bool scrollToTheEnd(int page)
    {
        while (m_model.canFetchMore({})) {
            const int before = m_model.rowCount();
            m_model.fetchMore({});
            const int added = m_model.rowCount() - before;
            if (added < 1 || added > page)
                return false;
        }
        return true;
    }

    Seen read(int row) const
    {
        const QModelIndex index = m_model.index(row);
        const auto role = [&](int r) { return m_model.data(index, r); };
        const bool heading = role(HistoryRowsModel::IsHeadingRole).toBool();
        return {heading, role(HistoryRowsModel::ItemIdRole).toString(), role(HistoryRowsModel::TitleRole).toString(),
                heading ? QString() : role(HistoryRowsModel::SummaryRole).toString()};
    }

    // The view makes the items of the rows it has, the first `inView` of
    // them (those on screen), and says so as the sidebar's rows do.
    void makeRows(int inView)
    {
        for (int row = 0; row < std::min(inView, m_model.rowCount()); ++row)
            m_model.rowMade(row);
    }

    QList<Seen> rows;
    // Every row taken away, as the view had it.
    QList<Seen> removedRows;
    int inserts = 0;
    int resets = 0;
    // Every row taken away at once: a reset, or all rows removed.
    int replacedWhole = 0;
    int largestInsert = 0;
    int lastInsert = 0;
    int badNotices = 0;

private:
    HistoryRowsModel &m_model;
};

QUuid idOf(int n)
{
    return QUuid(uint(n + 1), 0x49, 0x49, 1, 2, 3, 4, 5, 6, 7, 8);
}

// A model whose slices the test steps itself: the wait for unmade rows
// never ends here, and a slice follows the last after gapMs.
void stepSlices(HistoryRowsModel &model, int pageRows, int sliceRows, int gapMs = 0)
{
    model.setPageRows(pageRows);
    model.setSliceRows(sliceRows);
    model.setSliceWaitMs(600000);
    model.setSliceGapMs(gapMs);
}

// A model stepped as above, whose slices take at most `budgetMs` of the
// view's time, read from the test's clock `now`.
void stepTimedSlices(HistoryRowsModel &model, qint64 &now, int pageRows, double budgetMs = 1.4)
{
    stepSlices(model, pageRows, 3);
    model.setSliceBudgetMs(budgetMs);
    now = 1;
    model.setClock([&now] { return now; });
}

struct Item
{
    int n;
    ListSection section;
    QString title;
    QString preview;
};

// The items grouped as the sidebar lists them: a heading, then its items.
QList<HistoryListRow> listOf(QList<Item> items)
{
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.section < b.section; });
    QList<HistoryListRow> rows;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i == 0 || items[i].section != items[i - 1].section)
            rows.append({items[i].section, std::nullopt});
        HistoryEntry entry;
        entry.id = idOf(items[i].n);
        entry.title = items[i].title;
        entry.preview = items[i].preview;
        rows.append({items[i].section, std::move(entry)});
    }
    return rows;
}

QList<Item> items(int count, int firstNumber = 0)
{
    static const ListSection sections[] = {ListSection::pinned, ListSection::today, ListSection::yesterday,
                                           ListSection::thisWeek, ListSection::earlier};
    QList<Item> out;
    for (int i = 0; i < count; ++i) {
        const int n = firstNumber + i;
        // Sections of 1, 2, 3... items, so headings fall at every place of a page.
        int section = 0;
        for (int left = i, size = 1; left >= size && section < 4; left -= size, ++size)
            ++section;
        out.append({n, sections[section], QStringLiteral("Conversation %1").arg(n), QStringLiteral("Preview %1").arg(n)});
    }
    return out;
}

} // namespace

// Lists of every length around the page's, with headings at every place of
// a page: the view starts with one page, each page it asks for is at most a
// page long, and scrolling to the end reaches every row in order.
TEST(HistoryRowsPaging, EveryRowIsReachedAPageAtATime)
{
    for (const int page : {1, 3, 7}) {
        for (const int count : {0, 1, 2, 5, 6, 7, 8, 13, 14, 15, 40}) {
            SCOPED_TRACE(testing::Message() << "page " << page << ", items " << count);
            HistoryRowsModel model;
            model.setPageRows(page);
            View view(model);
            const QList<HistoryListRow> list = listOf(items(count));
            model.reset(list);
            EXPECT_EQ(model.rowCount(), std::min<qsizetype>(list.size(), page));
            EXPECT_EQ(view.rows, seenOf(list, model.rowCount()));
            EXPECT_EQ(model.canFetchMore({}), list.size() > page);
            ASSERT_TRUE(view.scrollToTheEnd(page));
            EXPECT_EQ(view.rows, seenOf(list, list.size()));
            EXPECT_LE(view.largestInsert, page);
            EXPECT_EQ(view.badNotices, 0);
            EXPECT_EQ(model.listRows().size(), list.size());
        }
    }
}

// A view that made the item of the last row handed over gets the next page
// once back in the event loop, once however often it says so; other rows
// ask for nothing.
TEST(HistoryRowsPaging, TheLastRowMadeAsksForTheNextPage)
{
    HistoryRowsModel model;
    model.setPageRows(5);
    View view(model);
    const QList<HistoryListRow> list = listOf(items(12));
    model.reset(list);
    ASSERT_EQ(model.rowCount(), 5);
    model.rowMade(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 5) << "a row before the last asked for more";
    model.rowMade(4);
    model.rowMade(4);
    EXPECT_EQ(model.rowCount(), 5) << "the page came while the view was still laying out";
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 10);
    model.rowMade(9);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 15);
    model.rowMade(14);
    QCoreApplication::processEvents();
    ASSERT_EQ(list.size(), 17);
    EXPECT_EQ(model.rowCount(), 17);
    model.rowMade(int(list.size()) - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), int(list.size()));
    EXPECT_EQ(view.rows, seenOf(list, list.size()));
}

// Changes to the rows the view has not asked for yet are not told, and
// show as they are once the view gets to them; the rows it has change row
// by row, and it keeps as many as it had.
TEST(HistoryRowsPaging, RowsNotYetShownChangeUnseen)
{
    struct Case
    {
        const char *what;
        std::function<void(QList<Item> &)> change;
    };
    const Case cases[] = {
        {"a row not yet shown renamed", [](QList<Item> &list) { list[25].title = QStringLiteral("Renamed far down"); }},
        {"a row not yet shown deleted", [](QList<Item> &list) { list.remove(22); }},
        {"a row not yet shown brought to the top",
         [](QList<Item> &list) {
             Item moved = list.takeAt(28);
             moved.section = ListSection::pinned;
             list.prepend(moved);
         }},
        {"a shown row moved below the shown ones",
         [](QList<Item> &list) {
             Item moved = list.takeAt(1);
             moved.section = ListSection::earlier;
             list.append(moved);
         }},
        {"a preview changed on both sides", [](QList<Item> &list) {
             list[2].preview = QStringLiteral("New near");
             list[27].preview = QStringLiteral("New far");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistoryRowsModel model;
        model.setPageRows(10);
        View view(model);
        QList<Item> list = items(30);
        model.reset(listOf(list));
        model.fetchMore({});
        ASSERT_EQ(model.rowCount(), 20);
        const int resetsBefore = view.resets;
        c.change(list);
        const QList<HistoryListRow> next = listOf(list);
        model.reset(next);
        EXPECT_EQ(view.resets, resetsBefore) << "the rows were replaced rather than changed";
        EXPECT_EQ(model.rowCount(), 20);
        EXPECT_EQ(view.rows, seenOf(next, 20));
        EXPECT_TRUE(view.scrollToTheEnd(10));
        EXPECT_EQ(view.rows, seenOf(next, next.size()));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// Random new lists (rows dropped, added, moved, renamed) with the view
// asking for a random number of pages between them: the view's copy always
// equals the rows, it keeps as many rows as it had unless the list was
// replaced whole, and every row is reached.
TEST(HistoryRowsPaging, RandomChangesBetweenRandomFetches)
{
    QRandomGenerator random(4949);
    constexpr int kPage = 6;
    HistoryRowsModel model;
    model.setPageRows(kPage);
    View view(model);
    QList<Item> list = items(30);
    model.reset(listOf(list));
    int next = 1000;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (int k = int(random.bounded(4)); k > 0 && model.canFetchMore({}); --k)
            model.fetchMore({});
        for (int dropped = int(random.bounded(3)); dropped > 0 && !list.isEmpty(); --dropped)
            list.remove(random.bounded(int(list.size())));
        for (int added = int(random.bounded(3)); added > 0; --added)
            list.insert(random.bounded(int(list.size()) + 1), items(1, next++).first());
        for (int moved = int(random.bounded(3)); moved > 0 && list.size() > 1; --moved)
            list.move(random.bounded(int(list.size())), random.bounded(int(list.size())));
        for (int renamed = int(random.bounded(3)); renamed > 0 && !list.isEmpty(); --renamed)
            list[random.bounded(int(list.size()))].title = QStringLiteral("Renamed %1").arg(round);
        if (!list.isEmpty() && random.bounded(4) == 0)
            list[random.bounded(int(list.size()))].section = ListSection::pinned;
        const QList<HistoryListRow> rows = listOf(list);
        const int hadRows = model.rowCount();
        const int resetsBefore = view.resets;
        model.reset(rows);
        const qsizetype kept = view.resets == resetsBefore ? std::max(hadRows, kPage) : kPage;
        EXPECT_EQ(model.rowCount(), std::min(rows.size(), kept));
        ASSERT_EQ(view.rows, seenOf(rows, model.rowCount()));
        if (round % 25 == 0) {
            ASSERT_TRUE(view.scrollToTheEnd(kPage));
            ASSERT_EQ(view.rows, seenOf(rows, rows.size()));
        }
    }
    EXPECT_EQ(view.badNotices, 0);
}

// The list shown the first time: the view makes every row anew (untimed),
// slice after slice, until the page is whole; false if a slice never came.
bool showMadeAnew(HistoryRowsModel &model, const QList<HistoryListRow> &rows)
{
    model.reset(rows);
    while (model.growing()) {
        const int had = model.rowCount();
        for (int row = 0; row < had; ++row)
            model.rowMade(row);
        QCoreApplication::processEvents();
        if (model.rowCount() <= had)
            return false;
    }
    return true;
}

// Runs the event loop until the page being handed over is whole (the
// wait for unmade rows included); false when it never is.
bool growUntilWhole(HistoryRowsModel &model)
{
    QDeadlineTimer deadline(5000);
    while (model.growing() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !model.growing();
}

// A list replaced whole is handed over a slice at a time: the next slice
// once the view made the last row it has, one slice per turn of the event
// loop (so per frame), until the page is whole; then the pages follow as
// before and every row is reached.
TEST(HistoryRowsPaging, AListReplacedWholeComesASliceAtATime)
{
    struct Case
    {
        int slice;
        int page;
        int items;
    };
    const Case cases[] = {{4, 100, 60}, {4, 10, 30}, {3, 7, 7}, {1, 5, 12}, {4, 100, 2}, {4, 6, 0}, {5, 5, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "slice " << c.slice << ", page " << c.page << ", items " << c.items);
        HistoryRowsModel model;
        stepSlices(model, c.page, c.slice);
        View view(model);
        const QList<HistoryListRow> list = listOf(items(c.items));
        const qsizetype page = std::min<qsizetype>(list.size(), c.page);
        model.reset(list);
        EXPECT_EQ(model.rowCount(), std::min<qsizetype>(page, c.slice));
        EXPECT_EQ(model.growing(), page > c.slice);
        if (model.growing()) {
            EXPECT_FALSE(model.canFetchMore({})) << "a view could ask for rows while the page is still coming";
        }
        int steps = 0;
        while (model.growing() && steps < 1000) {
            const int had = model.rowCount();
            view.makeRows(had);
            EXPECT_EQ(model.rowCount(), had) << "a slice came inside the view's own layout";
            QCoreApplication::processEvents();
            EXPECT_GT(model.rowCount(), had);
            EXPECT_LE(model.rowCount() - had, c.slice);
            EXPECT_EQ(view.rows, seenOf(list, model.rowCount()));
            ++steps;
        }
        EXPECT_EQ(model.rowCount(), page);
        EXPECT_FALSE(model.growing());
        EXPECT_LE(view.largestInsert, c.slice);
        EXPECT_EQ(model.canFetchMore({}), list.size() > page);
        ASSERT_TRUE(view.scrollToTheEnd(c.page));
        EXPECT_EQ(view.rows, seenOf(list, list.size()));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// The rows a view leaves unmade (they lie below what it shows) do not hold
// the page back: after a short wait the rest of it comes at once. A view
// that makes no row at all (none shown) gets the page the same way.
TEST(HistoryRowsPaging, RowsLeftUnmadeGetTheRestOfThePageAtOnce)
{
    for (const int inView : {0, 3, 9}) {
        SCOPED_TRACE(testing::Message() << inView << " rows in view");
        HistoryRowsModel model;
        // Long enough that the slices of made rows are stepped first.
        stepSlices(model, 40, 4);
        View view(model);
        const QList<HistoryListRow> list = listOf(items(60));
        model.reset(list);
        // The view makes what it shows, slice after slice, until the last
        // row it has lies out of view.
        while (model.rowCount() <= inView) {
            const int had = model.rowCount();
            view.makeRows(inView);
            QCoreApplication::processEvents();
            ASSERT_GT(model.rowCount(), had);
        }
        const int made = model.rowCount();
        view.makeRows(inView);
        QCoreApplication::processEvents();
        EXPECT_EQ(model.rowCount(), made) << "a slice came for rows the view did not make";
        // The wait running now ends soon.
        model.setSliceWaitMs(HistoryRowsModel::kSliceWaitMs);
        view.makeRows(inView);
        ASSERT_TRUE(growUntilWhole(model));
        EXPECT_EQ(model.rowCount(), 40);
        EXPECT_EQ(view.lastInsert, 40 - made);
        EXPECT_EQ(view.rows, seenOf(list, 40));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// With slices on, a change of a few rows stays row by row (the view keeps
// its rows and place), and a change moving many rows at once (rows that
// would all come into view in one frame) replaces the list in slices.
TEST(HistoryRowsPaging, ManyRowsMovedComeInSlices)
{
    struct Case
    {
        const char *what;
        std::function<void(QList<Item> &)> change;
        bool inSlices;
    };
    const Case cases[] = {
        {"one row renamed", [](QList<Item> &list) { list[3].title = QStringLiteral("Renamed"); }, false},
        {"one row brought to the top",
         [](QList<Item> &list) {
             Item moved = list.takeAt(12);
             moved.section = ListSection::pinned;
             list.prepend(moved);
         },
         false},
        {"half the rows dropped (a narrower search)",
         [](QList<Item> &list) {
             for (int i = int(list.size()) - 1; i >= 0; i -= 2)
                 list.remove(i);
         },
         true},
        {"twelve rows added at the top", [](QList<Item> &list) { list = items(12, 500) + list; }, true},
        // The rows arriving and leaving the page (those pushed past its end
        // included) up to a slice's worth stay row by row; more would have
        // the view make more than a slice of rows in one frame.
        {"one row added at the top", [](QList<Item> &list) { list = items(1, 500) + list; }, false},
        {"two rows added at the top", [](QList<Item> &list) { list = items(2, 500) + list; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistoryRowsModel model;
        model.setPageRows(20);
        model.setSliceRows(3);
        View view(model);
        QList<Item> list = items(30);
        model.reset(listOf(list));
        ASSERT_TRUE(growUntilWhole(model));
        ASSERT_EQ(model.rowCount(), 20);
        const int resetsBefore = view.resets;
        const int replacedBefore = view.replacedWhole;
        view.largestInsert = 0;
        c.change(list);
        const QList<HistoryListRow> next = listOf(list);
        model.reset(next);
        EXPECT_EQ(view.replacedWhole > replacedBefore, c.inSlices);
        // A reset has a list view destroy every row item it made; rows
        // removed go to its pool and are rebound for the slices that follow.
        EXPECT_EQ(view.resets, resetsBefore) << "a view taking slices was reset";
        EXPECT_EQ(model.growing(), c.inSlices);
        EXPECT_LE(view.largestInsert, 3);
        EXPECT_EQ(view.rows, seenOf(next, model.rowCount()));
        ASSERT_TRUE(growUntilWhole(model));
        EXPECT_EQ(model.rowCount(), std::min<qsizetype>(next.size(), 20));
        EXPECT_EQ(view.rows, seenOf(next, model.rowCount()));
        EXPECT_TRUE(view.scrollToTheEnd(20));
        EXPECT_EQ(view.rows, seenOf(next, next.size()));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// A list changed through and through, shown from its top: the rows on
// screen that lead the new list, in its order, stay (never taken away, so
// the view keeps their items and what they drew); every other row goes and
// the rest of the new list comes in slices below them. With nothing of the
// screen leading the new list, or the list scrolled, it is replaced whole.
TEST(HistoryRowsPaging, ARowOnScreenThatStaysIsKeptWhileTheRestComesInSlices)
{
    struct Case
    {
        const char *what;
        std::function<void(QList<Item> &)> change;
        int lastOnScreen;
        // The rows of the new list that stay, from its first.
        int kept;
    };
    const auto dropOdd = [](QList<Item> &list) {
        for (int i = int(list.size()) - 1; i >= 0; i -= 2)
            list.remove(i);
    };
    const auto keepEveryThird = [](QList<Item> &list) {
        for (int i = int(list.size()) - 1; i >= 0; --i)
            if (list[i].n % 3 != 0)
                list.remove(i);
    };
    // items(30) rows: # pinned, 0, # today, 1, 2, # yesterday, 3, 4, 5, # week, 6..9, # earlier, 10...
    const Case cases[] = {
        // The odd items go: 0, 2, 4 and 6 stay with their headings; 8 was below the screen.
        {"half the rows dropped, eleven on screen", dropOdd, 10, 8},
        // 0, 3 and 6 stay with their headings (9 was below the screen); the
        // today heading leaves with its items.
        {"two rows of three dropped", keepEveryThird, 10, 6},
        // The screen ends at item 2: the rows after it come in slices.
        {"half the rows dropped, five on screen", dropOdd, 4, 4},
        {"rows added at the top after the first heading",
         [](QList<Item> &list) {
             QList<Item> added = items(4, 500);
             for (Item &item : added)
                 item.section = ListSection::pinned;
             list = added + list;
         },
         10, 1},
        {"the list scrolled", dropOdd, -1, 0},
        {"nothing on screen stays",
         [](QList<Item> &list) {
             list = items(40, 900);
             for (Item &item : list)
                 item.section = ListSection::earlier;
         },
         10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistoryRowsModel model;
        model.setPageRows(20);
        model.setSliceRows(3);
        View view(model);
        QList<Item> list = items(30);
        model.reset(listOf(list));
        ASSERT_TRUE(growUntilWhole(model));
        ASSERT_EQ(model.rowCount(), 20);
        model.setShownFromTop([&c] { return c.lastOnScreen; });
        const QList<Seen> screen = view.rows.mid(0, c.lastOnScreen + 1);
        const int resetsBefore = view.resets;
        const int replacedBefore = view.replacedWhole;
        view.removedRows.clear();
        view.largestInsert = 0;
        c.change(list);
        const QList<HistoryListRow> next = listOf(list);
        model.reset(next);
        EXPECT_EQ(view.resets, resetsBefore) << "a view taking slices was reset";
        EXPECT_EQ(view.replacedWhole > replacedBefore, c.kept == 0);
        const int shownNow = c.kept > 0 ? c.kept : 0;
        EXPECT_EQ(model.rowCount(), shownNow);
        EXPECT_EQ(view.rows, seenOf(next, model.rowCount()));
        for (const Seen &row : view.rows) {
            EXPECT_TRUE(screen.contains(row)) << "a row kept was not on screen: " << testing::PrintToString(row);
            EXPECT_FALSE(view.removedRows.contains(row)) << "a row kept was taken away: " << testing::PrintToString(row);
        }
        EXPECT_EQ(view.largestInsert, 0) << "rows came with the rows that left, not a frame later";
        EXPECT_TRUE(model.growing());
        ASSERT_TRUE(growUntilWhole(model));
        EXPECT_EQ(model.rowCount(), std::min<qsizetype>(next.size(), 20));
        EXPECT_EQ(view.rows, seenOf(next, model.rowCount()));
        EXPECT_TRUE(view.scrollToTheEnd(20));
        EXPECT_EQ(view.rows, seenOf(next, next.size()));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// A row made soon after a slice (between frames, incubated ahead of the
// view) does not bring the next slice before the gap of about a frame.
TEST(HistoryRowsPaging, OneSliceAFrame)
{
    constexpr int kGapMs = 100;
    HistoryRowsModel model;
    stepSlices(model, 20, 4, kGapMs);
    View view(model);
    const QList<HistoryListRow> list = listOf(items(30));
    QElapsedTimer clock;
    clock.start();
    model.reset(list);
    ASSERT_EQ(model.rowCount(), 4);
    view.makeRows(4);
    view.makeRows(4);
    QDeadlineTimer deadline(10000);
    while (model.rowCount() == 4 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(clock.elapsed(), kGapMs) << "the next slice came within the gap";
    EXPECT_EQ(model.rowCount(), 8) << "asking twice brought two slices";
    EXPECT_EQ(view.rows, seenOf(list, 8));
}

// A list replaced whole takes the old rows away first and hands over its
// first slice a frame later, once the view has pooled the rows that left
// (so the slice rebinds them); a list landing in between takes the waiting
// list's place without a reset (which has a view throw its pooled rows
// away) and without the wait starting again.
TEST(HistoryRowsPaging, TheFirstSliceComesAFrameAfterTheOldRowsLeft)
{
    struct Case
    {
        const char *what;
        int between; // items of a list landing before the first slice; -1: none
    };
    const Case cases[] = {{"no list in between", -1}, {"a longer list in between", 40}, {"a shorter one", 2},
                          {"an empty one", 0}};
    constexpr int kGapMs = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistoryRowsModel model;
        stepSlices(model, 20, 3);
        View view(model);
        model.reset(listOf(items(30)));
        model.setSliceWaitMs(0);
        ASSERT_TRUE(growUntilWhole(model));
        ASSERT_EQ(model.rowCount(), 20);
        // The test steps the slices: the wait for unmade rows never ends.
        model.setSliceWaitMs(600000);
        model.setSliceGapMs(kGapMs);
        const int resets = view.resets;
        view.inserts = 0;

        QElapsedTimer clock;
        clock.start();
        QList<HistoryListRow> shown = listOf(items(25, 500));
        model.reset(shown);
        EXPECT_EQ(model.rowCount(), 0) << "the first slice came with the rows that left";
        EXPECT_EQ(view.inserts, 0);
        EXPECT_TRUE(model.growing());
        if (c.between >= 0) {
            shown = listOf(items(c.between, 900));
            model.reset(shown);
            EXPECT_EQ(model.rowCount(), 0);
            EXPECT_EQ(model.listRows().size(), shown.size());
        }
        QDeadlineTimer deadline(10000);
        while (model.rowCount() == 0 && !shown.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (shown.isEmpty()) {
            while (clock.elapsed() < 2 * kGapMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_EQ(model.rowCount(), 0);
            EXPECT_FALSE(model.growing());
        } else {
            EXPECT_GE(clock.elapsed(), kGapMs) << "the first slice came within the gap";
            EXPECT_EQ(view.lastInsert, 1) << "an untimed view's first slice was more than a row";
        }
        EXPECT_EQ(view.resets, resets) << "the view was reset";
        EXPECT_EQ(view.rows, seenOf(shown, model.rowCount()));
        // The rest of the page at once.
        model.setSliceWaitMs(0);
        ASSERT_TRUE(growUntilWhole(model));
        EXPECT_EQ(model.rowCount(), std::min<qsizetype>(shown.size(), 20));
        EXPECT_EQ(view.rows, seenOf(shown, model.rowCount()));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// Random new lists landing while a page is still coming in slices, with
// the view making a random number of rows and the event loop turning at
// random: the view's copy always equals the rows, no slice is larger than
// a slice, and once whole the page is as long as a page can be.
TEST(HistoryRowsPaging, RandomChangesWhileSlicesCome)
{
    QRandomGenerator random(4950);
    constexpr int kPage = 12;
    constexpr int kSlice = 3;
    HistoryRowsModel model;
    model.setPageRows(kPage);
    model.setSliceRows(kSlice);
    model.setSliceGapMs(0);
    View view(model);
    QList<Item> list = items(30);
    model.reset(listOf(list));
    int next = 2000;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        view.makeRows(int(random.bounded(kPage + 1)));
        if (random.bounded(2) == 0)
            QCoreApplication::processEvents();
        const int changes = int(random.bounded(12));
        for (int k = 0; k < changes; ++k) {
            switch (random.bounded(3)) {
            case 0:
                if (!list.isEmpty())
                    list.remove(random.bounded(int(list.size())));
                break;
            case 1: list.insert(random.bounded(int(list.size()) + 1), items(1, next++).first()); break;
            default:
                if (list.size() > 1)
                    list.move(random.bounded(int(list.size())), random.bounded(int(list.size())));
            }
        }
        const QList<HistoryListRow> rows = listOf(list);
        view.largestInsert = 0;
        model.reset(rows);
        ASSERT_EQ(view.rows, seenOf(rows, model.rowCount()));
        EXPECT_LE(view.largestInsert, 2 * kSlice);
        if (round % 30 == 0) {
            ASSERT_TRUE(growUntilWhole(model));
            EXPECT_GE(model.rowCount(), std::min<qsizetype>(rows.size(), kPage));
            ASSERT_EQ(view.rows, seenOf(rows, model.rowCount()));
        }
    }
    EXPECT_EQ(view.badNotices, 0);
}

// A view timed as it rebinds each slice's rows (its clock stepped by the
// test): the sizes of the slices handed over, the first included, until the
// page is whole. A framed view makes each slice in one frame of its window:
// the frame starts, its layout spends `extraNs` before the first row (the
// view's own layout, the first row's cold start), rebinds the rows one
// after the other, and is done; with `drawRowNs` set, the frame is then
// drawn, that long for each of its rows.
struct TimedView
{
    HistoryRowsModel &model;
    qint64 &now;
    bool framed = false;
    qint64 extraNs = 0;
    qint64 drawRowNs = 0;

    // The view rebinds the last `rows` rows it was handed, `rowNs` each.
    void makeRows(qint64 rowNs, int rows)
    {
        if (framed) {
            model.frameStarted();
            now += extraNs;
        }
        const int had = model.rowCount();
        for (int row = had - rows; row < had; ++row) {
            now += rowNs;
            model.rowMade(row, true);
        }
        if (framed)
            model.frameLaidOut();
        if (framed && drawRowNs > 0) {
            now += drawRowNs * rows;
            model.frameDrawn();
        }
    }

    // `slice`: the rows of the slice handed over last, which the view makes first.
    QList<int> growWhole(qint64 rowNs, int slice)
    {
        QList<int> slices{slice};
        while (model.growing() && slices.size() < 200) {
            const int had = model.rowCount();
            makeRows(rowNs, slices.last());
            QCoreApplication::processEvents();
            if (model.rowCount() == had)
                break;
            slices.append(model.rowCount() - had);
        }
        return slices;
    }
};

// Slices hold as many rows as the view rebinds in the slice's time, at
// the pace it rebound the rows before: whole slices while that is quick,
// none empty however slow, the first slice of the next list included.
// Where the view's frames are timed, a frame's layout takes longer than its
// rows one after the other (the first row of a frame comes to a cold
// interface thread, and the view lays itself out around the rows): what the
// frame took beside its rows is left out of the slice's time, so a slice
// holds the rows that fit in what is left, a row at least.
TEST(HistoryRowsPaging, SlicesHoldTheRowsTheViewMakesInTheirTime)
{
    struct Case
    {
        double rowMs;
        double budgetMs;
        // What each frame's layout takes beside its rows; below 0, the
        // view's frames are not timed.
        double extraMs;
        int expected;
    };
    const Case cases[] = {{0.2, 1.4, -1, 3},  {0.45, 1.4, -1, 3}, {0.6, 1.4, -1, 2}, {0.69, 1.4, -1, 2},
                          {0.8, 1.4, -1, 1},  {6.0, 1.4, -1, 1},  {0.6, 2.0, -1, 3}, {6.0, 0.0, -1, 3},
                          {0.2, 1.4, 0, 3},   {0.45, 1.4, 0, 3},  {0.2, 1.4, 0.6, 3}, {0.3, 1.4, 0.6, 2},
                          {0.25, 1.4, 0.8, 2}, {0.3, 1.4, 1.0, 1}, {0.2, 1.4, 1.3, 1}, {0.2, 1.4, 3.0, 1},
                          {0.6, 2.0, 0.9, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rowMs << " ms a row, " << c.budgetMs << " ms a slice, " << c.extraMs
                                        << " ms a frame beside");
        HistoryRowsModel model;
        qint64 now = 0;
        stepTimedSlices(model, now, 40, c.budgetMs);
        View view(model);
        TimedView timed{model, now, c.extraMs >= 0, qint64(std::max(0.0, c.extraMs) * 1e6)};
        const auto rowNs = qint64(c.rowMs * 1e6);
        const QList<HistoryListRow> first = listOf(items(60));
        model.reset(first);
        QList<int> slices = timed.growWhole(rowNs, model.rowCount());
        ASSERT_FALSE(model.growing());
        EXPECT_EQ(view.rows, seenOf(first, 40));
        // Nothing was timed before the first slice: it is whole.
        ASSERT_GE(slices.size(), 3);
        EXPECT_EQ(slices.first(), 3);
        // Slices too small to time let the times kept shrink, so a slow
        // view is tried with a larger slice now and then: only the two
        // slices right after the first are held to the pace.
        for (qsizetype i = 1; i < 3; ++i)
            EXPECT_EQ(slices.at(i), c.expected) << "slice " << i;
        for (const int slice : slices) {
            EXPECT_GE(slice, 1);
            EXPECT_LE(slice, 3);
        }
        // A new list replacing the whole page: its first slice comes a
        // turn after the old rows left, as large as the next slice would
        // have been (for a view that kept its pace all along: as many rows
        // as fit).
        const qsizetype next = model.nextSliceRows();
        if (c.expected > 1) {
            EXPECT_EQ(next, c.expected);
        }
        const QList<HistoryListRow> second = listOf(items(50, 500));
        model.reset(second);
        ASSERT_TRUE(model.growing());
        EXPECT_EQ(model.rowCount(), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(model.rowCount(), next);
        slices = timed.growWhole(rowNs, model.rowCount());
        ASSERT_FALSE(model.growing());
        EXPECT_EQ(view.rows, seenOf(second, 40));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// A frame draws each row it laid out (its texts and pictures are new
// wherever it was rebound), so a slice's rows fit in its time with their
// drawing; the first rows after the old ones all left are drawn about twice
// as long, and that first slice is sized so. A frame not drawn here (drawn
// on another thread) counts only its layout, as before.
TEST(HistoryRowsPaging, SlicesHoldTheRowsTheViewLaysOutAndDrawsInTheirTime)
{
    struct Case
    {
        double rowMs;
        double extraMs;
        // Each row's drawing; 0: the frames are not drawn here.
        double drawMs;
        int expected;
        int firstAfterEmptied;
    };
    const Case cases[] = {
        {0.2, 0.2, 0.0, 3, 3},  {0.2, 0.2, 0.18, 3, 2}, {0.2, 0.2, 0.35, 2, 1},
        {0.1, 0.2, 0.22, 3, 2}, {0.2, 0.4, 1.0, 1, 1},  {0.3, 0.2, 0.12, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rowMs << " ms a row, " << c.extraMs << " ms a frame beside, "
                                        << c.drawMs << " ms a row's drawing");
        HistoryRowsModel model;
        qint64 now = 0;
        stepTimedSlices(model, now, 40, 1.4);
        View view(model);
        const auto rowNs = qint64(c.rowMs * 1e6);
        const auto drawNs = qint64(c.drawMs * 1e6);
        TimedView timed{model, now, true, qint64(c.extraMs * 1e6), drawNs};
        const QList<HistoryListRow> first = listOf(items(60));
        model.reset(first);
        QList<int> slices = timed.growWhole(rowNs, model.rowCount());
        ASSERT_FALSE(model.growing());
        EXPECT_EQ(view.rows, seenOf(first, 40));
        EXPECT_EQ(model.drawNanoseconds(), drawNs);
        ASSERT_GE(slices.size(), 3);
        EXPECT_EQ(slices.at(1), c.expected) << "the slice after the first";
        EXPECT_EQ(model.nextSliceRows(), c.expected);
        EXPECT_EQ(model.nextSliceRows(true), c.firstAfterEmptied);
        // A list replacing the whole page: its first slice, a turn after the
        // old rows left, holds the rows drawn twice as long that fit.
        const QList<HistoryListRow> second = listOf(items(50, 500));
        model.reset(second);
        ASSERT_TRUE(model.growing());
        EXPECT_EQ(model.rowCount(), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(model.rowCount(), c.firstAfterEmptied) << "the first slice after the old rows left";
        slices = timed.growWhole(rowNs, model.rowCount());
        ASSERT_FALSE(model.growing());
        EXPECT_EQ(view.rows, seenOf(second, 40));
        for (const int slice : slices)
            EXPECT_LE(slice, std::max(c.expected, c.firstAfterEmptied)) << "a slice came larger than its rows fit";
        EXPECT_EQ(view.badNotices, 0);
    }
}

// Rows the view made anew (not rebound from its pool: the list shown the
// first time) are not timed, and a view that was slow for a while gets
// whole slices again once it is quick.
TEST(HistoryRowsPaging, SlicesGrowBackOnceTheRowsAreQuickAgain)
{
    HistoryRowsModel model;
    stepSlices(model, 100, 3);
    qint64 now = 1;
    model.setClock([&] { return now; });
    View view(model);
    TimedView timed{model, now};

    // Made anew, slowly: not timed, every slice whole.
    model.reset(listOf(items(120)));
    int last = model.rowCount();
    while (model.growing()) {
        const int had = model.rowCount();
        for (int row = had - last; row < had; ++row) {
            now += 20'000'000;
            model.rowMade(row);
        }
        QCoreApplication::processEvents();
        last = model.rowCount() - had;
        ASSERT_EQ(last, std::min(3, 100 - had));
    }
    EXPECT_EQ(model.rowNanoseconds(), 0);

    // Rebound slowly, then quickly. No row was rebound yet, so the view's
    // pace is unknown: the first slice is a single row.
    model.reset(listOf(items(120, 1000)));
    QCoreApplication::processEvents();
    QList<int> slices{model.rowCount()};
    EXPECT_EQ(slices.first(), 1);
    for (int round = 0; round < 4; ++round) {
        const int had = model.rowCount();
        for (int row = had - slices.last(); row < had; ++row) {
            now += 5'000'000;
            model.rowMade(row, true);
        }
        QCoreApplication::processEvents();
        slices.append(model.rowCount() - had);
    }
    // The single row is not timed: two rows follow, the fewest that can be
    // timed, then the pace of their rows.
    EXPECT_EQ(slices.mid(1), QList<int>({2, 1, 1, 1})) << "slow rows still came in larger slices";
    EXPECT_EQ(model.rowNanoseconds(), 5'000'000 / 2) << "two untimed slices did not halve the time";
    slices = timed.growWhole(200'000, slices.last());
    ASSERT_FALSE(model.growing());
    ASSERT_GE(slices.size(), 4);
    EXPECT_EQ(slices.at(slices.size() - 2), 3) << "quick rows stayed in small slices";
    EXPECT_EQ(view.rows, seenOf(listOf(items(120, 1000)), 100));

    // The view goes and another comes: its pool is empty again, and the
    // times were the old view's.
    ASSERT_GT(model.rowNanoseconds(), 0);
    model.setSliceRows(0);
    model.setSliceRows(3);
    EXPECT_EQ(model.rowNanoseconds(), 0);
    model.reset(listOf(items(120, 2000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 1) << "a new view's first list replaced came in a whole slice";
}

// A view that rebinds rows from its pool at a pace not known yet (its first
// slice was a single row, which cannot be timed) is handed two rows next,
// not a whole slice: a whole slice of rows rebound at an unknown pace was a
// typed letter's longest frame. The slice after those two follows their pace.
TEST(HistoryRowsPaging, RowsReboundAtAnUnknownPaceComeTwoAtATime)
{
    struct Case
    {
        qint64 rowNs;
        QList<int> expected;
    };
    const Case cases[] = {{200'000, {1, 2, 3, 3}}, {5'000'000, {1, 2, 1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rowNs << " ns a row");
        HistoryRowsModel model;
        stepSlices(model, 100, 3);
        qint64 now = 1;
        model.setClock([&] { return now; });
        View view(model);
        // The list first shown: its rows made anew, untimed.
        ASSERT_TRUE(showMadeAnew(model, listOf(items(120))));
        ASSERT_EQ(model.rowNanoseconds(), 0);
        // A list replacing it, rebound from the pool.
        const QList<HistoryListRow> next = listOf(items(120, 1000));
        model.reset(next);
        QCoreApplication::processEvents();
        QList<int> slices{model.rowCount()};
        while (slices.size() < c.expected.size()) {
            const int had = model.rowCount();
            for (int row = had - slices.last(); row < had; ++row) {
                now += c.rowNs;
                model.rowMade(row, true);
            }
            QCoreApplication::processEvents();
            slices.append(model.rowCount() - had);
        }
        EXPECT_EQ(slices, c.expected);
        EXPECT_EQ(view.rows, seenOf(next, model.rowCount()));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// A view whose frames are timed, rebinding rows at a pace not known yet: the
// frame of its first single rebound row (the first slice of a new list)
// counts whole as that row's time, layout beside the row and all, so the
// next slice holds the rows that fit at that pace, a single one for a slow
// view rather than the two rows that took a search's first letter past its
// frame's time, and more for a quick one.
TEST(HistoryRowsPaging, AFirstReboundRowsFrameSizesTheNextSlice)
{
    struct Case
    {
        double extraMs;
        double rowMs;
        double drawMs;
        int expected;
    };
    // At 1.4 ms a slice: the frame's whole layout and its drawing per row.
    const Case cases[] = {{0.6, 0.4, 0.6, 1}, {0.2, 0.3, 0.2, 2}, {0.1, 0.2, 0.15, 3}, {1.5, 0.5, 0.0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.extraMs << " ms beside, " << c.rowMs << " ms a row, " << c.drawMs
                                        << " ms drawn");
        HistoryRowsModel model;
        qint64 now = 0;
        stepTimedSlices(model, now, 40);
        model.setSliceGapMs(0);
        View view(model);
        // The list first shown: its rows made anew, untimed.
        ASSERT_TRUE(showMadeAnew(model, listOf(items(60))));
        ASSERT_EQ(model.rowNanoseconds(), 0);
        // A list replacing it: its first slice is a single row, rebound.
        const QList<HistoryListRow> next = listOf(items(60, 1000));
        model.reset(next);
        QCoreApplication::processEvents();
        ASSERT_EQ(model.rowCount(), 1);
        TimedView timed{model, now, true, qint64(c.extraMs * 1e6), qint64(c.drawMs * 1e6)};
        timed.makeRows(qint64(c.rowMs * 1e6), 1);
        EXPECT_EQ(model.rowNanoseconds(), qint64((c.extraMs + c.rowMs) * 1e6));
        QCoreApplication::processEvents();
        EXPECT_EQ(model.rowCount() - 1, c.expected) << "the slice after the first single row";
        // The rest comes as before, and the list ends whole.
        const QList<int> slices = timed.growWhole(qint64(c.rowMs * 1e6), model.rowCount() - 1);
        ASSERT_FALSE(model.growing());
        for (const int slice : slices) {
            EXPECT_GE(slice, 1);
            EXPECT_LE(slice, 3);
        }
        EXPECT_EQ(view.rows, seenOf(next, 40));
        EXPECT_EQ(view.badNotices, 0);
    }
}

// Slices the view left unmade (their rows below the end of the screen, and
// the rest of the page handed over at once) say nothing of its pace: only
// single rows it made halve the times kept, so the next list's first slice
// is as large as the pace allows, framed or not.
TEST(HistoryRowsPaging, SlicesLeftUnmadeKeepTheTimesKept)
{
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "frames timed" : "frames not timed");
        HistoryRowsModel model;
        qint64 now = 0;
        stepTimedSlices(model, now, 40);
        View view(model);
        TimedView timed{model, now, framed, 200'000};
        constexpr qint64 kRowNs = 500'000;
        constexpr int kInView = 9;
        model.reset(listOf(items(60)));
        // The view makes the rows on screen, slice after slice.
        int slice = model.rowCount();
        while (model.rowCount() < kInView) {
            const int had = model.rowCount();
            timed.makeRows(kRowNs, slice);
            QCoreApplication::processEvents();
            slice = model.rowCount() - had;
            ASSERT_GT(slice, 0);
        }
        const qint64 rowNs = model.rowNanoseconds();
        const qsizetype next = model.nextSliceRows();
        ASSERT_EQ(rowNs, kRowNs);
        ASSERT_EQ(next, 2);
        // The last slice lies below the screen, unmade; the rest of the page follows at once.
        model.setSliceWaitMs(0);
        ASSERT_TRUE(growUntilWhole(model));
        ASSERT_EQ(model.rowCount(), 40);
        EXPECT_EQ(model.rowNanoseconds(), rowNs) << "slices left unmade halved the row's time";
        model.setSliceWaitMs(600000);
        // The next list's slices follow the pace the view kept.
        model.reset(listOf(items(60, 500)));
        QCoreApplication::processEvents();
        EXPECT_EQ(model.rowCount(), next);
        EXPECT_EQ(model.rowNanoseconds(), rowNs) << "the next list's first slice halved the row's time";
        const int had = model.rowCount();
        timed.makeRows(kRowNs, had);
        QCoreApplication::processEvents();
        EXPECT_EQ(model.rowCount() - had, next) << "the next list's second slice came at another pace";
        EXPECT_EQ(view.badNotices, 0);
    }
}

// Only a frame the window started and laid out, in which the view rebound
// rows (none made anew) once their own pace is known, times what a frame
// takes beside its rows; a frame longer than a frame's gap was the
// machine's pause.
TEST(HistoryRowsPaging, OnlyLaidOutFramesOfReboundRowsAreTimed)
{
    struct Case
    {
        const char *what;
        bool started;
        bool firstMadeAnew;
        int rows;
        double extraMs;
        bool timed;
    };
    const Case cases[] = {
        {"a frame of two rebound rows", true, false, 2, 0.9, true},
        {"a frame drawn without the window's update request", false, false, 2, 0.9, false},
        {"a frame with a row made anew", true, true, 2, 0.9, false},
        {"a frame of a single row", true, false, 1, 0.9, true},
        {"a frame longer than a frame's gap", true, false, 2, 20.0, false},
    };
    constexpr qint64 kRowNs = 200'000;
    constexpr qint64 kExtraNs = 300'000;
    constexpr qint64 kDrawNs = 100'000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistoryRowsModel model;
        qint64 now = 0;
        stepTimedSlices(model, now, 40);
        View view(model);
        TimedView framed{model, now, true, kExtraNs, kDrawNs};
        model.reset(listOf(items(60)));
        framed.makeRows(kRowNs, model.rowCount());
        ASSERT_EQ(model.frameNanoseconds(), kExtraNs);
        ASSERT_EQ(model.drawNanoseconds(), kDrawNs);
        QCoreApplication::processEvents();
        ASSERT_EQ(model.rowCount(), 6) << "the next slice is not whole";
        if (c.started)
            model.frameStarted();
        now += qint64(c.extraMs * 1e6);
        for (int row = 3; row < 3 + c.rows; ++row) {
            now += kRowNs;
            model.rowMade(row, !(c.firstMadeAnew && row == 3));
        }
        model.frameLaidOut();
        EXPECT_EQ(model.frameNanoseconds(), c.timed ? qint64(c.extraMs * 1e6) : kExtraNs);
        // Its drawing, shared among its rows, is timed with it.
        now += qint64(c.rows) * 400'000;
        model.frameDrawn();
        EXPECT_EQ(model.drawNanoseconds(), c.timed ? 400'000 : kDrawNs);
        // A layout or a drawing done twice without a new frame is not timed again.
        now += 5'000'000;
        model.frameLaidOut();
        model.frameDrawn();
        EXPECT_EQ(model.frameNanoseconds(), c.timed ? qint64(c.extraMs * 1e6) : kExtraNs);
        EXPECT_EQ(model.drawNanoseconds(), c.timed ? 400'000 : kDrawNs);
    }
}

// A frame laid out but never drawn leaves nothing to time: the drawing of
// the next frame, which laid out no rows, is not put to the rows before.
TEST(HistoryRowsPaging, AFrameLaidOutButNotDrawnLeavesTheDrawingUntimed)
{
    HistoryRowsModel model;
    qint64 now = 0;
    stepTimedSlices(model, now, 40);
    View view(model);
    TimedView framed{model, now, true, 300'000};
    model.reset(listOf(items(60)));
    framed.makeRows(200'000, model.rowCount());
    QCoreApplication::processEvents();
    ASSERT_TRUE(model.growing());
    model.frameStarted();
    model.frameLaidOut();
    now += 2'000'000;
    model.frameDrawn();
    EXPECT_EQ(model.drawNanoseconds(), 0) << "a frame's drawing was put to the rows of a frame never drawn";
    // A frame of rows, drawn, is timed.
    framed.drawRowNs = 100'000;
    framed.makeRows(200'000, model.rowCount() - 3);
    EXPECT_EQ(model.drawNanoseconds(), 100'000);
    EXPECT_EQ(view.badNotices, 0);
}

// The frames timed are those of the window the view is shown in: the window
// it moves to from then on, none once the view is gone, and a new view
// starts untimed.
TEST(HistoryRowsPaging, TheViewsWindowTimesItsFrames)
{
    HistoryRowsModel model;
    qint64 now = 0;
    stepTimedSlices(model, now, 100);
    View stand(model);
    QQuickWindow first;
    QQuickWindow second;
    auto view = std::make_unique<QQuickItem>();
    view->setParentItem(first.contentItem());
    model.timeFramesOf(view.get());
    model.reset(listOf(items(90)));
    // One frame of `window`: its update request, `extraMs` of layout, then
    // the rows of the slice handed over last rebound at 0.2 ms each; its
    // layout is done as the window says its animations have advanced, and
    // it is drawn, `drawMs` a row, as the window says it has rendered.
    int slice = model.rowCount();
    const auto frame = [&](QQuickWindow &window, double extraMs, double drawMs = 0.02) {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
        now += qint64(extraMs * 1e6);
        const int had = model.rowCount();
        for (int row = had - slice; row < had; ++row) {
            now += 200'000;
            model.rowMade(row, true);
        }
        emit window.afterAnimating();
        now += qint64(drawMs * 1e6) * slice;
        emit window.afterRendering();
        QCoreApplication::processEvents();
        slice = model.rowCount() - had;
        ASSERT_GE(slice, 2);
    };
    frame(first, 0.5);
    EXPECT_EQ(model.frameNanoseconds(), 500'000);
    EXPECT_EQ(model.drawNanoseconds(), 20'000);
    view->setParentItem(second.contentItem());
    frame(first, 0.7, 0.04);
    EXPECT_EQ(model.frameNanoseconds(), 500'000) << "the window the view left was still timed";
    EXPECT_EQ(model.drawNanoseconds(), 20'000) << "the window the view left was still timed drawing";
    frame(second, 0.9, 0.04);
    EXPECT_EQ(model.frameNanoseconds(), 900'000) << "the window the view moved to was not timed";
    EXPECT_EQ(model.drawNanoseconds(), 40'000) << "the window the view moved to was not timed drawing";
    view.reset();
    frame(second, 0.2, 0.01);
    EXPECT_EQ(model.frameNanoseconds(), 900'000) << "a window was still timed after its view went";
    EXPECT_EQ(model.drawNanoseconds(), 40'000) << "a window was still timed drawing after its view went";
    // The view goes and another comes: the times were the old view's.
    model.setSliceRows(0);
    model.setSliceRows(3);
    EXPECT_EQ(model.frameNanoseconds(), 0);
    EXPECT_EQ(model.drawNanoseconds(), 0);
}

} // namespace HistoryRowsPagingTests
