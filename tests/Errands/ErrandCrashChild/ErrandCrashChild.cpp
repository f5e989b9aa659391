// errand-crash-child: the program the errand crash test kills over and over.
//
//   errand-crash-child <errand folder> <service address> <errand count>
//
// It opens the errand store in the folder as a fresh program would, makes the
// errands asked "<folder name> errand 1".."<folder name> errand N" that are
// not there yet, resumes every
// errand that was left running and then runs them all against the service at
// the address. Its one tool is a paid stand-in for web_search: each call sends
// one request to the service under the call's key, so the service's log holds
// every charged call. It prints "ready" once the store is loaded and "settled"
// with each errand's status when nothing runs any more, then ends.
#include "oru/Client/AIDataConsent.h"
#include "tests/Errands/ErrandRecordFixture.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace {

const QString kSearch = QStringLiteral("web_search");
// The stand-in's price, in millionths of a dollar.
constexpr qint64 kSearchPrice = 5000;

TaskToolFamily paidSearch()
{
    TaskToolFamily family;
    family.insert(kSearch, TaskTool::make([](TaskArguments arguments, TaskToolLive live) -> QCoro::Task<TaskToolOutcome> {
        // Journaled on disk first, as every charged call must be.
        co_await live.starting();
        Json::Value body = Json::Value::object();
        body["key"] = Json::fromQString(arguments.callKey);
        const Json::Value reply = co_await TaskAPI::post(QStringLiteral("/v1/crash/search"), std::move(body),
                                                        arguments.callKey);
        const auto text = reply.contains("text") && reply["text"].is_string()
                              ? QString::fromStdString(reply["text"].get<std::string>())
                              : QStringLiteral("no results");
        co_return TaskToolOutcome{.content = text};
    }));
    return family;
}

OruTask newErrand(const QString &ask)
{
    return ErrandRecordFixture::fresh(ask, QDateTime::currentDateTimeUtc());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: errand-crash-child <errand folder> <service address> <errand count>\n");
        return 2;
    }
    const QString root = args.at(1);
    const int count = args.at(3).toInt();

    MemoryUserDefaults defaults;
    UserDefaults::install(&defaults);
    MemoryKeychain keychain;
    Keychain::install(&keychain);
    AIDataConsentStore::set(AIDataConsent::allowed);
    OruAPI::setBaseURLForTesting(QUrl(args.at(2)));

    TaskStore store(root);
    OruTest::run(store.whenLoaded());
    std::printf("ready\n");
    std::fflush(stdout);

    TaskRunnersServices services;
    services.store = &store;
    services.families.web = [](const TaskErrandToolSources &) { return paidSearch(); };
    services.families.level = [](const QString &) -> std::optional<TaskPermissionLevel> {
        return TaskPermissionLevel::always;
    };
    services.prompt = []() -> QCoro::Task<TaskPromptContext> {
        co_return TaskPromptContext{QStringLiteral("Tuesday 2026-12-15"), QStringLiteral("UTC"), QStringLiteral("en"),
                                    QString()};
    };
    TaskRunner::Parts base; // the live backend, the standard clock
    base.prices = {{kSearch, kSearchPrice}};
    services.makeRunner = TaskRunner::maker(base);
    TaskRunners registry(std::move(services));

    // Errands left from an earlier run pick up where they were.
    registry.resumeAll();

    QSet<QString> asks;
    for (const OruTask &task : store.tasks())
        asks.insert(task.ask);
    QList<std::shared_ptr<TaskRunnerControl>> runners;
    for (int i = 1; i <= count; ++i) {
        const QString ask = QStringLiteral("%1 errand %2").arg(QFileInfo(root).fileName()).arg(i);
        if (asks.contains(ask))
            continue;
        auto runner = OruTest::run(registry.start(newErrand(ask)));
        if (!runner) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(ask));
            return 1;
        }
        runner->resume();
    }
    for (const OruTask &task : store.tasks()) {
        if (auto runner = registry.runner(task.id))
            runners.append(runner);
    }

    const bool settled = OruTest::spinUntil(
        [&] {
            for (const auto &runner : runners) {
                if (runner->isWorking())
                    return false;
            }
            return true;
        },
        50000);
    store.waitForDisk();
    std::printf("%s\n", settled ? "settled" : "still working");
    for (const OruTask &task : store.tasks())
        std::printf("%s %s\n", qPrintable(task.ask), qPrintable(toRaw(task.status)));
    std::fflush(stdout);
    UserDefaults::install(nullptr);
    Keychain::install(nullptr);
    // The pool's threads end before the program does, so what each kept for
    // itself (the crypto library's per-thread state among it) is freed by its
    // own exit rather than left behind for the leak check at exit.
    QThreadPool::globalInstance()->waitForDone();
    return settled ? 0 : 1;
}
