// Views made asynchronously through the kit's incubation controller: they
// are made whole, over several short slices with the event loop running
// between them; a slice due right after a window drew a frame waits for the
// next turn of the event loop, and one that finished an object shown in a
// window lets that window draw it before the next slice; and the controller
// never replaces one an engine already has.
#include "oru/Interface/Kit/KitIncubation.h"
#include "support/EventLoopHelpers.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace KitIncubationTests {

namespace {

// A Loader making `rows` rows of texts asynchronously.
QByteArray loaderOf(int rows)
{
    return "import QtQuick\n"
           "Item {\n"
           "  property alias loader: loader\n"
           "  Loader {\n"
           "    id: loader\n"
           "    asynchronous: true\n"
           "    sourceComponent: Column {\n"
           "      Repeater {\n"
           "        model: "
        + QByteArray::number(rows)
        + "\n"
          "        delegate: Row { required property int index\n"
          "          Text { text: 'row ' + parent.index } Text { text: 'second' } Rectangle { width: 4; height: 4 } }\n"
          "      }\n"
          "    }\n"
          "  }\n"
          "}\n";
}

struct Case
{
    int rows;
    bool manySlices; // more than one slice is needed to make them
};

} // namespace

TEST(KitIncubation, AnAsynchronousViewIsMadeWholeInSlicesWithTheEventLoopRunningBetween)
{
    for (const Case c : {Case{1, false}, Case{2000, true}}) {
        SCOPED_TRACE(c.rows);
        KitIncubationController controller;
        QQmlEngine engine;
        installKitIncubation(engine, controller);
        ASSERT_EQ(engine.incubationController(), &controller);

        QQmlComponent component(&engine);
        component.setData(loaderOf(c.rows), QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/KitIncubationHolder.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        std::unique_ptr<QObject> root(component.create());
        ASSERT_NE(root, nullptr);
        auto *loader = root->property("loader").value<QObject *>();
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->property("item").value<QObject *>(), nullptr) << "nothing is made before the event loop runs";

        // A timer of the event loop counts its turns while the view is made.
        int turns = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start();
        ASSERT_TRUE(OruTest::spinUntil([&] { return loader->property("item").value<QObject *>() != nullptr; }));
        ticker.stop();

        auto *column = loader->property("item").value<QQuickItem *>();
        ASSERT_NE(column, nullptr);
        // Every row is there (the Repeater adds its delegates beside itself).
        EXPECT_EQ(column->childItems().size(), c.rows + 1);
        EXPECT_GE(controller.slicesRun(), 1);
        if (c.manySlices) {
            EXPECT_GT(controller.slicesRun(), 1) << "made in one stretch";
            EXPECT_GE(turns, controller.slicesRun() - 1) << "the event loop ran between the slices";
        }
    }
}

TEST(KitIncubation, ASliceDueRightAfterAFrameWaitsForTheNextTurn)
{
    KitIncubationController controller;
    QQmlEngine engine;
    installKitIncubation(engine, controller);
    QQuickWindow window;
    window.resize(200, 400);
    QQmlComponent squareComponent(&engine);
    squareComponent.setData("import QtQuick\nRectangle { width: 10; height: 10; color: 'black' }\n",
                            QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/KitIncubationSquare.qml")));
    std::unique_ptr<QQuickItem> square(qobject_cast<QQuickItem *>(squareComponent.create()));
    ASSERT_NE(square, nullptr);
    square->setParentItem(window.contentItem());
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; });
    window.show();
    ASSERT_TRUE(OruTest::spinUntil([&] { return frames > 0; }));

    // A turn of the event loop begins when its dispatcher wakes; a frame
    // notes the slices run so far, and the turn's end checks that none ran
    // after it.
    int slicesAtFrame = -1;
    int slicesAfterAFrame = 0;
    const auto turnEnds = [&] {
        if (slicesAtFrame >= 0 && controller.slicesRun() != slicesAtFrame)
            ++slicesAfterAFrame;
        slicesAtFrame = -1;
    };
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &window, turnEnds);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { slicesAtFrame = controller.slicesRun(); });

    // A frame asked for, then a view to make asynchronously once the frame
    // is due: both fall due in the same turn, the frame first.
    window.requestUpdate();
    QThread::msleep(20);
    QQmlComponent holder(&engine);
    holder.setData(loaderOf(300), QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/KitIncubationHolder.qml")));
    ASSERT_TRUE(holder.isReady()) << holder.errorString().toStdString();
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(holder.create()));
    ASSERT_NE(root, nullptr);
    root->setParentItem(window.contentItem());
    auto *loader = root->property("loader").value<QObject *>();
    const int framesBefore = frames;
    // Three hundred items made in 2 ms slices, each waiting for the frame
    // that shows the last: on a loaded machine with the sanitizers that
    // passes the usual bound (11 s was seen), so this wait has a longer one.
    ASSERT_TRUE(OruTest::spinUntil([&] { return loader->property("item").value<QObject *>() != nullptr; }, 60'000))
        << "a slice put off after a frame must still run";
    turnEnds();
    EXPECT_GT(frames, framesBefore);
    EXPECT_GT(controller.slicesPutOff(), 0);
    EXPECT_EQ(slicesAfterAFrame, 0) << "a slice ran in the same turn as the frame before it";
    auto *column = loader->property("item").value<QQuickItem *>();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->childItems().size(), 300 + 1);
}

