#pragma once
// A suite run against our Qt Quick test window on a private X server and
// session bus with a real accessibility bus. The desktop is started once for
// the suite; where it could not be, every test says why and skips (fails in CI).
#include "ScreenTestApp/LiveDesktop.h"

#include "Screen/LiveScreenFakes.h"
#include "support/LiveRequirement.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace OruScreenTest {

class LiveDesktopSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_desktop = std::make_unique<LiveDesktop>();
        if (s_desktop->start(s_whyNot))
            s_pid = s_desktop->launch(QStringLiteral(ORU_SCREEN_TEST_APP), {}, s_whyNot);
    }
    static void TearDownTestSuite()
    {
        s_desktop.reset();
        s_pid = 0;
    }

    // A suite's own SetUp calls this first and returns when IsSkipped() or
    // HasFatalFailure() (in CI a missing desktop fails instead of skipping).
    void SetUp() override
    {
        ORU_LIVE_REQUIRE(s_pid != 0, "no accessibility bus to test against: " + s_whyNot.toStdString());
    }

    // The test window as the system would describe it.
    static ScreenApp testApp()
    {
        ScreenApp app =
            liveApp(qint32(s_pid), QStringLiteral("ai.example.ScreenTest"), vouched("ai.example.ScreenTest", "example"));
        app.name = QStringLiteral("Screen test");
        return app;
    }

    // Suites run one after another, so they can share one slot.
    static inline std::unique_ptr<LiveDesktop> s_desktop;
    static inline QString s_whyNot;
    static inline qint64 s_pid = 0;
};

} // namespace OruScreenTest
