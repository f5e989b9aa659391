// The transcript views in QML: every component loads, the gallery renders in
// light and dark, edge reporters feed the follower, rows can be pressed.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/Answer/TranscriptRegistration.h"
#include "oru/Interface/Answer/TryOneList.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Answer/AnswerGalleries.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace TranscriptQmlTests {

namespace {

// The fixture lends its own in-memory defaults and test appearance to the process-wide
// UserDefaults and Appearance. Both are members, so they outlive SetUp and the test body but die
// right after TearDown. That is why TearDown has to clear the installed pointers.
class TranscriptQml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        // PressingAnExampleFillsTheMessageField depends on exactly these two texts in this order:
        // the short one stays on a single line in a 400 wide view, the long one wraps.
        TryOneListModel::installExamples([] {
            return QStringList{QStringLiteral("Remind me to stretch at three"),
                               QStringLiteral("Summarise the unread mail from today and draft short replies to the two "
                                              "that ask me a question, keeping my usual tone")};
        });
        registerTranscriptTypes();
    }
    void TearDown() override
    {
        TryOneListModel::installExamples(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    MemoryUserDefaults defaults;
    TestAppearance appearance;
};

} // namespace

TEST_F(TranscriptQml, EveryComponentLoadsWithoutErrors)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    for (const QString &name : transcriptComponentNames()) {
        QQmlComponent component(&engine, transcriptComponentUrl(name));
        ASSERT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
        // The unique_ptr owns the created object and is declared after the component and the
        // engine, so it is destroyed before both. A failed create only records a failure, so the
        // loop still reaches the remaining names, while the assert above ends the test.
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << name.toStdString() << ": " << component.errorString().toStdString();
    }
}

TEST_F(TranscriptQml, GalleryRendersInLightAndDark)
{
    // The message is still streaming and has empty text, so the first take is the only wording it
    // can offer. All eight renders, four pages in two appearances, receive a raw pointer to it, so
    // it is held here outside both loops.
    auto fresh = Message::create(QString::fromLatin1(Message::kRoleAssistant), QString(), MessageStatus::Streaming);
    fresh->setFirstTake(QStringLiteral("Quick answer."));
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &page : {QStringLiteral("jump"), QStringLiteral("excerpt"), QStringLiteral("firsttake"),
                                    QStringLiteral("tryone")}) {
            SCOPED_TRACE((page + (dark ? " dark" : " light")).toStdString());
            QStringList texts;
            // The root item is only reachable inside the callback, so the visible words are copied
            // out there. After the call just the picture and the error text are left to check.
            const KitSnapshotResult shot = kitRenderQml(
                transcriptGalleryUrl(),
                {{QStringLiteral("page"), page},
                 {QStringLiteral("frozenTime"), 7.25e8},
                 {QStringLiteral("freshMessage"), QVariant::fromValue<QObject *>(fresh.get())}},
                QSize(640, 480), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
            EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
            // The picture is saved before it is checked, so a page that fails below can still be
            // looked at.
            OruTest::saveRenderArtifact(shot.image, QStringLiteral("Answer"),
                                        QStringLiteral("transcript-%1-%2").arg(page, dark ? "dark" : "light"));
            EXPECT_FALSE(texts.isEmpty()) << "every page shows words";
            if (page == QLatin1String("firsttake")) {
                // The quick first take of the fresh answer is what that page shows.
                EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                        [](const QString &t) { return t.contains(QStringLiteral("Quick answer.")); }))
                    << texts.join(u'|').toStdString();
            }
            // The size and pixel checks need a real image, so a null one ends the test here,
            // together with the pages not yet rendered.
            ASSERT_FALSE(shot.image.isNull());
            EXPECT_EQ(shot.image.width(), 560);
            EXPECT_GT(shot.image.height(), 100);
            EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
            // A pixel close to the corner must have the canvas colour of the same appearance. This
            // shows that setDark reached the QML, because a page stuck in light would fail on the
            // dark pass.
            EXPECT_EQ(shot.image.pixelColor(2, 2).rgb(), paletteColor(PaletteRole::canvas, dark).rgb());
        }
    }
}

TEST_F(TranscriptQml, EdgeReportersFeedTheFollower)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    // Every row's reporter uses the field "question", but only the one at index 3 is tracked, so a
    // single row supplies that edge. The rows are 200 high, which puts its top at 3 * 200 = 600
    // and the end marker at 5 * 200 = 1000.
    component.setData(R"(
        import QtQuick
        import Oru.Interface.Answer
        Flickable {
            id: scroll
            width: 300; height: 400
            contentHeight: rows.height + 1
            property alias follower: theFollower
            TranscriptFollower { id: theFollower }
            TranscriptEdgesCollector { id: edges; follower: theFollower }
            Column {
                id: rows
                width: parent.width
                TranscriptEdgeReporter { field: "top"; space: scroll; collector: edges }
                Repeater {
                    model: 5
                    Rectangle {
                        width: 300; height: 200
                        TranscriptEdgeReporter { field: "question"; tracked: index === 3; space: scroll; collector: edges }
                    }
                }
                Item {
                    width: 300; height: 1
                    TranscriptEdgeReporter { id: last; field: "end"; space: scroll; collector: edges }
                }
            }
        })",
                      QUrl());
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root);
    auto *follower = root->property("follower").value<TranscriptFollower *>();
    ASSERT_TRUE(follower);
    // Nothing in the QML above tells the follower how high the viewport is, so the test passes in
    // the Flickable's 400. Events are then run so that reports still waiting in the event loop
    // arrive before the geometry is read.
    follower->viewportChanged(400);
    QCoreApplication::processEvents();
    EXPECT_EQ(follower->geometry().top, 0);
    EXPECT_EQ(follower->geometry().question, 600);
    EXPECT_EQ(follower->geometry().end, 1000);
    // Edges are measured relative to the visible area, so scrolling subtracts from each: 0 - 601 =
    // -601, 600 - 601 = -1 and 1000 - 601 = 399. The end is now just inside the 400 high viewport,
    // which is what pins the follower.
    root->setProperty("contentY", 601);
    QCoreApplication::processEvents();
    EXPECT_EQ(follower->geometry().top, -601);
    EXPECT_EQ(follower->geometry().question, -1);
    EXPECT_EQ(follower->geometry().end, 399);
    EXPECT_EQ(follower->mode(), FollowState::Mode::pinned); // the end came into view
}

