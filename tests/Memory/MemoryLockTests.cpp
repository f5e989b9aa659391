// The Memory lock: which answers of the owner check open Memory, what waits
// for them, and switching the lock itself.
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace MemoryLockTests {

namespace {

using OruTest::spinUntil;
using Readiness = OwnerCheck::Readiness;

// An owner check whose answers the test gives. readiness() answers `ready`
// at once unless `holdReadiness` is set; confirmOwner() waits until answer().
class ScriptedOwnerCheck final : public OwnerCheck
{
public:
    // Used only when readiness is not held; a held call gets its value from release() instead.
    Readiness ready = Readiness::Ready;
    // Takes effect after answer() has been called, and then the answer's value no longer matters.
    bool confirmThrows = false;
    bool holdReadiness = false;

    int readinessCalls = 0;
    // Gets one entry for each confirmOwner() call, so its size doubles as the number of prompts.
    QStringList reasons;

    QCoro::Task<Readiness> readiness() override
    {
        // Counted before anything can suspend, so held calls are included.
        ++readinessCalls;
        if (holdReadiness) {
            OnceBox<Readiness> box;
            // One copy is kept for the test to fulfil while the coroutine awaits the other; copies
            // of the box share a single result. A second held call would replace the kept copy and
            // leave the first waiting.
            heldReadiness = box;
            co_return co_await box;
        }
        co_return ready;
    }

    QCoro::Task<bool> confirmOwner(QString reason) override
    {
        reasons << reason;
        OnceBox<bool> box;
        pendingAsk = box;
        // Suspends here until the test calls answer(), which stands for the time the prompt is on
        // screen.
        const bool passed = co_await box;
        if (confirmThrows)
            throw std::runtime_error("the prompt broke");
        co_return passed;
    }

    bool waitingForAnswer() const { return pendingAsk.has_value(); }
    void answer(bool passed)
    {
        ASSERT_TRUE(pendingAsk.has_value()) << "no owner check is waiting";
        OnceBox<bool> box = *pendingAsk;
        // Cleared before fulfilling. Should the resumed coroutine lead to a new ask straight away,
        // that ask sets the member again, and a later reset would wipe it out.
        pendingAsk.reset();
        box.fulfil(passed);
    }
    void release(Readiness readiness)
    {
        ASSERT_TRUE(heldReadiness.has_value());
        OnceBox<Readiness> box = *heldReadiness;
        // Same order as in answer(): empty the member first, then wake the waiter.
        heldReadiness.reset();
        box.fulfil(readiness);
    }
    void failReadiness()
    {
        ASSERT_TRUE(heldReadiness.has_value());
        OnceBox<Readiness> box = *heldReadiness;
        heldReadiness.reset();
        // The exception comes out of the co_await inside readiness(), so the lock sees a look-up
        // that breaks and not one that reports Unable.
        box.fail(std::make_exception_ptr(std::runtime_error("no answer")));
    }

    std::optional<OnceBox<Readiness>> heldReadiness;
    std::optional<OnceBox<bool>> pendingAsk;
};

struct LockFixture
{
    // Kept as a shared pointer beside the lock so that the test can steer the same object the lock
    // asks. It is declared first because the lock is constructed from it.
    std::shared_ptr<ScriptedOwnerCheck> check = std::make_shared<ScriptedOwnerCheck>();
    MemoryLock lock{check};
    QStringList ran;

    // A check still waiting would keep its coroutine suspended for good.
    ~LockFixture()
    {
        // Readiness goes first, and with Unable, because that answer leads to no prompt; Ready
        // would start a new ask during clean-up.
        if (check->heldReadiness)
            check->release(Readiness::Unable);
        if (check->pendingAsk)
            check->answer(false);
        // Runs while the lock and the list of names still exist, since resumed coroutines and
        // recorded actions may use both.
        OruTest::drainEvents();
    }

    MemoryLock::Action record(const QString &name)
    {
        // Captures the fixture by pointer, so the action may only run while the fixture is alive.
        return [this, name] { ran << name; };
    }
};

// None says that the case expects no prompt, so there is nothing to answer.
enum class Answer { Pass, Refuse, Throw, None };

// What the person reads after each kind of answer: a refusal says "try
// again"; a check that could not ask at all says so and why.
TEST(MemoryLock, AnObstacleIsToldApartFromARefusal)
{
    using Obstacle = OwnerCheck::Obstacle;
    const struct
    {
        const char *name;
        Readiness readiness;
        bool passes;
        Obstacle obstacle;
        bool opens;
        // An empty text stands for no failure.
        QString failure;
        // The obstacle whose explanation is shown. With none the detail must be empty, even when
        // the check was unable to ask.
        Obstacle detailOf;
    } cases[] = {
        {"passed", Readiness::Ready, true, Obstacle::none, true, {}, Obstacle::none},
        {"refused", Readiness::Ready, false, Obstacle::none, false, MemoryLock::kFailedText, Obstacle::none},
        {"no agent to ask", Readiness::Ready, false, Obstacle::noAgent, false, MemoryLock::kCannotCheckText, Obstacle::noAgent},
        {"no action to ask with", Readiness::Unable, false, Obstacle::noAction, false, MemoryLock::kCannotCheckText, Obstacle::noAction},
        {"no polkit", Readiness::Unable, false, Obstacle::noService, false, MemoryLock::kCannotCheckText, Obstacle::noService},
        {"unable for an unknown reason", Readiness::Unable, false, Obstacle::none, false, MemoryLock::kCannotCheckText, Obstacle::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This check answers by itself, so the test only has to wait for the result.
        auto check = std::make_shared<InMemoryOwnerCheck>(c.readiness, c.passes, c.obstacle);
        MemoryLock lock(check);
        bool ran = false;
        lock.unlock([&] { ran = true; });
        // Waits for either outcome. Waiting for asking() to turn false would not do, as it is
        // false before the request has got anywhere too.
        ASSERT_TRUE(spinUntil([&] { return lock.unlockedThisLaunch() || lock.hasFailure(); }));
        EXPECT_EQ(lock.unlockedThisLaunch(), c.opens);
        EXPECT_EQ(ran, c.opens);
        EXPECT_EQ(lock.failureText(), c.failure);
        EXPECT_EQ(lock.failureDetail(), MemoryLock::obstacleDetail(c.detailOf));
        EXPECT_EQ(lock.failureDetail().isEmpty(), c.detailOf == Obstacle::none);
        // An owner check that is not Ready must not be asked at all.
        EXPECT_EQ(check->asks(), c.readiness == Readiness::Ready ? 1 : 0);
        EXPECT_FALSE(lock.asking());
    }
    // A later pass clears both lines.
    auto check = std::make_shared<InMemoryOwnerCheck>(Readiness::Ready, false, Obstacle::noAgent);
    MemoryLock lock(check);
    lock.unlock();
    ASSERT_TRUE(spinUntil([&] { return lock.hasFailure(); }));
    check->setPasses(true);
    // Both have to change: the obstacle describes the previous attempt and would otherwise be
    // reported again alongside a pass.
    check->setObstacle(Obstacle::none);
    lock.unlock();
    ASSERT_TRUE(spinUntil([&] { return lock.unlockedThisLaunch(); }));
    EXPECT_FALSE(lock.hasFailure());
    EXPECT_EQ(lock.failureDetail(), QString());
}

TEST(MemoryLock, TheOwnerCheckDecidesWhetherWaitingActionsRun)
{
    const struct
    {
        const char *name;
        Readiness ready;
        // The look-up itself fails here. The expected outcome matches Unable: closed, no prompt,
        // and the text that says checking was not possible.
        bool readinessThrows;
        Answer answer;
        bool unlocked;
        std::optional<QString> failure;
        bool prompted;
    } cases[] = {
        {"passed", Readiness::Ready, false, Answer::Pass, true, std::nullopt, true},
        {"refused", Readiness::Ready, false, Answer::Refuse, false, MemoryLock::kFailedText, true},
        {"prompt broke", Readiness::Ready, false, Answer::Throw, false, MemoryLock::kFailedText, true},
        {"no password", Readiness::NoPassword, false, Answer::None, true, std::nullopt, false},
        {"cannot check", Readiness::Unable, false, Answer::None, false, MemoryLock::kCannotCheckText, false},
        {"check unreachable", Readiness::Ready, true, Answer::None, false, MemoryLock::kCannotCheckText, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LockFixture f;
        f.check->ready = c.ready;
        // Holding the look-up keeps the request open while three unlock() calls pile up on it,
        // which is what the count of one look-up below depends on.
        f.check->holdReadiness = true;
        f.check->confirmThrows = c.answer == Answer::Throw;
        QSignalSpy askingChanges(&f.lock, &MemoryLock::askingChanged);

        f.lock.unlock(f.record(QStringLiteral("first")));
        f.lock.unlock(); // joins the running request without an action
        f.lock.unlock(f.record(QStringLiteral("second")));
        if (c.readinessThrows)
            f.check->failReadiness();
        else
            f.check->release(c.ready);
        if (c.prompted) {
            ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
            EXPECT_TRUE(f.lock.asking());
            EXPECT_TRUE(f.ran.isEmpty()) << "nothing runs before the answer";
            // For the Throw case this passes false, but confirmOwner() throws before returning it;
            // the lock is expected to treat that like a refusal.
            f.check->answer(c.answer == Answer::Pass);
        }
        ASSERT_TRUE(spinUntil([&] { return !f.lock.asking(); }));
        // In the cases without a prompt asking() was never true, so the wait above ends at once
        // and the remaining work is done here.
        OruTest::drainEvents();

        EXPECT_EQ(f.check->readinessCalls, 1) << "one request for every waiting action";
        EXPECT_EQ(f.check->reasons, c.prompted ? QStringList{MemoryLock::kReason} : QStringList{});
        // Two changes are one switch on and one switch off. Without a prompt there are none, so
        // looking up readiness does not count as asking.
        EXPECT_EQ(askingChanges.count(), c.prompted ? 2 : 0);
        EXPECT_EQ(f.lock.unlockedThisLaunch(), c.unlocked);
        EXPECT_EQ(f.lock.failure(), c.failure);
        EXPECT_EQ(f.ran, c.unlocked ? (QStringList{QStringLiteral("first"), QStringLiteral("second")}) : QStringList{});

        // Dropped actions stay dropped: a later pass runs only its own action.
        if (!c.unlocked) {
            f.check->ready = Readiness::Ready;
            // From here the look-up answers at once with Ready, so the retry goes straight to the
            // prompt.
            f.check->holdReadiness = false;
            f.check->confirmThrows = false;
            f.lock.unlock(f.record(QStringLiteral("later")));
            ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
            f.check->answer(true);
            ASSERT_TRUE(spinUntil([&] { return f.lock.unlockedThisLaunch(); }));
            // Had the refusal kept its queue, first and second would appear here as well.
            EXPECT_EQ(f.ran, QStringList{QStringLiteral("later")});
            EXPECT_EQ(f.lock.failure(), std::nullopt) << "a pass clears the last failure";
        }
    }
}

TEST(MemoryLock, OnceOpenActionsRunAtOnceAndNestedOnesDoNotWait)
{
    LockFixture f;
    f.lock.unlock();
    ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
    f.check->answer(true);
    ASSERT_TRUE(spinUntil([&] { return f.lock.unlockedThisLaunch(); }));

    // No event loop runs between this call and the comparison below, so an open lock has to run
    // the action before unlock() returns.
    f.lock.unlock([&] {
        f.ran << QStringLiteral("outer-start");
        f.lock.unlock(f.record(QStringLiteral("nested")));
        f.ran << QStringLiteral("outer-end");
    });
    EXPECT_EQ(f.ran, (QStringList{QStringLiteral("outer-start"), QStringLiteral("nested"), QStringLiteral("outer-end")}))
        << "runs inside the call, without another check";
    EXPECT_EQ(f.check->readinessCalls, 1);
    EXPECT_FALSE(f.lock.asking());
}

TEST(MemoryLock, AnActionQueuedWhileTheQueueRunsFindsTheLockOpen)
{
    LockFixture f;
    f.lock.unlock([&] {
        f.ran << QStringLiteral("a-start");
        // Runs while the lock is still working through its queue. It must find the lock open and
        // run in place, between a-start and a-end; being appended to the queue would put from-a
        // after b.
        f.lock.unlock(f.record(QStringLiteral("from-a")));
        f.ran << QStringLiteral("a-end");
    });
    // The exception must stay inside the lock: it may neither reach the event loop nor keep b from
    // running.
    f.lock.unlock([&] { throw std::runtime_error("a failing action"); });
    f.lock.unlock(f.record(QStringLiteral("b")));
    ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
    f.check->answer(true);
    // Four entries are a-start, from-a, a-end and b; the throwing action records nothing.
    ASSERT_TRUE(spinUntil([&] { return f.ran.size() == 4; }));
    EXPECT_EQ(f.ran, (QStringList{QStringLiteral("a-start"), QStringLiteral("from-a"), QStringLiteral("a-end"),
                                  QStringLiteral("b")}))
        << "queue order kept, and a failing action does not stop the rest";
}

TEST(MemoryLock, AnOverrideReplacesTheSystemPrompt)
{
    for (const bool passed : {true, false}) {
        SCOPED_TRACE(passed ? "passed" : "refused");
        LockFixture f;
        std::vector<std::function<void(bool)>> completions;
        // The completions are stored and not called, so the test decides when each prompt ends and
        // can call an old one again.
        f.lock.setAskOverride([&](std::function<void(bool)> done) { completions.push_back(std::move(done)); });
        f.lock.unlock(f.record(QStringLiteral("a")));
        f.lock.unlock(f.record(QStringLiteral("b")));
        // Checked without spinning: the override is called from inside unlock(), and the second
        // call joins the request already open.
        ASSERT_EQ(completions.size(), 1u) << "one prompt for both";
        EXPECT_TRUE(f.lock.asking());
        // Takes effect during the call, so the state is compared without waiting.
        completions.front()(passed);
        EXPECT_FALSE(f.lock.asking());
        EXPECT_EQ(f.lock.unlockedThisLaunch(), passed);
        EXPECT_EQ(f.ran, passed ? (QStringList{QStringLiteral("a"), QStringLiteral("b")}) : QStringList{});
        EXPECT_EQ(f.lock.failure(), passed ? std::nullopt : std::optional(MemoryLock::kFailedText));
        EXPECT_EQ(f.check->readinessCalls, 0) << "the system is not asked";

        // A completion called again must not decide a later request.
        if (!passed) {
            f.lock.unlock(f.record(QStringLiteral("c")));
            ASSERT_EQ(completions.size(), 2u);
            // This completion belongs to the refused first request. Its true must leave the second
            // request asking, closed, and with its action c still waiting.
            completions.front()(true);
            EXPECT_FALSE(f.lock.unlockedThisLaunch());
            EXPECT_TRUE(f.lock.asking());
            EXPECT_TRUE(f.ran.isEmpty());
        }
    }
}

TEST(MemoryLock, OpensWithoutAPromptOnlyWhenThereIsNoPassword)
{
    enum class Before { Nothing, Asking, Override };
    const struct
    {
        const char *name;
        Readiness ready;
        Before before;
        bool unlocked;
        // In the case with a prompt up, the single look-up is the one unlock() made;
        // openIfNoPasscode() adds none. With an override it does not look at all, hence 0.
        int readinessCalls;
    } cases[] = {
        {"no password", Readiness::NoPassword, Before::Nothing, true, 1},
        {"has a password", Readiness::Ready, Before::Nothing, false, 1},
        {"cannot tell", Readiness::Unable, Before::Nothing, false, 1},
        {"while a prompt is up", Readiness::NoPassword, Before::Asking, false, 1},
        {"with an override", Readiness::NoPassword, Before::Override, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LockFixture f;
        if (c.before == Before::Asking) {
            // Uses the default Ready, so a real prompt comes up before the account is made to look
            // as if it had no password.
            f.lock.unlock();
            ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
        }
        if (c.before == Before::Override)
            f.lock.setAskOverride([](std::function<void(bool)>) {});
        // Set only after the prompt is up. A look-up made now would answer NoPassword and open the
        // lock, which the case must show does not happen.
        f.check->ready = c.ready;
        f.lock.openIfNoPasscode();
        OruTest::drainEvents();
        EXPECT_EQ(f.lock.unlockedThisLaunch(), c.unlocked);
        EXPECT_EQ(f.lock.failure(), std::nullopt) << "the gate shows no failure for this";
        EXPECT_EQ(f.check->readinessCalls, c.readinessCalls);
        EXPECT_TRUE(f.check->reasons.size() == (c.before == Before::Asking ? 1 : 0)) << "never prompts";
    }
}

TEST(MemoryLock, NoPasswordFoundLateDoesNotOverrideARunningPrompt)
{
    LockFixture f;
    f.check->holdReadiness = true;
    f.lock.openIfNoPasscode();
    f.lock.openIfNoPasscode(); // joins the look-up under way
    // Held right after the calls, with no event loop in between, so the look-up starts inside
    // openIfNoPasscode().
    ASSERT_TRUE(f.check->heldReadiness.has_value());
    EXPECT_EQ(f.check->readinessCalls, 1);
    // The override makes unlock() ask at once, so a prompt is up while the earlier look-up is
    // still unanswered.
    f.lock.setAskOverride([](std::function<void(bool)>) {});
    f.lock.unlock(f.record(QStringLiteral("a")));
    ASSERT_TRUE(f.lock.asking());
    // The late answer alone would open the lock. It has to be dropped, because a request has
    // started since the look-up began.
    f.check->release(Readiness::NoPassword);
    OruTest::drainEvents();
    EXPECT_FALSE(f.lock.unlockedThisLaunch()) << "the prompt on screen decides";
    EXPECT_TRUE(f.ran.isEmpty());
}

TEST(MemoryLock, SwitchingTheLockOffPassesThroughItWhenItStandsInTheWay)
{
    const QString key = MemoryLock::kLockSettingKey;
    const struct
    {
        const char *name;
        std::optional<DefaultsValue> stored;
        // A lock already opened this launch no longer stands in the way, so switching it off needs
        // no further prompt.
        bool unlockedBefore;
        bool wanted;
        // Switching on is None in both cases, as making things stricter needs no proof. Switching
        // off asks only while the lock is closed and the setting reads as on, which includes an
        // absent value and the text "no".
        Answer answer;
        // After a refusal the stored value must be as it was, so an absent setting stays absent
        // and is not written as true.
        std::optional<DefaultsValue> expected;
    } cases[] = {
        {"on", DefaultsValue(false), false, true, Answer::None, DefaultsValue(true)},
        {"on when absent", std::nullopt, false, true, Answer::None, DefaultsValue(true)},
        {"off, absent, passed", std::nullopt, false, false, Answer::Pass, DefaultsValue(false)},
        {"off, absent, refused", std::nullopt, false, false, Answer::Refuse, std::nullopt},
        {"off, on, refused", DefaultsValue(true), false, false, Answer::Refuse, DefaultsValue(true)},
        {"off, not a Boolean, passed", DefaultsValue(QStringLiteral("no")), false, false, Answer::Pass,
         DefaultsValue(false)},
        {"off, already open", DefaultsValue(true), true, false, Answer::None, DefaultsValue(false)},
        {"off, already off", DefaultsValue(false), false, false, Answer::None, DefaultsValue(false)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LockFixture f;
        MemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(key, *c.stored);
        if (c.unlockedBefore) {
            f.lock.unlock();
            ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
            f.check->answer(true);
            ASSERT_TRUE(spinUntil([&] { return f.lock.unlockedThisLaunch(); }));
        }
        // Opening the lock beforehand has already used one prompt. For the already open case the
        // count is 1 before and 1 after, a difference of 0.
        const int promptsBefore = int(f.check->reasons.size());
        f.lock.setLockEnabled(c.wanted, defaults);
        if (c.answer != Answer::None) {
            ASSERT_TRUE(spinUntil([&] { return f.check->waitingForAnswer(); }));
            // Writing early would switch the lock off even if the person then refused.
            EXPECT_EQ(defaults.value(key), c.stored) << "nothing changes before the answer";
            f.check->answer(c.answer == Answer::Pass);
            ASSERT_TRUE(spinUntil([&] { return !f.lock.asking(); }));
        }
        OruTest::drainEvents();
        EXPECT_EQ(int(f.check->reasons.size()) - promptsBefore, c.answer == Answer::None ? 0 : 1);
        EXPECT_EQ(defaults.value(key), c.expected);
    }
}

TEST(MemoryLock, TheSettingReadsAsOnUnlessItIsFalse)
{
    const struct
    {
        // Only a stored Boolean false turns the lock off. The number 0 and the text "false" read
        // as on, so a value of an unexpected type leaves Memory locked.
        std::optional<DefaultsValue> stored;
        bool on;
    } cases[] = {
        {std::nullopt, true},
        {DefaultsValue(true), true},
        {DefaultsValue(false), false},
        {DefaultsValue(qint64(0)), true},
        {DefaultsValue(QStringLiteral("false")), true},
    };
    for (const auto &c : cases) {
        MemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(MemoryLock::kLockSettingKey, *c.stored);
        EXPECT_EQ(MemoryLock::lockSettingOn(defaults), c.on);
    }
}

TEST(MemoryLock, ALockGoneBeforeTheAnswerRunsNothing)
{
    // The fixture is not used here, because the check has to outlive the lock and still hold an
    // unanswered ask.
    auto check = std::make_shared<ScriptedOwnerCheck>();
    bool ran = false;
    {
        MemoryLock lock(check);
        lock.unlock([&] { ran = true; });
        ASSERT_TRUE(spinUntil([&] { return check->waitingForAnswer(); }));
    }
    // Resumes the waiting coroutine after its lock is destroyed. It must notice that and stop,
    // without running the queued action.
    check->answer(true);
    OruTest::drainEvents();
    EXPECT_FALSE(ran);
}

TEST(MemoryLock, OtherThreadsSeeTheUnlock)
{
    LockFixture f;
    // Reads on a separate thread, and get() blocks until that read is done. The result therefore
    // shows what another thread sees at that moment.
    const auto readElsewhere = [&] { return std::async(std::launch::async, [&] { return f.lock.unlockedThisLaunch(); }).get(); };
    EXPECT_FALSE(readElsewhere());
    // Opens without a prompt, so the test needs no answer to reach the unlocked state.
    f.check->ready = Readiness::NoPassword;
    f.lock.unlock();
    ASSERT_TRUE(spinUntil([&] { return f.lock.unlockedThisLaunch(); }));
    EXPECT_TRUE(readElsewhere());
}

TEST(MemoryLock, AGoingLockLeavesALaterInstalledOneInPlace)
{
    auto first = std::make_unique<MemoryLock>(std::make_shared<ScriptedOwnerCheck>());
    MemoryLock second(std::make_shared<ScriptedOwnerCheck>());
    MemoryLock::install(first.get());
    EXPECT_EQ(&MemoryLock::shared(), first.get());
    MemoryLock::install(&second);
    // A destroyed lock may withdraw only itself. Clearing the shared pointer regardless would
    // remove the second lock, which was installed after it.
    first.reset();
    EXPECT_EQ(&MemoryLock::shared(), &second);
    // Uninstalls the second lock before it goes out of scope, so later tests do not start with it
    // in place.
    MemoryLock::install(nullptr);
}

} // namespace

}  // namespace MemoryLockTests