namespace {

// An object made asynchronously and put in a window once made; `made` is
// told the slices run so far at that moment.
class ShownWhenMade : public QQmlIncubator
{
public:
    ShownWhenMade(QQuickWindow &window, std::function<void()> made)
        : QQmlIncubator(QQmlIncubator::Asynchronous), m_window(window), m_made(std::move(made))
    {
    }
    ~ShownWhenMade() override { delete object(); }

protected:
    void statusChanged(Status status) override
    {
        if (status != QQmlIncubator::Ready)
            return;
        if (auto *item = qobject_cast<QQuickItem *>(object()))
            item->setParentItem(m_window.contentItem());
        m_made();
    }

private:
    QQuickWindow &m_window;
    std::function<void()> m_made;
};

} // namespace

TEST(KitIncubation, AWindowDrawsWhatASliceFinishedBeforeTheNextSlice)
{
    KitIncubationController controller;
    QQmlEngine engine;
    installKitIncubation(engine, controller);
    QQuickWindow window;
    window.resize(200, 400);
    int frames = 0;
    // (slices run so far, a frame rather than a finished object)
    std::vector<std::pair<int, bool>> seen;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        ++frames;
        seen.emplace_back(controller.slicesRun(), true);
    });
    window.show();
    ASSERT_TRUE(OruTest::spinUntil([&] { return frames > 0; }));
    seen.clear();

    // Many small objects, each made by an incubation of its own, so most
    // slices finish some.
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nColumn { Repeater { model: 40; Text { text: 'a line of text ' + index } } }\n",
                      QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/KitIncubationPiece.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    constexpr int kPieces = 30;
    int made = 0;
    std::vector<std::unique_ptr<ShownWhenMade>> pieces;
    for (int i = 0; i < kPieces; ++i) {
        pieces.push_back(std::make_unique<ShownWhenMade>(window, [&] {
            ++made;
            seen.emplace_back(controller.slicesRun(), false);
        }));
        component.create(*pieces.back());
    }
    ASSERT_TRUE(OruTest::spinUntil([&] { return made == kPieces; }));

    // Between two slices that finished objects, a frame was drawn.
    int finishingSlices = 0;
    int lastFinishing = -1;
    bool frameSince = true;
    for (const auto &[slice, isFrame] : seen) {
        if (isFrame) {
            frameSince = true;
            continue;
        }
        if (slice == lastFinishing)
            continue;
        ++finishingSlices;
        EXPECT_TRUE(frameSince) << "slice " << slice << " ran before the window drew what slice " << lastFinishing
                                << " finished";
        lastFinishing = slice;
        frameSince = false;
    }
    EXPECT_GT(finishingSlices, 1) << "the pieces were made over several slices";
}

TEST(KitIncubation, AnEngineKeepsTheControllerItHas)
{
    KitIncubationController first;
    KitIncubationController second;
    QQmlEngine engine;
    installKitIncubation(engine, first);
    installKitIncubation(engine, second);
    EXPECT_EQ(engine.incubationController(), &first);
}

} // namespace KitIncubationTests
