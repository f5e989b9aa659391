// The try-one list: its rows, the press, and the examples installed for lists
// without a source of their own.
#include "oru/Interface/Answer/TryOneList.h"
#include "tests/support/ModelTester.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace TryOneListTests {

TEST(TryOneList, RowsPressAndTexts)
{
    QStringList source{QStringLiteral("Remind me at six"), QStringLiteral("Tidy my downloads")};
    int asked = 0;
    QStringList filled;
    TryOneListModel model([&] { ++asked; return source; }, [&](const QString &t) { filled.append(t); });
    OruTest::ModelTester checked(&model);
    EXPECT_EQ(model.heading(), QStringLiteral("Try one"));
    EXPECT_EQ(model.rowHint(), QStringLiteral("Puts this in the message field"));
    EXPECT_EQ(model.rowIdentifier(), QStringLiteral("try-one-example"));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1), TryOneListModel::TextRole), QStringLiteral("Tidy my downloads"));
    EXPECT_EQ(model.roleNames().value(TryOneListModel::TextRole), QByteArray("text"));

    QSignalSpy spy(&model, &TryOneListModel::filled);
    model.choose(1);
    model.choose(7);
    EXPECT_EQ(filled, QStringList{QStringLiteral("Tidy my downloads")});
    EXPECT_EQ(spy.count(), 1);

    // Asked afresh every time the list is drawn.
    source = {};
    model.refresh();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.count(), 0);

    // New examples, then the same ones again: only a change resets the rows.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    source = {QStringLiteral("Plan my week")};
    model.refresh();
    model.refresh();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.data(model.index(0), TryOneListModel::TextRole), QStringLiteral("Plan my week"));
    model.setSource([] { return QStringList{QStringLiteral("Other")}; });
    EXPECT_EQ(model.asks(), QStringList{QStringLiteral("Other")});
    EXPECT_EQ(reset.count(), 2);
}

TEST(TryOneList, WithoutASourceShowsTheInstalledExamples)
{
    TryOneListModel::installExamples([] { return QStringList{QStringLiteral("From the catalogue")}; });
    TryOneListModel model;
    OruTest::ModelTester checked(&model);
    EXPECT_EQ(model.asks(), QStringList{QStringLiteral("From the catalogue")});

    // A source of its own wins over the installed examples.
    TryOneListModel own([] { return QStringList{QStringLiteral("Mine")}; }, {});
    EXPECT_EQ(own.asks(), QStringList{QStringLiteral("Mine")});

    // Nothing installed: no examples, as with a missing catalogue.
    TryOneListModel::installExamples(nullptr);
    model.refresh();
    EXPECT_TRUE(model.asks().isEmpty());
    EXPECT_EQ(model.count(), 0);
}

}  // namespace TryOneListTests
