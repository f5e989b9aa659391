// The notes list changes row by row: every new reading or search is applied
// as removals, moves, insertions and changes, checked by Qt's model checker,
// and never as a reset of the whole list.
#include "oru/Interface/Memory/Notes/MemoryNoteListModel.h"
#include "support/ModelTester.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace MemoryNoteListModelTests {

namespace {

MemoryNote listedNote(const QString &title, const QString &text = QStringLiteral("text"))
{
    return MemoryNote{title, text, QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc()), false, std::nullopt};
}

QList<MemoryNote> listedNotes(const QStringList &titles)
{
    QList<MemoryNote> out;
    for (const QString &t : titles)
        out.append(listedNote(t));
    return out;
}

// "note 0", "note 1", ... `count` titles.
QStringList numberedTitles(int count)
{
    QStringList titles;
    for (int i = 0; i < count; ++i)
        titles.append(QStringLiteral("note %1").arg(i));
    return titles;
}

QStringList shownRows(const MemoryNoteListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), MemoryNoteListModel::TitleRole).toString());
    return out;
}

} // namespace

TEST(MemoryNoteListModel, EachChangeOfTheNotesIsAppliedRowByRowWithoutAReset)
{
    MemoryNoteListModel model;
    OruTest::ModelTester checked(&model);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    const QList<QStringList> steps{
        {"A", "B", "C", "D"},
        {"A", "C", "D"},           // one removed
        {"N", "A", "C", "D"},      // one new at the top (a note just written)
        {"C", "N", "A", "D"},      // an edited note rises to the top
        {},                        // everything deleted
        {"X", "Y"},
        {"Y", "X", "Z", "W"},
    };
    for (const QStringList &step : steps) {
        SCOPED_TRACE(step.join(QLatin1Char(',')).toStdString());
        model.show(listedNotes(step));
        EXPECT_EQ(shownRows(model), step);
        EXPECT_EQ(model.count(), step.size());
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(inserted.count(), 0);
    EXPECT_GT(removed.count(), 0);
    EXPECT_GT(moved.count(), 0);

    // A note whose text changed is the same row, changed in place.
    const int insertsBefore = int(inserted.count());
    const int removalsBefore = int(removed.count());
    changed.clear();
    QList<MemoryNote> edited = listedNotes({"Y", "X", "Z", "W"});
    edited[2].text = QStringLiteral("a new first line");
    model.show(edited);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 2);
    EXPECT_EQ(model.data(model.index(2), MemoryNoteListModel::PreviewRole).toString(), QStringLiteral("a new first line"));
    EXPECT_EQ(inserted.count(), insertsBefore);
    EXPECT_EQ(removed.count(), removalsBefore);
}

// Random lists, with the view asking for more rows now and then: the view
// always holds the first rows of the newest list, as many as it held before
// (at least a page), and the list's whole order is the one asked.
TEST(MemoryNoteListModel, AnyReorderingEndsInTheOrderAsked)
{
    for (const qsizetype page : {qsizetype(1), qsizetype(6), qsizetype(100)}) {
        SCOPED_TRACE(page);
        MemoryNoteListModel model;
        model.setPageRows(page);
        OruTest::ModelTester checked(&model);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QRandomGenerator random(20261216);
        QStringList pool;
        for (int i = 0; i < 40; ++i)
            pool.append(QStringLiteral("note %1").arg(i));
        for (int round = 0; round < 60; ++round) {
            QStringList pick;
            for (const QString &title : pool)
                if (random.bounded(3) != 0)
                    pick.append(title);
            for (qsizetype i = pick.size() - 1; i > 0; --i)
                pick.swapItemsAt(i, random.bounded(int(i + 1)));
            const qsizetype held = model.rowCount();
            model.show(listedNotes(pick));
            // The checker asks for more rows itself after each change.
            const qsizetype handed = model.rowCount();
            ASSERT_GE(handed, std::min(pick.size(), std::max(held, page))) << "round " << round;
            ASSERT_EQ(shownRows(model), pick.first(handed)) << "round " << round;
            QStringList whole;
            for (const MemoryNote &note : model.rows())
                whole.append(note.title);
            ASSERT_EQ(whole, pick) << "round " << round;
            ASSERT_EQ(model.count(), pick.size());
            ASSERT_EQ(model.partial(), handed < pick.size());
            for (int asks = random.bounded(3); asks > 0; --asks)
                model.fetchMore({});
        }
        EXPECT_EQ(resets.count(), 0);
    }
}

