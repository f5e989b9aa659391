// The try-one list and the catalogue's featured asks.
#include "OruMac/Interface/Answer/TryOneList.h"
#include "OruMac/Interface/ErrandFeed/TaskExampleCatalog.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(TryOneList, FeaturedAsksOfACatalogue)
{
    const QByteArray catalogue = R"([
        {"ask": "Plan a picnic", "featured": true},
        {"ask": "Not featured", "featured": false},
        {"ask": "Phone too", "featured": true, "platforms": ["mac", "iphone"]},
        {"ask": "Mac only", "featured": true, "platforms": ["mac"]},
        {"ask": "No flag"}
    ])";
    EXPECT_EQ(TaskExampleCatalog::featuredAsksFrom(catalogue),
              (QStringList{QStringLiteral("Plan a picnic"), QStringLiteral("Phone too")}));
    for (const QByteArray &bad : {QByteArray(), QByteArray("{}"), QByteArray("[{\"featured\": true}]"), QByteArray("[1]")})
        EXPECT_TRUE(TaskExampleCatalog::featuredAsksFrom(bad).isEmpty()) << bad.constData();
}

TEST(TryOneList, RowsPressAndTexts)
{
    QStringList source{QStringLiteral("Remind me at six"), QStringLiteral("Tidy my downloads")};
    int asked = 0;
    QStringList filled;
    TryOneListModel model([&] { ++asked; return source; }, [&](const QString &t) { filled.append(t); });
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
}

TEST(TryOneList, DefaultsToTheCatalogue)
{
    TaskExampleCatalog::featuredAsksOverride() = [] { return QStringList{QStringLiteral("From the catalogue")}; };
    TryOneListModel model;
    EXPECT_EQ(model.asks(), QStringList{QStringLiteral("From the catalogue")});
    TaskExampleCatalog::featuredAsksOverride() = nullptr;
    model.refresh();
    EXPECT_TRUE(model.asks().isEmpty()); // no catalogue among the test program's resources
}
