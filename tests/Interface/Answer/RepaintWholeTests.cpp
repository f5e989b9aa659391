// RepaintWhole: the node it gives the software renderer, and a moving list
// with one in front drawn frame by frame shows what a whole drawing shows.
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/RepaintWhole.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace RepaintWholeTests {

namespace {

// The node RepaintWhole hands the scene graph, asked for directly.
class Probe : public RepaintWhole
{
public:
    using RepaintWhole::updatePaintNode;
};

// A list of text lines of many widths, scrolled by `scrolledTo`, with a
// RepaintWhole in front over its visible part as the transcript has one
// (`covered`).
const char *kList = R"(import QtQuick
import Oru.Interface.Answer
Item {
    width: 240
    height: 160
    property bool covered: true
    property alias scrolledTo: list.contentY
    Rectangle { anchors.fill: parent; color: "#fbfaf7" }
    ListView {
        id: list
        objectName: "list"
        anchors.fill: parent
        anchors.topMargin: 12
        clip: true
        model: 60
        spacing: 5
        delegate: Text {
            required property int index
            x: 8 + (index % 3) * 9
            text: "line " + index + " " + "word ".repeat(1 + (index * 7) % 9)
            font.pixelSize: 13 + index % 3
            color: index % 4 ? "#1d1c1a" : "#2f5fa8"
        }
        RepaintWhole {
            parent: list.contentItem
            visible: list.parent.covered
            y: list.contentY
            z: 100
            width: list.width
            height: list.height
        }
    }
})";

// The windows below draw as the program's do, with the software renderer,
// which the first drawing of the process picks.
void drawWithSoftwareRenderer()
{
    static bool picked = false;
    if (picked)
        return;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("Tiny.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nItem { width: 4; height: 4 }\n");
    file.close();
    ASSERT_TRUE(kitRenderQml(QUrl::fromLocalFile(file.fileName())).ok());
    picked = true;
}

} // namespace

// With the software renderer the item is one node as large as the item that
// paints nothing and does not count as opaque (what lies under it still
// draws); none while it has no area, and the same node follows its size.
TEST(RepaintWhole, CoversItsAreaWithANodeThatPaintsNothing)
{
    registerAnswerTypes();
    ASSERT_NO_FATAL_FAILURE(drawWithSoftwareRenderer());
    QQuickWindow window;
    Probe probe;
    probe.setParentItem(window.contentItem());
    const struct
    {
        const char *name;
        QSizeF size;
        bool node;
    } cases[] = {
        {"no area", QSizeF(0, 0), false},
        {"no height", QSizeF(120, 0), false},
        {"an area", QSizeF(120.5, 40), true},
        {"grown", QSizeF(300, 90.25), true},
    };
    QSGNode *node = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        probe.setSize(c.size);
        QSGNode *before = node;
        node = probe.updatePaintNode(node, nullptr);
        if (!c.node) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->type(), QSGNode::RenderNodeType);
        if (before) {
            EXPECT_EQ(node, before) << "the node is made again for a new size";
        }
        auto *cover = static_cast<QSGRenderNode *>(node);
        EXPECT_EQ(cover->rect(), QRectF(QPointF(), c.size));
        EXPECT_TRUE(cover->flags().testFlag(QSGRenderNode::BoundedRectRendering));
        EXPECT_FALSE(cover->flags().testFlag(QSGRenderNode::OpaqueRendering));
    }
    delete node;
}

// The list moves a few pixels a frame, as the transcript does while it
// follows an answer, and each frame draws only what the renderer took to
// have changed: after every move, the window as drawn frame by frame (what
// the screen holds) is the window drawn whole, with the cover as without it,
// and both show the same.
TEST(RepaintWhole, AMovingListDrawnFrameByFrameShowsWhatAWholeDrawingShows)
{
    registerAnswerTypes();
    ASSERT_NO_FATAL_FAILURE(drawWithSoftwareRenderer());
    QImage lastShown[2];
    for (bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "covered" : "not covered");
        QQmlEngine engine;
        registerKitEngine(engine);
        QQmlComponent component(&engine);
        component.setData(kList, QUrl(QStringLiteral("qrc:/RepaintWholeTests/List.qml")));
        std::unique_ptr<QObject> made(component.createWithInitialProperties({{QStringLiteral("covered"), covered}}));
        ASSERT_TRUE(made) << component.errorString().toStdString();
        auto *root = qobject_cast<QQuickItem *>(made.get());
        ASSERT_TRUE(root);
        QQuickWindow window;
        window.resize(240, 160);
        root->setParentItem(window.contentItem());
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return swapped.count() > 0; }));
        // Steps of whole and part pixels, down and back up.
        const double steps[] = {7, 7, 13.5, 0.5, 24, -9, -30, 41, 3};
        double at = 0;
        for (double step : steps) {
            at += step;
            SCOPED_TRACE(at);
            const int frames = swapped.count();
            root->setProperty("scrolledTo", at);
            ASSERT_TRUE(QTest::qWaitFor([&] { return swapped.count() > frames; }));
            const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(
                QImage::Format_RGB32);
            const QImage whole = window.grabWindow().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), whole.size());
            EXPECT_TRUE(kitImageLooksDrawn(whole, 4));
            EXPECT_TRUE(shown == whole) << "the frame drawn left something of an earlier one";
            lastShown[covered] = shown;
        }
        // The window's items go with the window still there to free what
        // they drew (the list included).
        made.release();
        kitReleaseWindowItems(window);
        kitRunDeferredDeletes();
    }
    EXPECT_TRUE(lastShown[0] == lastShown[1]) << "the cover changed what shows";
    OruTest::saveRenderArtifact(lastShown[1], QStringLiteral("Answer"), QStringLiteral("repaint-whole-list"));
}

} // namespace RepaintWholeTests