// The view is handed a page of rows, then a page more each time it asks,
// until it has every row; what speaks of the whole list (count, rows, the
// row of a title, the note of a row) counts the rows not handed yet.
// (Without Qt's model checker, which asks for more rows after every change.)
TEST(MemoryNoteListModel, TheViewIsHandedTheRowsAPageAtATime)
{
    for (const int notes : {0, 1, 5, 6, 7, 12, 13, 40}) {
        for (const qsizetype page : {qsizetype(1), qsizetype(6)}) {
            SCOPED_TRACE(std::to_string(notes) + " notes, pages of " + std::to_string(page));
            MemoryNoteListModel model;
            model.setPageRows(page);
            QStringList titles;
            for (int i = 0; i < notes; ++i)
                titles.append(QStringLiteral("note %1").arg(i));
            QSignalSpy partialChanges(&model, &MemoryNoteListModel::partialChanged);
            model.show(listedNotes(titles));
            EXPECT_EQ(model.count(), notes);
            qsizetype handed = std::min<qsizetype>(notes, page);
            EXPECT_EQ(shownRows(model), titles.first(handed));
            if (notes > 0) {
                EXPECT_EQ(model.rowOf(titles.last()), notes - 1);
                EXPECT_EQ(model.noteAt(notes - 1)->title, titles.last());
            }
            EXPECT_FALSE(model.noteAt(notes).has_value());
            while (model.canFetchMore({})) {
                EXPECT_TRUE(model.partial());
                model.fetchMore({});
                handed = std::min<qsizetype>(notes, handed + page);
                ASSERT_EQ(shownRows(model), titles.first(handed));
            }
            EXPECT_EQ(shownRows(model), titles);
            EXPECT_FALSE(model.partial());
            EXPECT_EQ(partialChanges.count(), notes > page ? 2 : 0);
            model.refreshDates(); // the checker looks at the rows it names
        }
    }
}

// A list view asks for more only when it makes a new item for the last
// row; one reusing a pooled item does not. The last row made asks through
// rowMade instead: once, for the next page, when the event loop runs.
// (Without Qt's model checker, which asks for more rows after every change.)
TEST(MemoryNoteListModel, TheLastRowMadeAsksForTheNextPageOnce)
{
    MemoryNoteListModel model;
    model.setPageRows(3);
    const QStringList titles = numberedTitles(8);
    model.show(listedNotes(titles));
    ASSERT_EQ(model.rowCount(), 3);

    model.rowMade(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 3) << "a row before the last asks for nothing";

    model.rowMade(2);
    model.rowMade(2);
    EXPECT_EQ(model.rowCount(), 3) << "the next page comes when the event loop runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 6) << "asked twice, handed one page";

    model.rowMade(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 8);
    model.rowMade(7);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 8) << "nothing left to hand";
    EXPECT_EQ(shownRows(model), titles);
}

