// How long an exchange may rely on what its caller set up: once the caller has
// stopped listening, the network thread still winds the exchange down, and by
// then the caller's clock may be gone.
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UrlSession.h"
#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace ExchangeLifetimeTests {

using OruTest::errorAs;
using OruTest::spinUntil;

TEST(ExchangeLifetime, CancelledExchangeLeavesAClockFreedBeforeItsAbortAlone)
{
    FakeService fake;
    ASSERT_TRUE(fake.start());
    fake.on("POST", "/v1/step", FakeService::Reply::stream(FakeService::StreamScript().data("one").hang()));

    auto clock = std::make_unique<ManualClock>();
    ContinuousClock::install(clock.get());
    UrlSession session;

    // The line callback holds the network thread, so the abort that the
    // cancellation queues there runs only after the clock is freed.
    struct Held
    {
        std::atomic<bool> entered{false};
        QSemaphore release;
    };
    auto held = std::make_shared<Held>();
    UrlRequest request;
    request.url = QUrl(fake.baseUrl().toString() + "/v1/step");
    request.method = "POST";
    request.body = "a body, so the abort reports upload progress";
    CancelSource cancel;
    const auto out = OruTest::start(session.lines(
        request, {},
        [held](QByteArray) {
            held->entered = true;
            held->release.acquire();
            return true;
        },
        cancel.token()));
    ASSERT_TRUE(spinUntil([&] { return held->entered.load(); }));

    cancel.cancel();
    ASSERT_TRUE(out->done);
    const auto error = errorAs<UrlError>(out->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), UrlError::Code::cancelled);

    ContinuousClock::install(nullptr);
    clock.reset();
    held->release.release();
    // The session's end waits for its network thread, which first runs the
    // queued abort: under the address sanitizer a touch of the freed clock
    // fails here.
}

}  // namespace ExchangeLifetimeTests
