// The errand crash test: a separate program runs errands whose steps ask for
// a paid tool, and the test kills it with SIGKILL at random moments, then
// starts it again on the same errand folder, many times over. Afterwards a
// last run goes to the end undisturbed, and the fake service's log and the
// records on disk must show that
// - no charged call went out twice, and none under two different keys;
// - every model step was sent under one key only: a step cut off by a kill
//   goes out again under its own key, and no reply is lost or asked for anew;
// - every errand picked up again and ended done, each call answered once.
//
// The kill moments come from a seeded generator; the seed is printed, and
// ORU_CRASH_SEED=<seed> replays a run.
#include "oru/Client/OruTask.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>
#include <random>

namespace ErrandCrashTests {

namespace {

constexpr int kRounds = 20;
constexpr int kKillsPerRound = 10;
constexpr int kErrandsPerRound = 2;
// Paid searches each errand asks for before it ends.
constexpr int kSearches = 3;
constexpr qint64 kStepCost = 10;
const char *const kDone = "Done.";

std::string line(const nlohmann::json &delta)
{
    return nlohmann::json{{"choices", nlohmann::json::array({{{"delta", delta}}})},
                          {"oru", {{"cost_micro", kStepCost}}}}
        .dump();
}

FakeService::Reply streamOf(const nlohmann::json &delta)
{
    return FakeService::Reply::stream(FakeService::StreamScript().data(line(delta)).done().end());
}

// Where in its errand a step stands: the errand's ask and the tool results it carries.
struct Position
{
    QString ask;
    int results = 0;
    bool operator==(const Position &) const = default;
};

// The service's side: the next step follows from the transcript alone, so a
// step sent again gets the same answer, as the real service gives for a key
// it has seen.
struct Script
{
    std::mutex mutex;
    QHash<QString, QList<Position>> stepKeys; // step key -> where each sending stood
    QSet<QString> answered;

    FakeService::Reply step(const FakeService::Request &request)
    {
        const nlohmann::json body = request.json();
        Position at;
        if (body.is_object() && body.contains("messages")) {
            for (const auto &message : body["messages"]) {
                const std::string role = message.value("role", "");
                if (role == "user" && at.ask.isEmpty())
                    at.ask = QString::fromStdString(message.value("content", ""));
                if (role == "tool")
                    ++at.results;
            }
        }
        const QString key = QString::fromUtf8(request.header(TaskAPI::kIdempotencyKeyHeader));
        {
            std::lock_guard lock(mutex);
            stepKeys[key].append(at);
            answered.insert(key);
        }
        if (at.results >= kSearches)
            return streamOf({{"content", kDone}});
        const nlohmann::json call{{"index", 0},
                                  {"id", "s" + std::to_string(at.results + 1)},
                                  {"type", "function"},
                                  {"function", {{"name", "web_search"}, {"arguments", R"({"query":"trains"})"}}}};
        return streamOf({{"tool_calls", nlohmann::json::array({call})}});
    }

    FakeService::Reply receipt(const FakeService::Request &request)
    {
        const nlohmann::json body = request.json();
        const QString key = QString::fromStdString(body.is_object() ? body.value("key", "") : "");
        std::lock_guard lock(mutex);
        if (answered.contains(key))
            return FakeService::Reply::json(200, {{"status", "charged"}, {"cost_micro", kStepCost}});
        return FakeService::Reply::json(200, {{"status", "unknown"}});
    }
};

QString childPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/errand-crash-child"));
}

class ErrandCrash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFileInfo::exists(childPath())) << qPrintable(childPath());
        fake.on("POST", TaskAPI::kCompletionsPath,
                FakeService::Handler([this](const FakeService::Request &r) { return script.step(r); }));
        fake.on("POST", TaskAPI::kReceiptPath,
                FakeService::Handler([this](const FakeService::Request &r) { return script.receipt(r); }));
        fake.on("POST", "/v1/crash/search", FakeService::Reply::json(200, {{"text", "found"}}).after(15));
        // Its own thread, so the test may block on the child while it serves.
        ASSERT_TRUE(fake.startOnThread());
    }

    QString roundFolder(int round) const
    {
        return folder.filePath(QStringLiteral("round-%1").arg(round, 2, 10, QLatin1Char('0')));
    }

    // Starts the child on a round's folder; it is up once it says "ready".
    void launch(QProcess &child, int round)
    {
        child.setProgram(childPath());
        child.setArguments({roundFolder(round), fake.baseUrl().toString(), QString::number(kErrandsPerRound)});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        ASSERT_TRUE(child.waitForStarted(10000));
        // A generous wait: a sanitized child starting on a machine busy with
        // other builds has taken over ten seconds to load its store.
        while (!child.canReadLine())
            ASSERT_TRUE(child.waitForReadyRead(60000)) << "the child never said ready";
        ASSERT_EQ(child.readLine().trimmed(), QByteArray("ready"));
    }

    QTemporaryDir folder;
    Script script;
    FakeService fake;
};