// A list view that makes the last row asks for more by itself, and the row
// asks through rowMade as well: however those asks fall, the view is handed
// one page for each last row it makes, so no frame makes two pages of rows.
// A new list lets the view ask again, its last row made or not.
TEST(MemoryNoteListModel, AViewIsHandedOnePagePerLastRowMadeHoweverOftenItAsks)
{
    enum Ask { Itself, ThroughTheRow, EventLoop };
    struct Case
    {
        const char *name;
        QList<Ask> asks; // after the last row handed is made
    };
    const QList<Case> cases{{"itself, then the row's ask runs", {Itself, EventLoop}},
                            {"the row's ask runs, then itself", {EventLoop, Itself}},
                            {"itself twice", {Itself, Itself, EventLoop}},
                            {"the row made twice", {ThroughTheRow, EventLoop, ThroughTheRow, EventLoop}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryNoteListModel model;
        model.setPageRows(3);
        const QStringList titles = numberedTitles(10);
        model.show(listedNotes(titles));
        for (int handed = 3; handed < 10; handed = std::min(10, handed + 3)) {
            ASSERT_EQ(model.rowCount(), handed);
            model.rowMade(handed - 1);
            for (const Ask ask : c.asks) {
                if (ask == Itself)
                    model.fetchMore({});
                else if (ask == ThroughTheRow)
                    model.rowMade(handed - 1);
                else
                    QCoreApplication::processEvents();
            }
            ASSERT_EQ(model.rowCount(), std::min(10, handed + 3)) << "after " << handed << " rows";
            EXPECT_FALSE(model.canFetchMore({}) && model.rowCount() < 10)
                << "the next page waits for its last row, after " << handed << " rows";
        }
        EXPECT_EQ(shownRows(model), titles);
    }

    // A new list while a page waits for its last row: the rows kept may
    // include the new last row, made already, so the view may ask at once.
    MemoryNoteListModel model;
    model.setPageRows(3);
    const QStringList titles = numberedTitles(12);
    model.show(listedNotes(titles));
    model.rowMade(2);
    QCoreApplication::processEvents();
    ASSERT_EQ(model.rowCount(), 6);
    ASSERT_FALSE(model.canFetchMore({}));
    QStringList moved = titles;
    moved.move(2, 5); // the row made last before becomes the last row
    model.show(listedNotes(moved));
    EXPECT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    EXPECT_EQ(shownRows(model), moved.first(9));
}

TEST(MemoryNoteListModel, TwoNotesOfOneTitleAreTwoRowsAndTheRowOfATitleIsItsFirst)
{
    MemoryNoteListModel model;
    OruTest::ModelTester checked(&model);
    QList<MemoryNote> list{listedNote("Bank", "one"), listedNote("Trip"), listedNote("Bank", "two")};
    list[0].sameName = list[2].sameName = true;
    model.show(list);
    EXPECT_EQ(shownRows(model), (QStringList{"Bank", "Trip", "Bank"}));
    EXPECT_EQ(model.rowOf(QStringLiteral("Bank")), 0);
    EXPECT_EQ(model.rowOf(QStringLiteral("Nothing")), -1);
    EXPECT_TRUE(model.data(model.index(2), MemoryNoteListModel::SameNameRole).toBool());
    EXPECT_EQ(model.noteAt(2)->text, QStringLiteral("two"));
    EXPECT_FALSE(model.noteAt(3).has_value());
}

TEST(MemoryNoteListModel, ARowShowsTheFirstVisibleLineAsTypedAndReadsAsOne)
{
    MemoryNoteListModel model;
    model.setClock([] { return QDateTime(QDate(2026, 5, 1), QTime(10, 5), QTimeZone::utc()); });
    QList<MemoryNote> list{listedNote("Plan", "\n \t\n   # Groceries  \n- [ ] milk"), listedNote("Empty", " \n\n \t"),
                           listedNote("Twin", "x")};
    list[2].sameName = true;
    model.show(list);
    EXPECT_EQ(model.data(model.index(0), MemoryNoteListModel::PreviewRole).toString(), QStringLiteral("# Groceries"));
    EXPECT_EQ(model.data(model.index(1), MemoryNoteListModel::PreviewRole).toString(), QString());
    EXPECT_EQ(model.data(model.index(0), MemoryNoteListModel::DateTextRole).toString(), QStringLiteral("5 minutes ago"));
    EXPECT_EQ(model.data(model.index(0), MemoryNoteListModel::AccessibleRole).toString(),
              QStringLiteral("Plan, 5 minutes ago, # Groceries"));
    EXPECT_EQ(model.data(model.index(2), MemoryNoteListModel::AccessibleRole).toString(),
              QStringLiteral("Twin, 5 minutes ago, Same name, x"));
}

} // namespace MemoryNoteListModelTests
