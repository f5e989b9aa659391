#pragma once
// A runner wired to a scripted model service, an in-memory store whose saves
// can be made to fail, a manual continuous clock and a settable wall clock.
//
// Each step the runner sends takes the next scripted outcome (a reply or a
// failure); a step marked `hold` waits until the test releases it, so a stop,
// a pause or a deletion can land while it is in flight.
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Platform/ContinuousClock.h"

#include "support/EventLoopHelpers.h"

#include <QDateTime>

#include <deque>
#include <memory>
#include <variant>

namespace RunnerTest {

inline const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-12-15T09:00:00Z"), Qt::ISODate);

struct Hold
{
};
using Outcome = std::variant<TaskStepReply, std::exception_ptr, Hold>;

inline TaskStepReply reply(std::optional<QString> text, QList<TaskToolCall> calls = {}, qint64 cost = 0)
{
    TaskStepReply r;
    r.content = std::move(text);
    r.calls = std::move(calls);
    r.costMicro = cost;
    return r;
}

inline std::exception_ptr failure(TaskAPIError error)
{
    return std::make_exception_ptr(error);
}

inline TaskToolCall call(const QString &id, const QString &name, const QString &arguments = QStringLiteral("{}"))
{
    return TaskToolCall{id, name, arguments};
}

// What the scripted service saw and still has to say.
struct Service
{
    std::deque<Outcome> script;
    QStringList keys;
    QList<QList<TaskMessage>> messages;
    QList<bool> streamed;
    QList<QByteArray> tools;
    std::optional<OnceBox<TaskStepReply>> held;
    // Receipts of earlier steps, by key; a key without one is still held.
    QMap<QString, TaskReceipt> receipts;
    QStringList receiptKeys;
    // A held step that a cancellation does not end: its reply still comes.
    bool heldIgnoresCancel = false;

    QCoro::Task<TaskStepReply> answer(CancelToken token)
    {
        if (script.empty())
            throw TaskAPIError::malformed(); // a test that sends more than it scripted fails loudly below
        Outcome next = script.front();
        script.pop_front();
        if (auto *r = std::get_if<TaskStepReply>(&next))
            co_return *r;
        if (auto *e = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*e);
        OnceBox<TaskStepReply> box;
        if (!heldIgnoresCancel)
            box.failOnCancel(token);
        held = box;
        co_return co_await box;
    }
};

// Simple TaskStepReply <-> chat completion coding for the plain send.
inline Json::Value completionOf(const TaskStepReply &r)
{
    Json::Value message = Json::Value::object();
    if (r.content)
        message["content"] = r.content->toStdString();
    Json::Value choice = Json::Value::object();
    choice["message"] = message;
    Json::Value completion = Json::Value::object();
    completion["choices"] = Json::Value::array({choice});
    return completion;
}

struct Harness
{
    ManualClock clock;
    QDateTime wallNow = kStart;
    std::shared_ptr<Service> service = std::make_shared<Service>();
    QList<OruTask> saves;
    bool failSaves = false;
    int saveAttempts = 0;
    QList<OruTask> restored;
    QList<TaskToolCall> dispatched;
    bool dispatchGoesOn = false;
    std::shared_ptr<TaskRunner> runner;

    static OruTask newTask(const QString &ask = QStringLiteral("Plan my week"))
    {
        OruTask task;
        task.id = QUuid::createUuid();
        task.ask = ask;
        task.title = OruTask::makeTitle(ask);
        task.status = TaskStatus::running;
        task.createdAt = kStart;
        task.updatedAt = kStart;
        task.transcript = {TaskMessage{QStringLiteral("user"), ask, std::nullopt, std::nullopt}};
        task.version = OruTask::kCurrentVersion;
        return task;
    }

    TaskRunner::Parts parts()
    {
        TaskRunner::Parts p;
        p.clock = &clock;
        p.now = [this] { return wallNow; };
        p.prompt = []() -> QCoro::Task<TaskPromptContext> {
            co_return TaskPromptContext{QStringLiteral("Tuesday 2026-12-15"), QStringLiteral("UTC"),
                                        QStringLiteral("en"), QString()};
        };
        p.persist = [this](OruTask task) -> QCoro::Task<bool> {
            ++saveAttempts;
            if (failSaves)
                co_return false;
            saves.append(task);
            co_return true;
        };
        p.restoreCached = [this](const OruTask &task) { restored.append(task); };
        std::shared_ptr<Service> s = service;
        p.backend.stream = [s](QList<TaskMessage> messages, QString key, QByteArray tools,
                               CancelToken token) -> QCoro::Task<TaskStepReply> {
            s->keys.append(key);
            s->messages.append(messages);
            s->streamed.append(true);
            s->tools.append(tools);
            co_return co_await s->answer(token);
        };
        p.backend.post = [s](QString, Json::Value, QString key, CancelToken token) -> QCoro::Task<Json::Value> {
            s->keys.append(key);
            s->messages.append(QList<TaskMessage>());
            s->streamed.append(false);
            s->tools.append(QByteArray());
            co_return completionOf(co_await s->answer(token));
        };
        p.backend.receipt = [s](QString key, CancelToken) -> QCoro::Task<TaskReceipt> {
            s->receiptKeys.append(key);
            co_return s->receipts.value(key, TaskReceipt::held());
        };
        p.dispatchCall = [this](std::shared_ptr<TaskRunner>, TaskToolCall c) -> QCoro::Task<bool> {
            dispatched.append(c);
            co_return dispatchGoesOn;
        };
        return p;
    }

    TaskRunner &make(OruTask task)
    {
        runner = TaskRunner::make(std::move(task), parts());
        return *runner;
    }

    // Resumes and lets the run go as far as it can without the test.
    void resumeAndSettle()
    {
        runner->resume();
        OruTest::spinUntil([&] { return !runner->isWorking() || service->held.has_value(); });
        OruTest::drainEvents();
    }

    void release(TaskStepReply r)
    {
        std::optional<OnceBox<TaskStepReply>> box = std::exchange(service->held, std::nullopt);
        box->fulfil(std::move(r));
        OruTest::spinUntil([&] { return !runner->isWorking(); });
    }
    void release(TaskAPIError error)
    {
        std::optional<OnceBox<TaskStepReply>> box = std::exchange(service->held, std::nullopt);
        box->fail(error);
        OruTest::spinUntil([&] { return !runner->isWorking(); });
    }

    const OruTask &task() const { return runner->task(); }
    QStringList noteTexts() const
    {
        QStringList notes;
        for (const TaskStep &step : task().steps) {
            if (step.kind == TaskStep::Kind::note)
                notes.append(step.text.value_or(QString()));
        }
        return notes;
    }
};

} // namespace RunnerTest
