// The notes list changes row by row: every new reading or search is applied
// as removals, moves, insertions and changes, checked by Qt's model checker,
// and never as a reset of the whole list.
#include "oru/Interface/Memory/Notes/MemoryNoteListModel.h"
#include "support/ModelTester.h"

#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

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

TEST(MemoryNoteListModel, AnyReorderingEndsInTheOrderAsked)
{
    MemoryNoteListModel model;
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
        model.show(listedNotes(pick));
        ASSERT_EQ(shownRows(model), pick) << "round " << round;
    }
    EXPECT_EQ(resets.count(), 0);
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
