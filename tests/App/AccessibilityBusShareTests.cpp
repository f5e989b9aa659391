#include "oru/App/AccessibilityBusShare.h"
#include "oru/Screen/Live/AtspiBus.h"
#include "support/PeerBus.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace AccessibilityBusShareTests {

using namespace std::chrono_literals;

// A look-up the test lets finish when it says so, counting how often it ran.
struct HeldLookUp
{
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> runs{0};
    std::function<std::shared_ptr<AtspiBus>()> answer;

    std::shared_ptr<AtspiBus> run()
    {
        ++runs;
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return released; });
        return answer();
    }
    void release()
    {
        {
            const std::lock_guard guard(lock);
            released = true;
        }
        changed.notify_all();
    }
};

template <class Done>
bool waitFor(Done done)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::shared_ptr<AtspiBus> disconnectedBus()
{
    return std::make_shared<AtspiBus>(QDBusConnection(QStringLiteral("no-accessibility-bus")));
}

// Two parts asking at once (dictation and screen control at launch) make one
// look-up and take its answer, whether it found a bus or not.
TEST(AccessibilityBusShare, PartsAskingWhileALookUpRunsTakeItsAnswer)
{
    OruTest::PeerBus peer(QStringLiteral("accessibility-share"));
    const auto connected = std::make_shared<AtspiBus>(peer.client);
    ASSERT_TRUE(connected->isConnected());
    struct Case
    {
        const char *name;
        std::shared_ptr<AtspiBus> found;
    };
    for (const Case &c : {Case{"a bus was found", connected}, Case{"no bus was found", nullptr},
                          Case{"the bus found is not up", disconnectedBus()}}) {
        SCOPED_TRACE(c.name);
        HeldLookUp lookUp;
        lookUp.answer = [&c] { return c.found; };
        AccessibilityBusShare share([&lookUp] { return lookUp.run(); });

        std::shared_ptr<AtspiBus> first, second;
        std::thread asker([&] { first = share.get(); });
        EXPECT_TRUE(waitFor([&] { return lookUp.runs.load() == 1; }));
        std::thread other([&] { second = share.get(); });
        // The second asker waits for the look-up rather than starting one.
        EXPECT_TRUE(waitFor([&] { return share.waiting() == 1 || lookUp.runs.load() > 1; }));
        EXPECT_EQ(share.waiting(), 1);
        lookUp.release();
        asker.join();
        other.join();

        EXPECT_EQ(lookUp.runs.load(), 1);
        EXPECT_EQ(first, c.found);
        EXPECT_EQ(second, c.found);
        EXPECT_EQ(share.waiting(), 0);
    }
}

// A bus that is up is handed to every later caller; when none was found, or
// the one found is not up, the next caller looks again (a first spoken
// selection after a launch that found no bus still finds one that came up).
TEST(AccessibilityBusShare, ALaterCallerLooksAgainOnlyWhenNoBusIsUp)
{
    OruTest::PeerBus peer(QStringLiteral("accessibility-share-later"));
    const auto connected = std::make_shared<AtspiBus>(peer.client);
    ASSERT_TRUE(connected->isConnected());
    const auto fresh = std::make_shared<AtspiBus>(peer.client);
    struct Case
    {
        const char *name;
        std::shared_ptr<AtspiBus> firstFound;
        int runsAfterSecond;
        std::shared_ptr<AtspiBus> secondGets;
    };
    for (const Case &c : {Case{"up: kept", connected, 1, connected}, Case{"none: looked for again", nullptr, 2, fresh},
                          Case{"not up: looked for again", disconnectedBus(), 2, fresh}}) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        AccessibilityBusShare share([&] {
            ++runs;
            return runs == 1 ? c.firstFound : fresh;
        });
        EXPECT_EQ(share.get(), c.firstFound);
        EXPECT_EQ(share.get(), c.secondGets);
        EXPECT_EQ(runs, c.runsAfterSecond);
    }
}

// A look-up that fails leaves no caller waiting and lets the next one look.
TEST(AccessibilityBusShare, ALookUpThatThrowsLetsTheNextCallerLook)
{
    int runs = 0;
    AccessibilityBusShare share([&runs]() -> std::shared_ptr<AtspiBus> {
        if (++runs == 1)
            throw std::runtime_error("the session bus went away");
        return nullptr;
    });
    EXPECT_THROW(share.get(), std::runtime_error);
    EXPECT_EQ(share.get(), nullptr);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(share.waiting(), 0);
}

} // namespace AccessibilityBusShareTests
