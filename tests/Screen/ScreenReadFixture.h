/*
 * Gives the read tests a common ground: a fake tree, a system that knows the app and its helper,
 * and a clock that moves only when told. Tests build windows and buttons with the helpers below,
 * adjust the members and then read. queries() and processes() are built from app, system, stop and
 * clock as they stand at the call, so such changes have to come first.
 */
#pragma once
// A fake app in front for the read tests: an accessibility tree with the
// app's pid, a hand-described system around it, and the call's processes,
// stop flag and deadline on a manual clock.
#include "oru/Platform/ContinuousClock.h"
#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/AccessibleFake.h"
#include "oru/Screen/ScreenQueries.h"

#include "Screen/LiveScreenFakes.h"

#include <gtest/gtest.h>

#include <memory>

class ScreenReadFixture : public ::testing::Test
{
protected:
    static constexpr qint32 kAppPid = 4242;
    static constexpr qint32 kHelperPid = 5151;
    static constexpr qint32 kStrangerPid = 6161;
    static constexpr qint32 kOwnPid = 1;

    ScreenReadFixture()
    {
        system.ownPid = kOwnPid;
        app = liveApp(kAppPid, QStringLiteral("org.example.Mail"), vouched("org.example.Mail", "example"));
        app.name = QStringLiteral("Mail");
        // The system gets its own copy. A test that later changes app alters what it reads for,
        // but not what the system says about this pid.
        system.apps.insert(kAppPid, app);
        ScreenApp helper = liveApp(kHelperPid, QStringLiteral("org.example.MailViewer"),
                                      vouched("org.example.MailViewer", "example"));
        helper.name = QStringLiteral("Viewer");
        system.apps.insert(kHelperPid, helper);
        // These two entries decide who belongs to the app: the helper answers to the app's pid,
        // the stranger to 77, which is no app known here.
        system.bosses.insert(kHelperPid, kAppPid);
        system.bosses.insert(kStrangerPid, 77);
    }

    ScreenQueries queries(qint64 milliseconds = ScreenQueries::kCallMilliseconds)
    {
        return ScreenQueries::make(ScreenQueries::cannotSeeReason(), stop, milliseconds, clock);
    }
    ScreenProcesses processes(ScreenReach within = ScreenReach::ordinary)
    {
        return ScreenProcesses(app, kOwnPid, system, within);
    }
    // A window of the app at (100, 50), 800 × 600.
    AccessibleFakeNodeRef window(const QString &title = QStringLiteral("Inbox"))
    {
        // Goes into the list "windows" of the app element, not among its ordinary children.
        auto made = fake.add(fake.app(), QStringLiteral("frame"), title, QStringLiteral("windows"));
        framed(made, 100, 50, 800, 600);
        return made;
    }
    static void framed(const AccessibleFakeNodeRef &node, double x, double y, double width, double height)
    {
        node->attributes.insert(QStringLiteral("position"), AccessibleValue::ofPoint(x, y));
        node->attributes.insert(QStringLiteral("size"), AccessibleValue::ofSize(width, height));
    }
    AccessibleFakeNodeRef button(const AccessibleFakeNodeRef &parent, const QString &title)
    {
        auto made = fake.add(parent, QStringLiteral("push button"), title);
        // The "click" action is what makes the button pressable, shown as "tap" in the document.
        made->actions = {QStringLiteral("click")};
        return made;
    }

    ManualClock clock;
    // A shared pointer, so that a test can put in a new stop after the old one was raised.
    std::shared_ptr<ScreenStop> stop = std::make_shared<ScreenStop>();
    AccessibleFake fake{kAppPid};
    LiveFakeSystem system;
    ScreenApp app;
};
