// The Screen row of the errand pane and its sheet, drawn offscreen as their
// models say, and opened and closed with the pointer. The pictures are kept
// with the run's artifacts.
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "tests/Interface/Settings/SettingsViewTest.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Screen/ScreenSettings.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace ScreenSettingsRowTests {

namespace {

// The models get their host and store from here and never touch the real system settings. A test
// changes trusted and reads opened through the host's functions.
class ScreenSettingsRowTest : public SettingsViewTest
{
protected:
    // The functions capture the fixture and read trusted when they are called, not when the host
    // is made, so a test can change it for a model that already exists. The fixture must outlive
    // that model.
    ScreenSettingsHost host(bool possible)
    {
        ScreenSettingsHost made;
        made.possible = possible;
        // The answer is given at once, inside the call, so a model has its trust state without the
        // event loop having to turn.
        made.readTrust = [this](std::function<void(bool)> done) { done(trusted); };
        // Only counts the call and reports success; no system window opens.
        made.openAccessibilitySettings = [this] {
            ++opened;
            return true;
        };
        return made;
    }

    MemoryUserDefaults store;
    bool trusted = false;
    int opened = 0;
};

// Unlike a sorted search, this returns the items in the order of the visual tree. A parent comes
// before its children and an earlier sibling before a later one, which the click helper below
// relies on.
QList<QQuickItem *> itemsNamed(QQuickItem &root, const QString &name)
{
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == name && item->isVisible())
            found.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(&root);
    return found;
}

// A hidden or missing item gives an empty string, so an expected text that is not empty also
// proves the item is visible.
QString textOf(QQuickItem &root, const char *name)
{
    const auto items = itemsNamed(root, QString::fromLatin1(name));
    return items.isEmpty() ? QString() : items.first()->property("text").toString();
}

void saveShot(const QImage &image, const QString &name)
{
    OruTest::saveRenderArtifact(image, QStringLiteral("Settings"), name);
}

TEST_F(ScreenSettingsRowTest, RowShowsItsStatusAndButton)
{
    // Trust and the stored switch go on and off together, so each pass draws one of the two plain
    // states.
    for (const bool on : {false, true}) {
        trusted = on;
        store.set(QStringLiteral("oru-screen-enabled"), DefaultsValue(on));
        ScreenSettingsRowModel row(host(true), &store);
        QString label, status, button;
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("ScreenSettingsRow")),
            {{QStringLiteral("row"), QVariant::fromValue<QObject *>(&row)}}, QSize(600, 0), [&](QQuickItem &root) {
                label = textOf(root, "rowLabel");
                status = textOf(root, "rowStatus");
                button = textOf(root, "openButton");
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_EQ(label, QStringLiteral("Screen"));
        EXPECT_EQ(status, on ? QStringLiteral("On") : QStringLiteral("Off"));
        EXPECT_EQ(button, QStringLiteral("Open…"));
        saveShot(shot.image, on ? QStringLiteral("screen-row-on") : QStringLiteral("screen-row-off"));
    }
}