// The reporters measure again on each change that moves their edge: the
// list growing its content or scrolling, a row's holder moving, a question
// row becoming tracked or no longer, a row going away.
TEST_F(TranscriptQml, EdgeReportersFollowEveryMoveOfTheirEdge)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    // The reporter sits in an inner item whose own y stays 0, so moving theHolder shifts the edge
    // without changing the reporter's direct parent. The end marker is bound to contentHeight - 1,
    // so it starts at 1999 and moves when the content grows.
    component.setData(R"(
        import QtQuick
        import Oru.Interface.Answer
        Flickable {
            id: scroll
            width: 300; height: 400
            contentHeight: 2000
            property alias follower: theFollower
            property alias holder: theHolder
            property alias endHolder: theEnd
            property alias question: theQuestion
            TranscriptFollower { id: theFollower }
            TranscriptEdgesCollector { id: edges; follower: theFollower }
            Item {
                id: theHolder
                y: 100; width: 300; height: 50
                Item {
                    width: 300; height: 50
                    TranscriptEdgeReporter {
                        id: theQuestion
                        field: "question"; tracked: false; space: scroll; collector: edges
                    }
                }
            }
            Item {
                id: theEnd
                y: scroll.contentHeight - 1; width: 300; height: 1
                TranscriptEdgeReporter { field: "end"; space: scroll; collector: edges }
            }
        })",
                      QUrl());
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root);
    auto *follower = root->property("follower").value<TranscriptFollower *>();
    auto *holder = root->property("holder").value<QQuickItem *>();
    auto *question = root->property("question").value<QQuickItem *>();
    ASSERT_TRUE(follower && holder && question);
    follower->viewportChanged(400);
    QCoreApplication::processEvents();
    EXPECT_EQ(follower->geometry().end, 1999);
    EXPECT_FALSE(follower->geometry().question.has_value()) << "an untracked question is not reported";

    // The steps run in order on one scene, so the expected values of each include the effect of
    // all the steps before it.
    struct Step
    {
        const char *what;
        std::function<void()> change;
        double question; // negative: not reported
        double end;
    };
    // Scrolling by 60 turns 160 into 100 and 2599 into 2539. The question is tracked again before
    // its row is deleted, since otherwise it would already be unreported and the deletion would
    // prove nothing. The deletion has to stay last: it destroys the holder and the question item
    // inside it, and the other steps use those pointers.
    const Step steps[] = {
        {"the question becomes tracked", [&] { question->setProperty("tracked", true); }, 100, 1999},
        {"its row's holder moves", [&] { holder->setY(160); }, 160, 1999},
        {"the content grows", [&] { root->setProperty("contentHeight", 2600); }, 160, 2599},
        {"the list scrolls", [&] { root->setProperty("contentY", 60); }, 100, 2539},
        {"the question is no longer tracked", [&] { question->setProperty("tracked", false); }, -1, 2539},
        {"tracked again", [&] { question->setProperty("tracked", true); }, 100, 2539},
        {"its row goes away", [&] { delete holder; }, -1, 2539},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        QCoreApplication::processEvents();
        // A negative number is a marker here, not a position. A new step that scrolls the question
        // above the top would need another marker, as its true edge would be negative too.
        if (step.question < 0)
            EXPECT_FALSE(follower->geometry().question.has_value());
        else
            EXPECT_EQ(follower->geometry().question, step.question);
        EXPECT_EQ(follower->geometry().end, step.end);
    }
}

TEST_F(TranscriptQml, PressingAnExampleFillsTheMessageField)
{
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerKitEngine(*view.engine());
    // The initial properties must be set before setSource, which creates the root object with
    // them. The width decides where the long example wraps.
    view.setInitialProperties({{QStringLiteral("width"), 400}});
    view.setSource(transcriptComponentUrl(QStringLiteral("TryOneList")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    QQuickItem *root = view.rootObject();
    // The window takes the full height of the root, so that both rows lie inside it and can be
    // clicked.
    view.resize(400, int(root->height()));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The root's type is defined in QML and has no C++ class to name here, so the signal is looked
    // up by its text signature.
    QSignalSpy spy(root, SIGNAL(filled(QString)));
    QList<QQuickItem *> rows;
    // The walk follows visual children, because items made by a view or repeater need not be found
    // through QObject parents. It is a std::function so that the lambda can call itself.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == QStringLiteral("try-one-example"))
            rows.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    ASSERT_EQ(rows.size(), 2);
    // The order of child items need not be the order on screen. Sorting by y makes index 0 the
    // short example and index 1 the long one.
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    // A long example wraps and its row grows beyond 44 points; a short one keeps 44.
    EXPECT_EQ(rows[0]->height(), 44);
    EXPECT_GT(rows[1]->height(), 44);
    // The click goes through the window like a real one, so the row's centre is converted from its
    // own coordinates to those of the scene, which fills the view.
    const QPointF centre = rows[1]->mapToScene(QPointF(rows[1]->width() / 2, rows[1]->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.first().first().toString().startsWith(QStringLiteral("Summarise the unread mail")));
}

}  // namespace TranscriptQmlTests
