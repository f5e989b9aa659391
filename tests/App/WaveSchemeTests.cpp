// The wave's palette reaches the controls inside a window, every role of
// every colour group, when the window is first given it and each time the
// wave changes while it is open (the palette is handed to the window's items
// once per change, so no role may be left behind on the way).
#include "oru/App/WaveScheme.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QColor>
#include <QDir>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace WaveSchemeTests {

namespace {

// A window whose button inherits its palette through a pane.
constexpr const char *kWindowQml = R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 240
    height: 120
    Pane {
        objectName: "pane"
        anchors.fill: parent
        Button { objectName: "button"; text: "Press" }
    }
}
)";

const char *const kGroups[] = {"active", "inactive", "disabled"};

QObject *paletteGroup(QObject &owner, const char *group)
{
    auto *palette = owner.property("palette").value<QObject *>();
    return palette ? palette->property(group).value<QObject *>() : nullptr;
}

// Every colour property of a palette group, by name.
QMap<QString, QColor> colours(QObject &group)
{
    QMap<QString, QColor> result;
    const QMetaObject *meta = group.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType() == QMetaType::fromType<QColor>())
            result.insert(QString::fromLatin1(property.name()), property.read(&group).value<QColor>());
    }
    return result;
}

} // namespace

TEST(WaveSchemeTest, EveryRoleOfEveryGroupReachesTheControlsInsideTheWindowAndFollowsTheWave)
{
    TempHome home;
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    defaults.set(QString::fromLatin1(kWaveKey), DefaultsValue(QStringLiteral("day")));

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kWindowQml, QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/WaveWindow.qml")));
    ASSERT_TRUE(component.isReady()) << qPrintable(component.errorString());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << qPrintable(component.errorString());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_NE(window, nullptr);
    auto *button = window->findChild<QQuickItem *>(QStringLiteral("button"));
    ASSERT_NE(button, nullptr);

    WaveScheme scheme(&appearance, &defaults);
    scheme.apply(window);

    // Waves that change the scheme while the window is open, then one that
    // gives the same palette again, then back.
    const char *const waves[] = {"day", "night", "sunset", "sunset", "day"};
    QColor lastWindowColour;
    int windowColourChanges = 0;
    for (const char *wave : waves) {
        SCOPED_TRACE(wave);
        defaults.set(QString::fromLatin1(kWaveKey), DefaultsValue(QString::fromLatin1(wave)));
        OruTest::drainEvents();
        const QPalette expected = scheme.palette();
        for (const char *group : kGroups) {
            SCOPED_TRACE(group);
            QObject *windowGroup = paletteGroup(*window, group);
            QObject *buttonGroup = paletteGroup(*button, group);
            ASSERT_NE(windowGroup, nullptr);
            ASSERT_NE(buttonGroup, nullptr);
            const QMap<QString, QColor> given = colours(*windowGroup);
            const QMap<QString, QColor> reached = colours(*buttonGroup);
            ASSERT_GE(given.size(), 20);
            for (auto it = given.cbegin(); it != given.cend(); ++it) {
                SCOPED_TRACE(it.key().toStdString());
                EXPECT_EQ(reached.value(it.key()).name(QColor::HexArgb).toStdString(),
                          it.value().name(QColor::HexArgb).toStdString());
            }
        }
        // The window holds the scheme's own colours (spot checks across the
        // roles: the first, a middle and the last one given).
        const QColor windowColour = paletteGroup(*window, "active")->property("window").value<QColor>();
        EXPECT_EQ(windowColour, expected.color(QPalette::Active, QPalette::Window));
        EXPECT_EQ(paletteGroup(*button, "disabled")->property("text").value<QColor>(),
                  expected.color(QPalette::Disabled, QPalette::Text));
        EXPECT_EQ(paletteGroup(*button, "inactive")->property("highlight").value<QColor>(),
                  expected.color(QPalette::Inactive, QPalette::Highlight));
        if (lastWindowColour.isValid() && windowColour != lastWindowColour)
            ++windowColourChanges;
        lastWindowColour = windowColour;
    }
    // The table really changed the colours, and more than once.
    EXPECT_GE(windowColourChanges, 2);
}

} // namespace WaveSchemeTests
