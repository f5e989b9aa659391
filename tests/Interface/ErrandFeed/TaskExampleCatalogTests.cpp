// The example catalogue's featured asks, and its hand-over to the try-one list.
#include "OruMac/Interface/Answer/TryOneList.h"
#include "OruMac/Interface/ErrandFeed/TaskExampleCatalog.h"

#include <gtest/gtest.h>

TEST(TaskExampleCatalog, FeaturedAsksOfACatalogue)
{
    const QByteArray catalogue = R"({"categories": [], "featuredSkills": [{"id": "memos"}], "examples": [
        {"ask": "Plan a picnic", "featured": true},
        {"ask": "Not featured", "featured": false},
        {"ask": "Phone too", "featured": true, "platforms": ["mac", "iphone"]},
        {"ask": "Mac only", "featured": true, "platforms": ["mac"]},
        {"ask": "No flag"}
    ]})";
    EXPECT_EQ(TaskExampleCatalog::featuredAsksFrom(catalogue),
              (QStringList{QStringLiteral("Plan a picnic"), QStringLiteral("Phone too")}));
    for (const QByteArray &bad :
         {QByteArray(), QByteArray("{}"), QByteArray("[{\"ask\": \"a\", \"featured\": true}]"),
          QByteArray("{\"categories\": [], \"examples\": [{\"featured\": true}]}"),
          QByteArray("{\"categories\": [], \"examples\": [1]}"),
          QByteArray("{\"examples\": [{\"ask\": \"a\", \"featured\": true}]}")})
        EXPECT_TRUE(TaskExampleCatalog::featuredAsksFrom(bad).isEmpty()) << bad.constData();
}

TEST(TaskExampleCatalog, InstallingHandsTheCatalogueToTheTryOneList)
{
    // Something else installed first, so the install is seen to replace it.
    TryOneListModel::installExamples([] { return QStringList{QStringLiteral("stand-in")}; });
    installTaskExampleCatalog();
    TryOneListModel model;
    // The test program has no catalogue among its resources: the list shows
    // the catalogue's (empty) asks, not the stand-in's.
    EXPECT_EQ(model.asks(), TaskExampleCatalog::featuredAsks());
    EXPECT_TRUE(model.asks().isEmpty());
    TryOneListModel::installExamples(nullptr);
}
