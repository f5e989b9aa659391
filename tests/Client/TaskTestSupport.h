#pragma once
// Shared set-up of the errand client tests: a temporary home, in-memory
// defaults (AI-data consent allowed) and keychain, a recording activity
// holder, a manual continuous clock, the fake service as the API endpoint,
// and helpers that run a coroutine to its end on the main thread.
#include "OruMac/Client/AIDataConsent.h"
#include "OruMac/Client/OruAPI.h"
#include "OruMac/Client/OruBalance.h"
#include "OruMac/Platform/ContinuousClock.h"
#include "OruMac/Platform/Keychain.h"
#include "OruMac/Platform/ProcessActivity.h"
#include "OruMac/Platform/UserDefaults.h"
#include "support/FakeService.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace TaskTest {

using namespace std::chrono_literals;

inline bool spinUntil(const std::function<bool()> &done, int boundMs = 15000)
{
    QDeadlineTimer bound(boundMs);
    while (!done() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Spins the event loop for a while, for checks that something did NOT happen.
inline void spinFor(int ms)
{
    QDeadlineTimer bound(ms);
    while (!bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template<class T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Starts the task now; the outcome fills in when it ends.
template<class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<void> {
        try {
            out->value.emplace(co_await std::move(t));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

template<class T>
std::shared_ptr<Outcome<T>> finish(QCoro::Task<T> task)
{
    auto outcome = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return outcome->done; })) << "the call did not end";
    return outcome;
}

template<class E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// A failure's description for assertion messages.
inline std::string whatOf(const std::exception_ptr &error)
{
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        UserDefaults::setStandardForTesting(&defaults);
        Keychain::setStandardForTesting(&keychain);
        ProcessActivity::setStandardForTesting(&activity);
        ContinuousClock::setStandardForTesting(&clock);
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
        ContinuousClock::setStandardForTesting(nullptr);
        ProcessActivity::setStandardForTesting(nullptr);
        Keychain::setStandardForTesting(nullptr);
        UserDefaults::setStandardForTesting(nullptr);
    }

    // Waits until the only sleeper due before the idle limits is the
    // three-second repeat, then lets it pass.
    void passRepeatDelay()
    {
        const auto due = clock.now() + 3s;
        ASSERT_TRUE(spinUntil([&] { return clock.nextDeadline() && *clock.nextDeadline() <= due; }))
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
