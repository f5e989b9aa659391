// The read document of our own Qt Quick test window read over a real
// accessibility bus, on a private X server and session bus: what the model
// would see, and a press on an item of it. Skipped, saying why, where that
// desktop cannot be started.
#include "oru/Platform/Json.h"
#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/ScreenActions.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/Read/ScreenRead.h"

#include "Screen/LiveDesktopSuite.h"
#include "Screen/LiveScreenFakes.h"

#include <QTest>

#include <gtest/gtest.h>

namespace ScreenReadOverBusTests {

namespace {

// Gives each test the running test app and a system that describes that one process. Reads go over
// the real bus, while the system around the app stays a fake.
class ScreenReadOverBus : public OruScreenTest::LiveDesktopSuite
{
protected:
    void SetUp() override
    {
        LiveDesktopSuite::SetUp();
        // A skip or fatal failure in the base SetUp() ends only that function and returns here.
        // Without this check testApp() would be called with no desktop running.
        if (IsSkipped() || HasFatalFailure())
            return;
        app = testApp();
        system.apps.insert(app.pid, app);
    }

    // Reads the live tree anew on each call, with new queries and thus a new time limit, so a test
    // can compare the app before and after an action.
    ScreenRead read()
    {
        auto queries = ScreenQueries::make(ScreenQueries::cannotSeeReason(), stop,
                                              ScreenQueries::kCallMilliseconds);
        return ScreenRead::readFront(AccessibleLive::application(s_desktop->bus(), app.pid), app, system, queries,
                                        ScreenReach::ordinary);
    }

    // Finds the first item of the kind whose shown text or label matches; a field is therefore
    // found by its content as well as by its title. The item is returned as a copy and may outlive
    // the read it came from.
    static std::optional<ScreenItem> itemTitled(const ScreenRead &read, const QString &kind, const QString &text)
    {
        for (const ScreenItem &item : read.items()) {
            if (item.node.kind() == kind && (item.node.shownText() == text || item.node.label() == text))
                return item;
        }
        return std::nullopt;
    }

    LiveFakeSystem system;
    ScreenApp app;
    std::shared_ptr<ScreenStop> stop = std::make_shared<ScreenStop>();
};

} // namespace

TEST_F(ScreenReadOverBus, TheDocumentShowsTheWindowAsTheModelWouldSeeIt)
{
    const ScreenRead document = read();
    ASSERT_LE(document.json().size(), ScreenRead::kMaxUnits);
    const Json::Value parsed = Json::parse(document.json().toUtf8());
    EXPECT_EQ(Json::toQString(parsed["front"]["app"]), QStringLiteral("Screen test"));
    ASSERT_EQ(parsed["windows"].size(), 1u);
    EXPECT_EQ(Json::toQString(parsed["windows"][0]["title"]), QStringLiteral("Oru screen test"));
    EXPECT_EQ(parsed["more"].get<qint64>(), 0);

    const auto button = itemTitled(document, QStringLiteral("button"), QStringLiteral("Press me"));
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(button->node.actionNames(), QStringList{QStringLiteral("tap")});
    // "Ada" is the text in the field, not its title, because a field shows its value.
    const auto name = itemTitled(document, QStringLiteral("field"), QStringLiteral("Ada"));
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(name->node.focused);
    EXPECT_TRUE(name->node.actionNames().contains(QStringLiteral("type")));
    const auto box = itemTitled(document, QStringLiteral("checkbox"), QStringLiteral("Remember"));
    ASSERT_TRUE(box.has_value());
    // Checked on the raw text, since the order of keys and the explicit false are part of what the
    // document promises.
    EXPECT_TRUE(document.json().contains(QStringLiteral("\"text\":\"Remember\",\"checked\":false")));

    // The password field has to be listed as secure first. Otherwise the missing password text
    // would prove nothing, as the field might simply not have been read.
    bool sawPassword = false;
    for (const ScreenItem &item : document.items())
        sawPassword = sawPassword || item.node.secure;
    EXPECT_TRUE(sawPassword);
    EXPECT_FALSE(document.json().contains(QStringLiteral("hunter2")));
}

TEST_F(ScreenReadOverBus, PressingAnItemOfTheReadActsInTheApp)
{
    const ScreenRead before = read();
    const auto button = itemTitled(before, QStringLiteral("button"), QStringLiteral("Press me"));
    ASSERT_TRUE(button.has_value());
    // Acts through the element kept in the item of an earlier read, as a later tool call would.
    // The outcome must be done, with no stop raised.
    const ScreenActionOutcome pressed = ScreenActions::press(*button->node.element, *stop);
    EXPECT_EQ(pressed, (ScreenActionOutcome{AccessibleActionResult::done, false}));
    // The app updates its label on its own time.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Each poll is a complete read, because an older document does not follow the app. Either
        // count is accepted, so the test also passes if the button had already been pressed once.
        const ScreenRead after = read();
        return itemTitled(after, QStringLiteral("text"), QStringLiteral("Pressed 1")).has_value()
               || itemTitled(after, QStringLiteral("text"), QStringLiteral("Pressed 2")).has_value();
    }));
}

}  // namespace ScreenReadOverBusTests