TEST_F(ErrandCrash, KilledAtRandomTheErrandsNeverPayTwiceLoseNoStepAndEndDone)
{
    const QByteArray seedText = qgetenv("ORU_CRASH_SEED");
    const unsigned seed = seedText.isEmpty() ? std::random_device{}() : seedText.toUInt();
    std::printf("errand crash seed: %u (replay with ORU_CRASH_SEED=%u)\n", seed, seed);
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(1, 120);

    int kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kKillsPerRound; ++k) {
            QProcess child;
            launch(child, round);
            if (HasFatalFailure())
                return;
            // On purpose: the kill lands at a random point of the run
            // (the seed replays the same pauses, if not the same points).
            QThread::msleep(delayMs(random));
            child.kill(); // SIGKILL
            ASSERT_TRUE(child.waitForFinished(10000));
            ++kills;
        }
        // The last run of the round goes to the end undisturbed.
        QProcess child;
        launch(child, round);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
        ASSERT_EQ(child.exitCode(), 0) << out.constData();
    }
    EXPECT_GE(kills, 200);

    // Charged calls: one request per call, under the call's one key.
    QHash<QString, int> sentByKey;
    QHash<QString, QSet<QString>> keysByCall; // "<errand>/<call id>" -> keys
    for (const FakeService::Request &request : fake.requests("POST", "/v1/crash/search")) {
        const QString key = QString::fromUtf8(request.header(TaskAPI::kIdempotencyKeyHeader));
        const QStringList parts = key.split(QLatin1Char('/'));
        ASSERT_EQ(parts.size(), 3) << qPrintable(key);
        EXPECT_EQ(request.json().value("key", ""), key.toStdString());
        ++sentByKey[key];
        keysByCall[parts.at(0) + QLatin1Char('/') + parts.at(2)].insert(key);
    }
    for (auto it = sentByKey.cbegin(); it != sentByKey.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << "charged call sent twice: " << qPrintable(it.key());
    for (auto it = keysByCall.cbegin(); it != keysByCall.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1) << "one charged call under several keys: " << qPrintable(it.key());

    // Model steps: each position of each errand went out under one key, and
    // a key always carried the same position.
    QHash<QString, QSet<QString>> keysByPosition;
    {
        std::lock_guard lock(script.mutex);
        for (auto it = script.stepKeys.cbegin(); it != script.stepKeys.cend(); ++it) {
            for (const Position &at : it.value()) {
                EXPECT_EQ(at, it.value().first()) << "one step key carried two steps: " << qPrintable(it.key());
                keysByPosition[at.ask + QStringLiteral("#%1").arg(at.results)].insert(it.key());
            }
        }
    }
    for (auto it = keysByPosition.cbegin(); it != keysByPosition.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1) << "a step was asked for anew under another key: " << qPrintable(it.key());

    // Every errand ended done, each search answered once, nothing left open.
    int errands = 0;
    int interruptedCalls = 0;
    for (int round = 0; round < kRounds; ++round) {
        TaskStore store(roundFolder(round));
        OruTest::run(store.whenLoaded());
        ASSERT_EQ(store.tasks().size(), kErrandsPerRound) << "round " << round;
        for (const OruTask &task : store.tasks()) {
            ++errands;
            SCOPED_TRACE(task.ask.toStdString());
            EXPECT_EQ(task.status, TaskStatus::done);
            EXPECT_FALSE(task.pendingKey.has_value());
            EXPECT_FALSE(task.inFlight.has_value());
            EXPECT_EQ(task.transcript.last().content.value_or(QString()), QString::fromUtf8(kDone));
            QStringList called;
            QMap<QString, QString> results;
            for (const TaskMessage &message : task.transcript) {
                for (const TaskToolCall &call : message.toolCalls.value_or(QList<TaskToolCall>()))
                    called.append(call.id);
                if (message.role == QLatin1String("tool")) {
                    const QString id = message.toolCallID.value_or(QString());
                    EXPECT_FALSE(results.contains(id)) << "answered twice: " << qPrintable(id);
                    results.insert(id, message.content.value_or(QString()));
                }
            }
            EXPECT_EQ(called, (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
            for (const QString &id : called) {
                ASSERT_TRUE(results.contains(id)) << "no result for " << qPrintable(id);
                const QString result = results.value(id);
                const QString call = task.id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/') + id;
                // A search result on record was paid for exactly once; a call
                // cut off by a kill is closed with the note, never run again.
                if (result.startsWith(QLatin1String("found"))) {
                    EXPECT_EQ(keysByCall.value(call).size(), 1) << qPrintable(call);
                } else {
                    EXPECT_EQ(result, QString::fromUtf8(TaskPaidCallJournal::kPaidCallNote)) << qPrintable(call);
                    ++interruptedCalls;
                }
            }
        }
    }
    EXPECT_EQ(errands, kRounds * kErrandsPerRound);

    // How much the kills hit, for the reader of a run (it varies with the seed).
    int resentSteps = 0;
    for (auto it = script.stepKeys.cbegin(); it != script.stepKeys.cend(); ++it)
        resentSteps += it.value().size() > 1 ? 1 : 0;
    std::printf("errand crash: %d kills, %d charged calls sent, %d cut off by a kill, %d steps sent again under their key\n",
                kills, int(sentByKey.size()), interruptedCalls, resentSteps);
}

} // namespace

}  // namespace ErrandCrashTests
