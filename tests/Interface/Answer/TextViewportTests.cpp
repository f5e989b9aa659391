// TextViewport: which texts stop watching the view they are seen through,
// and that a text settled and later given a long text watches it again.
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/TextViewport.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <memory>

namespace TextViewportTests {

namespace {

// Texts as a transcript row holds them: one never given a text, one given a
// short one, one a text long enough to be drawn in part, one inside an
// item of its own, and a rich text edit (which decides for itself).
const char *kTexts = R"(import QtQuick
Item {
    width: 300
    height: 200
    Text { objectName: "never given" }
    Text { objectName: "short"; text: "A notice" }
    Text { objectName: "long"; text: "x".repeat(10001) }
    Text { objectName: "at the limit"; text: "y".repeat(10000) }
    Item {
        Row { Text { objectName: "nested, empty"; text: "" } }
    }
    TextEdit { objectName: "edit"; textFormat: TextEdit.RichText }
})";

std::unique_ptr<QQuickItem> make(QQmlEngine &engine, const char *qml)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/TextViewportTests/Texts.qml")));
    std::unique_ptr<QObject> made(component.create());
    EXPECT_TRUE(made) << component.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(made.get());
    if (item)
        made.release();
    return std::unique_ptr<QQuickItem>(item);
}

bool watches(const QQuickItem *item)
{
    return item->flags().testFlag(QQuickItem::ItemObservesViewport);
}

} // namespace

// Every short plain text below the item stops watching, the long one keeps
// watching, and the edit is left as it was.
TEST(TextViewport, ShortPlainTextsBelowTheItemStopWatchingTheView)
{
    registerAnswerTypes();
    QQmlEngine engine;
    registerKitEngine(engine);
    std::unique_ptr<QQuickItem> root = make(engine, kTexts);
    ASSERT_TRUE(root);
    const struct
    {
        const char *name;
        bool watchesAfter;
    } cases[] = {
        {"never given", false}, {"short", false},         {"long", true},
        {"at the limit", false}, {"nested, empty", false},
    };
    auto *never = root->findChild<QQuickItem *>(QStringLiteral("never given"));
    ASSERT_TRUE(never);
    // What this is for: a text never given one starts out watching.
    EXPECT_TRUE(watches(never)) << "plain texts no longer start out watching the view";
    auto *edit = root->findChild<QQuickItem *>(QStringLiteral("edit"));
    ASSERT_TRUE(edit);
    const bool editWatched = watches(edit);

    const int settled = TextViewport::settleBelow(root.get());

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *text = root->findChild<QQuickItem *>(QString::fromUtf8(c.name));
        ASSERT_TRUE(text);
        EXPECT_EQ(watches(text), c.watchesAfter);
    }
    // Only the two never given a text still watched: the others' texts set
    // it as their length says.
    EXPECT_EQ(settled, 2) << "only texts that watched are counted";
    EXPECT_EQ(watches(edit), editWatched);
    EXPECT_EQ(TextViewport::settleBelow(root.get()), 0) << "settled twice";
    EXPECT_EQ(TextViewport::settleBelow(nullptr), 0);
}

// A settled text given a text long enough to be drawn in part watches the
// view again, and stops when its text is short again: the text item's own
// rule still holds.
TEST(TextViewport, ASettledTextGivenALongTextWatchesAgain)
{
    registerAnswerTypes();
    QQmlEngine engine;
    registerKitEngine(engine);
    std::unique_ptr<QQuickItem> root = make(engine, kTexts);
    ASSERT_TRUE(root);
    auto *text = root->findChild<QQuickItem *>(QStringLiteral("never given"));
    ASSERT_TRUE(text);
    TextViewport::settleBelow(root.get());
    ASSERT_FALSE(watches(text));
    text->setProperty("text", QString(20000, QLatin1Char('z')));
    EXPECT_TRUE(watches(text));
    text->setProperty("text", QStringLiteral("short again"));
    EXPECT_FALSE(watches(text));
}

// Called from QML through the module's singleton, as the rows do.
TEST(TextViewport, QmlSettlesThroughTheSingleton)
{
    registerAnswerTypes();
    QQmlEngine engine;
    registerKitEngine(engine);
    std::unique_ptr<QQuickItem> root = make(engine, R"(import QtQuick
import Oru.Interface.Answer
Item {
    property int settled: -1
    Text { objectName: "empty" }
    Component.onCompleted: settled = TextViewport.settle(this)
})");
    ASSERT_TRUE(root);
    auto *text = root->findChild<QQuickItem *>(QStringLiteral("empty"));
    ASSERT_TRUE(text);
    EXPECT_FALSE(watches(text));
    EXPECT_EQ(root->property("settled").toInt(), 1);
}

} // namespace TextViewportTests
