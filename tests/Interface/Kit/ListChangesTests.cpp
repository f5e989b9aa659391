// The row changes a list model tells its views: applied to the old rows as a
// view sees them (removals, then insertions), they give exactly the new rows;
// the rows that stay are as many as can keep their order; and a plan is
// refused for repeated keys or for more runs than allowed.
#include "oru/Interface/Kit/ListChanges.h"

#include <QRandomGenerator>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>

namespace ListChangesTests {

namespace {

QList<QString> keys(const char *letters)
{
    QList<QString> out;
    for (const char *c = letters; *c; ++c)
        out.append(QString(QLatin1Char(*c)));
    return out;
}

// What a view holds after the plan's notices, row by row; `stayed` counts the
// old rows never removed.
QList<QString> applied(const QList<QString> &from, const QList<QString> &to, const ListChanges::Plan &plan,
                       qsizetype *stayed = nullptr)
{
    QList<QString> rows = from;
    qsizetype lastFirst = from.size();
    for (const ListChanges::Run &run : plan.removals) {
        EXPECT_GT(run.count, 0);
        // Last rows first: the indices of every run still to come hold.
        EXPECT_LE(run.first + run.count, lastFirst);
        lastFirst = run.first;
        rows.remove(run.first, run.count);
    }
    if (stayed)
        *stayed = rows.size();
    for (const ListChanges::Run &run : plan.insertions) {
        EXPECT_GT(run.count, 0);
        EXPECT_LE(run.first, rows.size());
        for (qsizetype k = 0; k < run.count; ++k)
            rows.insert(run.first + k, to[run.first + k]);
    }
    return rows;
}

// The longest common subsequence's length, the plain way (small lists).
qsizetype longestInOrder(const QList<QString> &a, const QList<QString> &b)
{
    std::vector<std::vector<qsizetype>> best(size_t(a.size() + 1), std::vector<qsizetype>(size_t(b.size() + 1), 0));
    for (qsizetype i = 1; i <= a.size(); ++i)
        for (qsizetype j = 1; j <= b.size(); ++j)
            best[size_t(i)][size_t(j)] = a[i - 1] == b[j - 1] ? best[size_t(i - 1)][size_t(j - 1)] + 1
                                                              : std::max(best[size_t(i - 1)][size_t(j)],
                                                                         best[size_t(i)][size_t(j - 1)]);
    return best[size_t(a.size())][size_t(b.size())];
}

struct Case
{
    const char *what;
    const char *from;
    const char *to;
    qsizetype runs; // removals and insertions together
};

const Case kCases[] = {
    {"nothing changes", "abcdef", "abcdef", 0},
    {"both empty", "", "", 0},
    {"filled from nothing", "", "abc", 1},
    {"emptied", "abc", "", 1},
    {"one row leaves the middle", "abcdef", "abdef", 1},
    {"one row joins the middle", "abdef", "abcdef", 1},
    {"a far row comes to the top", "abcdefgh", "gabcdefh", 2},
    {"the top row goes down", "abcdefgh", "bcdefgah", 2},
    {"two rows change places", "abcd", "abdc", 2},
    {"a search narrows the list", "abcdefghij", "bej", 3},
    {"a search is cleared", "bej", "abcdefghij", 3},
    {"reversed", "abcde", "edcba", 2},
    {"all new", "abc", "xyz", 2},
    {"head and tail replaced", "abcdef", "xbcdey", 4},
};

class ListChangesPlan : public ::testing::TestWithParam<Case>
{
};

TEST_P(ListChangesPlan, AppliedGivesTheNewRowsAndKeepsTheMostInOrder)
{
    const Case &c = GetParam();
    const QList<QString> from = keys(c.from);
    const QList<QString> to = keys(c.to);
    const auto plan = ListChanges::plan(from, to, 100);
    ASSERT_TRUE(plan.has_value());
    qsizetype stayed = 0;
    EXPECT_EQ(applied(from, to, *plan, &stayed), to);
    EXPECT_EQ(stayed, longestInOrder(from, to));
    EXPECT_EQ(plan->removals.size() + plan->insertions.size(), c.runs);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListChangesPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             QString name = QString::fromLatin1(info.param.what);
                             name.replace(QLatin1Char(' '), QLatin1Char('_'));
                             return name.toStdString();
                         });

// Random lists: rows dropped, added and moved at random, as saves, deletes,
// renames and searches change a history.
TEST(ListChanges, RandomChangesApplyToTheNewRows)
{
    QRandomGenerator random(49);
    for (int round = 0; round < 400; ++round) {
        QList<QString> from;
        const int size = int(random.bounded(40));
        for (int i = 0; i < size; ++i)
            from.append(QStringLiteral("r%1").arg(i));
        QList<QString> to;
        for (const QString &row : from)
            if (random.bounded(5) != 0)
                to.append(row);
        for (int added = int(random.bounded(6)); added > 0; --added)
            to.insert(random.bounded(int(to.size()) + 1), QStringLiteral("n%1").arg(added));
        for (int moved = int(random.bounded(4)); moved > 0 && to.size() > 1; --moved)
            to.move(random.bounded(int(to.size())), random.bounded(int(to.size())));
        const auto plan = ListChanges::plan(from, to, 1000);
        ASSERT_TRUE(plan.has_value()) << round;
        qsizetype stayed = 0;
        ASSERT_EQ(applied(from, to, *plan, &stayed), to) << round;
        EXPECT_EQ(stayed, longestInOrder(from, to)) << round;
    }
}

TEST(ListChanges, RepeatedKeysOrTooManyRunsGetNoPlan)
{
    EXPECT_FALSE(ListChanges::plan(keys("abca"), keys("abc"), 10).has_value());
    EXPECT_FALSE(ListChanges::plan(keys("abc"), keys("abcb"), 10).has_value());
    // "abcdefgh" to "bdfh" is four removal runs.
    EXPECT_FALSE(ListChanges::plan(keys("abcdefgh"), keys("bdfh"), 3).has_value());
    EXPECT_TRUE(ListChanges::plan(keys("abcdefgh"), keys("bdfh"), 4).has_value());
}

TEST(ListChanges, ChangedRunsJoinNeighbours)
{
    const QList<bool> differs{false, true, true, false, true, false, false, true};
    const QList<ListChanges::Run> runs =
        ListChanges::changedRuns(differs.size(), [&](qsizetype i) { return differs[i]; });
    EXPECT_EQ(runs, (QList<ListChanges::Run>{{1, 2}, {4, 1}, {7, 1}}));
}

} // namespace

} // namespace ListChangesTests