TEST_F(ScreenSettingsRowTest, SheetShowsTheStateItsModelGives)
{
    // The last row is trusted but not possible: being unavailable must win, hiding the switch, the
    // trust line and the open button alike.
    const struct
    {
        const char *name;
        bool possible;
        bool trusted;
        bool dark;
    } cases[] = {
        {"screen-sheet-not-allowed", true, false, false},
        {"screen-sheet-allowed", true, true, false},
        {"screen-sheet-allowed-dark", true, true, true},
        {"screen-sheet-not-available", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appearance.setDark(c.dark);
        trusted = c.trusted;
        // The switch is stored as on in every row, so a drawn switch must be checked, and switchOn
        // can be false only because the switch is not shown.
        store.set(QStringLiteral("oru-screen-enabled"), DefaultsValue(true));
        ScreenSettings sheet(host(c.possible), &store);
        int lines = 0;
        bool switchShown = false, switchOn = false, openShown = false;
        QString trust, notAvailable, hint;
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("ScreenSettingsSheet")),
            {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(&sheet)}}, QSize(520, 480),
            [&](QQuickItem &root) {
                lines = int(itemsNamed(root, QStringLiteral("explanationLine")).size());
                const auto switches = itemsNamed(root, QStringLiteral("enabledSwitch"));
                switchShown = !switches.isEmpty();
                // The first check guards first(), which must not be called on an empty list.
                switchOn = switchShown && switches.first()->property("checked").toBool();
                openShown = !itemsNamed(root, QStringLiteral("openAccessibilityButton")).isEmpty();
                const auto trustLabels = itemsNamed(root, QStringLiteral("trustLabel"));
                trust = trustLabels.isEmpty() ? QString() : trustLabels.first()->property("text").toString();
                const auto missing = itemsNamed(root, QStringLiteral("notAvailableLabel"));
                notAvailable = missing.isEmpty() ? QString() : missing.first()->property("text").toString();
                hint = textOf(root, "openHint");
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        // The image is measured in device pixels. At a ratio of 2 it is 1040 by 960, which divides
        // back to the requested 520 by 480.
        EXPECT_EQ(shot.image.size() / shot.image.devicePixelRatio(), QSize(520, 480));
        // The explanation is the same five lines in every state, even when the feature is not
        // available.
        EXPECT_EQ(lines, 5);
        EXPECT_EQ(switchShown, c.possible);
        EXPECT_EQ(switchOn, c.possible);
        // The button leads to granting access, so it appears only while access is possible and not
        // yet given. The hint beside it follows the same rule.
        EXPECT_EQ(openShown, c.possible && !c.trusted);
        EXPECT_EQ(hint, openShown ? sheet.openHint() : QString());
        // The texts are compared with the model's own, so this checks that the sheet shows the
        // right line, not how it is worded.
        EXPECT_EQ(trust, c.possible ? sheet.trustText() : QString());
        EXPECT_EQ(notAvailable, c.possible ? QString() : sheet.notAvailableText());
        saveShot(shot.image, QString::fromLatin1(c.name));
    }
}

TEST_F(ScreenSettingsRowTest, OpenShowsTheSheetAndDoneClosesIt)
{
    ScreenSettingsRowModel row(host(true), &store);
    // The scene's textures go only after the window is gone.
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    window.setInitialProperties({{QStringLiteral("row"), QVariant::fromValue<QObject *>(&row)}});
    window.setSource(settingsComponentUrl(QStringLiteral("ScreenSettingsRow")));
    ASSERT_EQ(window.status(), QQuickView::Ready);
    window.resize(700, 600);
    window.show();
    // The window has to be exposed before its items are laid out and clicks can reach them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQuickItem *root = window.rootObject();
    // Searches from the window's content item, not the row's root, so a sheet parented outside the
    // row is found too. The last match in tree order is used, since among siblings the later one
    // is drawn on top.
    const auto click = [&](const char *name) {
        QQuickItem *target = nullptr;
        for (QQuickItem *item : itemsNamed(*window.contentItem(), QString::fromLatin1(name)))
            target = item;
        // A missing target records a failure and leaves the helper, not the test; the waits after
        // each click show what followed.
        ASSERT_NE(target, nullptr) << name;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    };
    ASSERT_NE(root, nullptr);
    click("openButton");
    // Waits for both the model and the scene: showing() may turn true before the sheet's buttons
    // are visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.showing() && !itemsNamed(*window.contentItem(), QStringLiteral("doneButton")).isEmpty(); }));
    saveShot(window.grabWindow(), QStringLiteral("screen-row-sheet-in-window"));
    click("openAccessibilityButton");
    EXPECT_EQ(opened, 1);
    click("doneButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !row.showing(); }));

    // Escape closes it too, and it opens again afterwards.
    click("openButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !itemsNamed(*window.contentItem(), QStringLiteral("doneButton")).isEmpty(); }));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !row.showing(); }));
    click("openButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return row.showing() && !itemsNamed(*window.contentItem(), QStringLiteral("doneButton")).isEmpty(); }));
    // Here the model closes the sheet with no pointer or key involved, and the scene has to follow
    // it.
    row.done();
    EXPECT_TRUE(QTest::qWaitFor([&] { return itemsNamed(*window.contentItem(), QStringLiteral("doneButton")).isEmpty(); }));

    // The row is released while its model is still alive, and one more frame lets the scene graph
    // drop its nodes before the window is hidden.
    window.setSource(QUrl());
    window.grabWindow();
    window.hide();
}

} // namespace

}  // namespace ScreenSettingsRowTests
