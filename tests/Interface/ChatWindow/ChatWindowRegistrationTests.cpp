// The chat window's views live in its own QML module and in one module per
// feature. The window's registration still reaches all of them: its names
// list every feature's components, its addresses find each in the module
// that holds it, and every one of them compiles.
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarRegistration.h"
#include "oru/Interface/ChatWindow/Lens/LensRegistration.h"
#include "oru/Interface/ChatWindow/Pictures/PicturesRegistration.h"
#include "oru/Interface/ChatWindow/Rows/RowsRegistration.h"
#include "oru/Interface/ChatWindow/Sources/SourcesRegistration.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>

namespace ChatWindowRegistrationTests {

struct Feature
{
    const char *name;
    std::function<QStringList()> names;
    std::function<QUrl(const QString &)> url;
    // One component the feature is known to hold.
    const char *sample;
};

QList<Feature> features()
{
    return {
        {"pictures", picturesComponentNames, picturesComponentUrl, "PictureViewer"},
        {"lens", lensComponentNames, lensComponentUrl, "LensView"},
        {"history sidebar", historySidebarComponentNames, historySidebarComponentUrl, "HistorySidebar"},
        {"sources", sourcesComponentNames, sourcesComponentUrl, "PdfSourceView"},
        {"rows", rowsComponentNames, rowsComponentUrl, "MessageRow"},
    };
}

TEST(ChatWindowRegistration, TheWindowsNamesCoverEveryFeature)
{
    registerChatWindowTypes();
    const QStringList all = chatWindowComponentNames();
    EXPECT_TRUE(all.contains(QStringLiteral("ChatView")));
    QSet<QString> seen;
    for (const QString &name : all) {
        // One name, one module: an address found by name is never ambiguous.
        EXPECT_FALSE(seen.contains(name)) << name.toStdString() << " is listed twice";
        seen.insert(name);
    }
    qsizetype featureComponents = 0;
    for (const Feature &feature : features()) {
        SCOPED_TRACE(feature.name);
        const QStringList names = feature.names();
        EXPECT_TRUE(names.contains(QLatin1String(feature.sample))) << names.join(u',').toStdString();
        // A feature's views are its own, not also the window's.
        EXPECT_FALSE(names.contains(QStringLiteral("ChatView")));
        featureComponents += names.size();
        for (const QString &name : names) {
            EXPECT_TRUE(all.contains(name)) << name.toStdString();
            EXPECT_EQ(chatWindowComponentUrl(name), feature.url(name)) << name.toStdString();
        }
    }
    // The window's own module still has views of its own beside the features'.
    EXPECT_GT(all.size(), featureComponents);
}

TEST(ChatWindowRegistration, EveryComponentOfTheWindowCompiles)
{
    registerChatWindowTypes();
    QQmlEngine engine;
    registerKitEngine(engine);
    const QStringList all = chatWindowComponentNames();
    ASSERT_FALSE(all.isEmpty());
    for (const QString &name : all) {
        // Most views need their models as required properties, so each is
        // compiled here, not made; the render tests make them.
        QQmlComponent component(&engine, chatWindowComponentUrl(name));
        EXPECT_TRUE(component.isReady()) << name.toStdString() << ": " << component.errorString().toStdString();
    }
}

TEST(ChatWindowRegistration, AnUnknownNameIsTheWindowsOwnAddressAndFailsToLoad)
{
    registerChatWindowTypes();
    const QUrl url = chatWindowComponentUrl(QStringLiteral("NoSuchView"));
    EXPECT_TRUE(url.toString().endsWith(QStringLiteral("/Oru/Interface/ChatWindow/NoSuchView.qml"))) << url.toString().toStdString();
    QQmlEngine engine;
    QQmlComponent component(&engine, url);
    EXPECT_TRUE(component.isError());
}

} // namespace ChatWindowRegistrationTests
