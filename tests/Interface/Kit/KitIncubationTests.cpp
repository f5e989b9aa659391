// Views made asynchronously through the kit's incubation controller: they
// are made whole, over several short slices with the event loop running
// between them, and the controller never replaces one an engine already has.
#include "oru/Interface/Kit/KitIncubation.h"
#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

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
