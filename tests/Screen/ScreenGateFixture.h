/*
 * Drives a ScreenAccess over fakes that all live in one test fixture. The constructor describes an
 * app with one window and one button, then builds the gate, which reads the lock, levels, clock
 * and pause count through pointers to the fixture's members, so a test steers a gate that already
 * exists by changing those members. A call goes in through failureOfCall, which pairs a scripted
 * tool with hooks writing to a LiveRecord and returns whatever was thrown. Afterwards the test
 * compares the record, the tool's counters and the lock's owner.
 */
#pragma once
// A gate over a hand-described system and an in-memory app in front, with
// its own screen memory, screen lock, levels and a manual clock whose pause
// moves time on, plus live hooks that record what the run asked for and a
// screen tool scripted by the test.
#include "oru/Platform/ContinuousClock.h"
#include "oru/Screen/AccessibleFake.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include "Screen/LiveScreenFakes.h"
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

// A screen tool whose steps the test writes.
struct ScriptedScreenTool final : ScreenTool
{
    QString toolName = QStringLiteral("screen_tap");
    QString toolRow = QStringLiteral("screen.act");
    // May stay empty, and check then raises no objection. planning and running have no such
    // fallback: left empty, they throw std::bad_function_call when the gate reaches them.
    std::function<std::optional<QString>(const TaskArguments &)> checking;
    std::function<ScreenPlan(ScreenCall &, ScreenAccess &)> planning;
    std::function<TaskToolOutcome(ScreenCall &, const ScreenPlan &, ScreenAccess &)> running;
    // Mutable because the overrides are const. Each counter goes up before the scripted step is
    // called, so a step that throws is counted too.
    mutable int checks = 0;
    mutable int plans = 0;
    mutable int runs = 0;

    QString name() const override { return toolName; }
    QString row() const override { return toolRow; }
    std::optional<QString> check(const TaskArguments &arguments) const override
    {
        ++checks;
        return checking ? checking(arguments) : std::nullopt;
    }
    QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                    std::shared_ptr<ScreenAccess> access) const override
    {
        // The coroutine frame owns both shared pointers, so the references given to planning stay
        // valid for the whole step.
        ++plans;
        co_return planning(*call, *access);
    }
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access) const override
    {
        ++runs;
        co_return running(*call, plan, *access);
    }
};

// What the live hooks saw.
struct LiveRecord
{
    // Texts in the order they came. An empty string is a real entry: a waiting call sends it to
    // clear its line.
    QStringList progress;
    QList<TaskApproval> cards;
    // Counts the call that throws as well. With neverFrom at 2, the first call passes, the second
    // throws, and the count stands at 2.
    int permittedCalls = 0;
    int startingCalls = 0;
    // permitted throws from this call on (1-based); 0: never.
    int neverFrom = 0;
    // Read after whileAsking has run, so that hook can still change the answer.
    TaskApprovalAnswer answer = TaskApprovalAnswer::allow;
    // Runs once the card is recorded and before the answer is given, which is the moment a test
    // uses for things that happen while the card is up.
    std::function<void()> whileAsking;
    CancelSource cancel;
};

class ScreenGateFixture : public ::testing::Test
{
protected:
    static constexpr qint32 kOwnPid = 1;
    static constexpr qint32 kAppPid = 4242;
    // First part of the call key made by arguments(), and so the errand an allowance belongs to
    // unless a test passes another.
    static constexpr const char *kErrand = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

    ScreenGateFixture()
    {
        system->ownPid = kOwnPid;
        app = liveApp(kAppPid, QStringLiteral("org.example.Mail"), vouched("org.example.Mail", "deb:mail"));
        app.name = QStringLiteral("Mail");
        system->apps.insert(kAppPid, app);
        system->list.windows = {ScreenWindowEntry{kAppPid, 0, true}};
        system->list.apps.insert(kAppPid, ScreenAppEntry{app.bundle, true});
        window = fake.add(fake.app(), QStringLiteral("frame"), QStringLiteral("Inbox"), QStringLiteral("windows"));
        window->attributes.insert(QStringLiteral("position"), AccessibleValue::ofPoint(0, 0));
        window->attributes.insert(QStringLiteral("size"), AccessibleValue::ofSize(800, 600));
        send = fake.add(window, QStringLiteral("push button"), QStringLiteral("Send"));
        send->actions = {QStringLiteral("click")};
        // The button spans 10 to 90 across and 10 to 30 down, so it lies inside the 800 by 600
        // window.
        send->attributes.insert(QStringLiteral("position"), AccessibleValue::ofPoint(10, 10));
        send->attributes.insert(QStringLiteral("size"), AccessibleValue::ofSize(80, 20));
        access = makeAccess();
    }

    // Each gate made here shares the fixture's lock, errands, levels and clock through raw
    // pointers, so none may be used after the fixture is gone.
    std::shared_ptr<ScreenAccess> makeAccess()
    {
        ScreenAccess::Parts parts;
        parts.system = system;
        AccessibleFake *tree = &fake;
        // Only pid 4242 has a tree; another pid gets a null element.
        parts.appElement = [tree](qint32 pid) -> AccessibleElementRef {
            return pid == tree->pid() ? tree->element(tree->app()) : nullptr;
        };
        parts.errands = &errands;
        QHash<QString, TaskPermissionLevel> *table = &levels;
        // Looks the name up at the time of the check, so a level changed in mid-test counts from
        // the next check on. A name not in the table gives nullopt, which is not the same as a
        // level of never.
        parts.level = [table](const QString &name) -> std::optional<TaskPermissionLevel> {
            const auto found = table->constFind(name);
            if (found == table->constEnd())
                return std::nullopt;
            return *found;
        };
        parts.lock = &lock;
        ManualClock *manual = &clock;
        int *count = &pauses;
        std::function<void()> *hook = &onPause;
        // This lambda is no coroutine itself. It passes its captures on as arguments, so movePause
        // keeps them in its own frame and does not depend on the lambda staying alive.
        parts.pause = [manual, count, hook](qint64 ms, CancelToken cancel) -> QCoro::Task<void> {
            return movePause(manual, count, hook, ms, std::move(cancel));
        };
        parts.clock = &clock;
        return std::make_shared<ScreenAccess>(std::move(parts));
    }

