#pragma once
// Shared set-up of the errand client tests: a temporary home, in-memory
// defaults (AI-data consent allowed) and keychain, a recording activity
// holder, a manual continuous clock, the fake service as the API endpoint,
// and helpers that run a coroutine to its end on the main thread.
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruBalance.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/ManualClockHelpers.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>

namespace TaskTest {

using namespace std::chrono_literals;

using OruTest::errorAs;
using OruTest::finish;
using OruTest::Outcome;
using OruTest::spinFor;
using OruTest::spinUntil;
using OruTest::start;
using OruTest::whatOf;

class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        UserDefaults::install(&defaults);
        Keychain::install(&keychain);
        ProcessActivity::install(&activity);
        ContinuousClock::install(&clock);
        AIDataConsentStore::set(AIDataConsent::allowed);
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        OruBalance::shared().resetForTesting();
    }

    void TearDown() override
    {
        // Let queued releases and balance updates run before the fakes go.
        spinFor(20);
        OruAPI::setBaseURLForTesting({});
        fake.stop();
        ContinuousClock::install(nullptr);
        ProcessActivity::install(nullptr);
        Keychain::install(nullptr);
        UserDefaults::install(nullptr);
    }

    // Waits until the only sleeper due before the idle limits is the
    // three-second repeat, then lets it pass.
    void passRepeatDelay()
    {
        const auto due = clock.now() + 3s;
        ASSERT_TRUE(spinUntil([&] { return OruTest::sleeperDueBy(clock, due); }))
            << "no repeat was scheduled";
        EXPECT_EQ(*clock.nextDeadline(), due);
        clock.advance(3s);
    }

    TempHome home;
    MemoryUserDefaults defaults;
    MemoryKeychain keychain;
    RecordingProcessActivity activity;
    ManualClock clock;
    FakeService fake;
};

} // namespace TaskTest
