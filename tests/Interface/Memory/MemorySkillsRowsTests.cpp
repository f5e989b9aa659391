// The skills section's rows as a list model: every new list is told to a
// view row by row, and a view built only from those notices ends up with
// the new list, having made again none of the rows that stayed.
#include "MemorySkillsTestsFixture.h"

#include "oru/Interface/Memory/MemorySkillsRows.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "support/ModelTester.h"

namespace MemorySkillsRowsTests {

namespace {

using namespace SkillsTesting;

// "#TEXT" is a sub-header; "slug" a row; "slug!" a row needing setup.
QVariantList entriesOf(const QStringList &shape)
{
    QVariantList out;
    for (const QString &item : shape) {
        if (item.startsWith(QLatin1Char('#'))) {
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("header")}, {QStringLiteral("text"), item.mid(1)}});
            continue;
        }
        const bool flagged = item.endsWith(QLatin1Char('!'));
        const QString slug = flagged ? item.chopped(1) : item;
        out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("row")},
                               {QStringLiteral("slug"), slug},
                               {QStringLiteral("name"), slug.toUpper()},
                               {QStringLiteral("needsSetup"), flagged}});
    }
    return out;
}

// A view that knows the rows only from the model's notices: the rows it
// holds, and how many it made (inserted or reset) and redrew.
struct StandInView
{
    QVariantList rows;
    int made = 0;
    int redrawn = 0;
    int resets = 0;

    explicit StandInView(MemorySkillsRows &model)
    {
        const auto read = [&model](int row) { return model.data(model.index(row), MemorySkillsRows::EntryRole); };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this, read](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
            made += last - first + 1;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex &, int first, int last) { rows.remove(first, last - first + 1); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this, read](const QModelIndex &from, const QModelIndex &to) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 rows[row] = read(row);
                             redrawn += to.row() - from.row() + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this, &model, read] {
            rows.clear();
            for (int row = 0; row < model.rowCount(); ++row)
                rows.append(read(row));
            made += model.rowCount();
            ++resets;
        });
    }
};

} // namespace

TEST(MemorySkillsRows, EveryChangeIsToldRowByRowAndTheRowsThatStayAreNotMadeAgain)
{
    struct Case
    {
        const char *name;
        QStringList from;
        QStringList to;
        int made;    // rows the view makes
        int redrawn; // rows it draws again
        int resets;
    };
    const QList<Case> cases = {
        {"first listing", {}, {"#START HERE", "memos", "github", "#MORE SKILLS", "notion"}, 5, 0, 0},
        {"one skill needs setup", {"#START HERE", "memos", "github", "#MORE SKILLS", "notion"},
         {"#START HERE", "memos", "github!", "#MORE SKILLS", "notion"}, 0, 1, 0},
        {"nothing changed", {"memos", "github"}, {"memos", "github"}, 0, 0, 0},
        {"a skill added between", {"memos", "notion"}, {"memos", "github", "notion"}, 1, 0, 0},
        {"a skill deleted", {"memos", "github", "notion"}, {"memos", "notion"}, 0, 0, 0},
        {"the featured ones gone", {"#START HERE", "memos", "#MORE SKILLS", "notion", "weather"},
         {"notion", "weather"}, 0, 0, 0},
        {"a skill moved to the end", {"memos", "github", "notion", "weather"}, {"github", "notion", "weather", "memos"},
         1, 0, 0},
        {"every skill flagged", {"a", "b", "c"}, {"a!", "b!", "c!"}, 0, 3, 0},
        {"all skills gone", {"#START HERE", "memos", "github"}, {}, 0, 0, 0},
        {"a slug listed twice", {"memos"}, {"memos", "github", "memos"}, 3, 0, 1},
        {"a header named like a slug", {"memos"}, {"#memos", "memos"}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemorySkillsRows model;
        model.show(entriesOf(c.from));
        OruTest::ModelTester checked(&model);
        StandInView view(model);
        view.rows = entriesOf(c.from);
        model.show(entriesOf(c.to));
        EXPECT_EQ(model.entries(), entriesOf(c.to));
        EXPECT_EQ(view.rows, entriesOf(c.to));
        EXPECT_EQ(model.count(), c.to.size());
        EXPECT_EQ(view.made, c.made);
        EXPECT_EQ(view.redrawn, c.redrawn);
        EXPECT_EQ(view.resets, c.resets);
    }
}

class MemorySkillsRowsSectionTest : public StoreFixture
{
};

// The section's rows follow its entries through a listing and the
// needs-setup check that comes after it: the check redraws the rows it
// flags and makes none again.
TEST_F(MemorySkillsRowsSectionTest, TheNeedsSetupCheckRedrawsOnlyTheRowsItFlags)
{
    auto model = makeModel({QStringLiteral("memos")});
    MemorySkillsSectionModel section(model.get(), &settings);
    MemorySkillsRows *rows = section.rows();
    EXPECT_EQ(rows->count(), 0);
    StandInView view(*rows);

    fake.list = [](int) {
        return shelf({skill(QStringLiteral("memos"), QStringLiteral("Memos"), {}, std::nullopt, {QStringLiteral("TOKEN")}),
                      skill(QStringLiteral("github"), QStringLiteral("GitHub")),
                      skill(QStringLiteral("notion"), QStringLiteral("Notion"))});
    };
    OruTest::run(model->reload());
    EXPECT_EQ(view.rows, section.entries());
    EXPECT_EQ(view.made, 5) << "two sub-headers and three skills";

    const int madeBefore = view.made;
    {
        const std::lock_guard lock(fake.mutex);
        fake.missingSecrets = {QStringLiteral("memos")};
    }
    OruTest::run(model->refreshNeedsSetup());
    EXPECT_EQ(view.rows, section.entries());
    EXPECT_EQ(view.made, madeBefore);
    EXPECT_EQ(view.redrawn, 1);
    EXPECT_EQ(view.resets, 0);

    section.setEnabled(QStringLiteral("notion"), false);
    EXPECT_EQ(view.rows, section.entries());
    EXPECT_EQ(view.made, madeBefore);
    EXPECT_EQ(view.redrawn, 2);
}

} // namespace MemorySkillsRowsTests