    // Stands in for waiting without any real delay: a pause of 250 ms moves the manual clock by
    // 250 ms and returns. A pause that is already cancelled is neither counted nor moves the
    // clock.
    static QCoro::Task<void> movePause(ManualClock *manual, int *count, std::function<void()> *hook, qint64 ms,
                                       CancelToken cancel)
    {
        cancel.throwIfCancelled();
        ++*count;
        manual->advance(std::chrono::milliseconds(ms));
        // The hook runs after the count went up, so a test on pauses == 3 fires inside the third
        // pause.
        if (*hook)
            (*hook)();
        // Checked again because the hook may have cancelled; the same pause then ends the wait,
        // with no further round.
        cancel.throwIfCancelled();
        co_return;
    }

    // Each hook holds the record by shared pointer, so the record lives as long as the hooks do.
    // The cancel token is taken here, and cancelling the record's source later still reaches the
    // call.
    TaskToolLive liveFor(const std::shared_ptr<LiveRecord> &record)
    {
        TaskToolLive live;
        live.progress = [record](const QString &text) { record->progress << text; };
        live.permitted = [record] {
            ++record->permittedCalls;
            if (record->neverFrom > 0 && record->permittedCalls >= record->neverFrom)
                throw TaskLevelRefusal();
        };
        live.starting = [record]() -> QCoro::Task<void> {
            ++record->startingCalls;
            co_return;
        };
        live.answer = [record](TaskApproval card) -> QCoro::Task<TaskApprovalAnswer> {
            record->cards << card;
            if (record->whileAsking)
                record->whileAsking();
            co_return record->answer;
        };
        live.cancel = record->cancel.token();
        return live;
    }

    // The key becomes errand + "/call-1", so two calls made with the defaults belong to the same
    // errand.
    TaskArguments arguments(const QString &json = QStringLiteral("{}"), const QString &errand = QString::fromLatin1(kErrand))
    {
        TaskArguments made = TaskArguments::parse(json);
        made.callKey = errand + QStringLiteral("/call-1");
        return made;
    }

    // The plan of a tap on the Send button.
    ScreenPlan sendPlan(ScreenReach reach = ScreenReach::ordinary) const
    {
        ScreenPlan plan;
        plan.app = app;
        // The reach picks the path through approval: ordinary offers a card that can cover the
        // errand, askEveryTime warns on each call, and protected_ is refused with no card.
        plan.reach = reach;
        plan.heading = QStringLiteral("Oru wants to click");
        plan.detail = QStringLiteral("“Send” in Mail");
        return plan;
    }

    // The smallest tool that gets through a whole call. Its plan is built from app when the step
    // runs, and it holds this, so it must not be run after the fixture is gone.
    std::shared_ptr<ScriptedScreenTool> tapTool()
    {
        auto tool = std::make_shared<ScriptedScreenTool>();
        tool->planning = [this](ScreenCall &, ScreenAccess &) { return sendPlan(); };
        tool->running = [](ScreenCall &call, const ScreenPlan &plan, ScreenAccess &gate) {
            // The tool hands in the allowance itself from its running step. The tool passed along
            // is a default one, screen_tap under screen.act, whatever name or row the calling tool
            // was given.
            gate.recordAllowance(call, ScriptedScreenTool{}, plan);
            TaskToolOutcome done;
            done.content = QStringLiteral("{\"done\":true}");
            return done;
        };
        return tool;
    }

    // Returns null when the call succeeds, and only then writes outcome. The record is not reset,
    // so its counts add up over calls that share it.
    std::exception_ptr failureOfCall(const ScreenToolRef &tool, TaskArguments args,
                                     const std::shared_ptr<LiveRecord> &record, TaskToolOutcome *outcome = nullptr)
    {
        std::exception_ptr failure;
        try {
            TaskToolOutcome got = OruTest::run(access->runCall(tool, std::move(args), liveFor(record), {}));
            if (outcome)
                *outcome = got;
        } catch (...) {
            failure = std::current_exception();
        }
        return failure;
    }

    static QString refusalText(const std::exception_ptr &failure)
    {
        const auto refusal = OruTest::errorAs<TaskToolRefusal>(failure);
        // Any other error becomes a marked text, so a failed comparison prints what was really
        // thrown.
        return refusal ? refusal->content() : QStringLiteral("<not a refusal: %1>").arg(QString::fromStdString(OruTest::whatOf(failure)));
    }
    static QString refused(const QString &reason) { return ScreenAccess::refusal(reason).content(); }

    ManualClock clock;
    std::shared_ptr<LiveFakeSystem> system = std::make_shared<LiveFakeSystem>();
    AccessibleFake fake{kAppPid};
    AccessibleFakeNodeRef window;
    AccessibleFakeNodeRef send;
    ScreenApp app;
    TaskScreenErrands errands;
    ScreenLock lock;
    QHash<QString, TaskPermissionLevel> levels;
    int pauses = 0;
    std::function<void()> onPause;
    // Declared last so that it is destroyed first, before the clock, lock, levels and tree that
    // the gate points to.
    std::shared_ptr<ScreenAccess> access;
};
