// The launch's own work: settings of older versions, the one health probe of
// a normal launch, the launch services run once the store is open (or, after
// a background start, once a window is asked for), and the linked folders and
// device link started on every launch.
#include "oru/App/Launch/LaunchMigrations.h"
#include "oru/App/Launch/LegacyMemoryImport.h"
#include "oru/App/Launch/LaunchServices.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/TempHome.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>

namespace LaunchServicesTests {

namespace {

// The old value is matched exactly: "dark" gives night, "light" gives day, and another string such
// as "Dark" gives system. A value that is not a string gives no wave at all, and a wave already
// stored wins over the old setting.
TEST(LaunchMigrations, TheOldAppearanceBecomesTheWaveOnlyWhenNoWaveWasStored)
{
    const struct
    {
        std::optional<QString> wave;
        // Held as a raw defaults value, not a string, so that a row can put a number under the old
        // key.
        std::optional<DefaultsValue> appearance;
        std::optional<QString> expectedWave;
    } cases[] = {
        {std::nullopt, DefaultsValue(QStringLiteral("dark")), QStringLiteral("night")},
        {std::nullopt, DefaultsValue(QStringLiteral("light")), QStringLiteral("day")},
        {std::nullopt, DefaultsValue(QStringLiteral("Dark")), QStringLiteral("system")},
        {std::nullopt, DefaultsValue(QStringLiteral("auto")), QStringLiteral("system")},
        {std::nullopt, DefaultsValue(qint64(1)), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("sunset"), DefaultsValue(QStringLiteral("light")), QStringLiteral("sunset")},
    };
    for (const auto &c : cases) {
        // Fresh defaults for each row: a wave written for one row would otherwise count as already
        // stored in the next.
        MemoryUserDefaults defaults;
        if (c.wave)
            defaults.set(QStringLiteral("oru-wave"), DefaultsValue(*c.wave));
        if (c.appearance)
            defaults.set(QStringLiteral("oru-appearance"), *c.appearance);
        LaunchMigrations::migrateAppearance(defaults);
        EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-wave")), c.expectedWave);
        EXPECT_FALSE(defaults.contains(QStringLiteral("oru-appearance"))) << "the old key goes in every case";
    }
}

// One launch against the fake service, with hooks that write down what ran.
class LaunchTest : public ::testing::Test
{
protected:
    // The service has to be running before its address is handed to the API. The session becomes
    // the shared one, and an index left by an earlier test is cleared.
    void SetUp() override
    {
        ASSERT_TRUE(fake.start());
        fake.on("GET", "/healthz", FakeService::Reply::json(200, {{"ok", true}}));
        OruAPI::setBaseURLForTesting(fake.baseUrl());
        UrlSession::install(&session);
        ChatIndex::install(nullptr);
    }
    // Runs before the fixture's members are destroyed, so the shared pointer to the session is
    // gone before the session is.
    void TearDown() override
    {
        ChatIndex::install(nullptr);
        UrlSession::install(nullptr);
        OruAPI::setBaseURLForTesting({});
    }

    // Each hook appends one name to ran, so the list shows both what was called and in what order.
    // The hooks point to the fixture and must not outlive it. Memory recovery and a notes target
    // are not set here; the import test adds them.
    LaunchHooks recordingHooks()
    {
        LaunchHooks hooks;
        hooks.pruneExpiredConversations = [this](auto) { ran << QStringLiteral("prune"); };
        hooks.resumeErrands = [this] { ran << QStringLiteral("errands"); };
        hooks.startScheduleClock = [this](auto) { ran << QStringLiteral("schedules"); };
        // The callback is kept instead of called, so a test decides when the memory changes.
        hooks.observeMemoryRevision = [this](std::function<void()> changed) {
            ran << QStringLiteral("observe-memory");
            memoryChanged = std::move(changed);
        };
        hooks.finishPendingMemory = [this](auto) { ran << QStringLiteral("finish-memory"); };
        hooks.startOfflineQueue = [this](auto) { ran << QStringLiteral("offline-queue"); };
        hooks.bindChatIndex = [this](auto) { ran << QStringLiteral("bind-index"); };
        hooks.activateBrainConnections = [this](const QList<BrainConnection> &connections) {
            ran << QStringLiteral("brain");
            brain = connections;
        };
        hooks.startLinkHost = [this](std::shared_ptr<ModelContainer>) -> QCoro::Task<void> {
            ran << QStringLiteral("link-host");
            co_return;
        };
        return hooks;
    }

    // True once every exchange the session started has ended. The probe is
    // started at once when it is sent at all, and the service records a
    // request before it answers, so once this holds the recorded requests are
    // all the launch ever sent so far.
    bool exchangesSettled() { return OruTest::spinUntil([this] { return session.activeExchanges() == 0; }); }

    std::shared_ptr<ModelContainer> openStore()
    {
        return StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    }

    // The hooks that run inside storeReady, or inside promote after a background start, in their
    // required order. They fill positions 0 to 5 of ran. After a normal launch the brain and the
    // link host follow from position 6, while finish-memory waits for a memory change.
    const QStringList launchServices{QStringLiteral("prune"), QStringLiteral("errands"), QStringLiteral("schedules"),
                                     QStringLiteral("observe-memory"), QStringLiteral("offline-queue"),
                                     QStringLiteral("bind-index")};

    TempHome home;
    FakeService fake;
    UrlSession session;
    MemoryUserDefaults defaults;
    MemoryKeychain keychain;
    QStringList ran;
    QList<BrainConnection> brain;
    std::function<void()> memoryChanged;
};

TEST_F(LaunchTest, ANormalLaunchProbesOnceAndRunsEveryServiceInOrderWhenTheStoreIsOpen)
{
    // begin drops this key before it returns, without waiting for the store.
    defaults.set(QStringLiteral("oru-source-scope"), DefaultsValue(QStringLiteral("all")));
    LaunchServices launch(LaunchOptions{}, recordingHooks());
    launch.begin(defaults, keychain);
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-source-scope")));
    EXPECT_TRUE(ran.isEmpty()) << "nothing waits for a store that is not open";

    // The probe leaves from begin, so it must arrive although no store has been handed over yet.
    ASSERT_TRUE(fake.waitForRequests("GET", "/healthz", 1));
    const auto probe = fake.requests("GET", "/healthz").first();
    EXPECT_FALSE(probe.hasHeader("authorization")) << "the probe carries no credentials";

    QSignalSpy linkStarted(&launch, &LaunchServices::linkAndBrainStarted);
    launch.storeReady(openStore());
    EXPECT_EQ(ran.mid(0, launchServices.size()), launchServices);
    // wait() sees signals emitted after it starts, so one that has already arrived must be counted
    // first; otherwise the wait would run into its timeout.
    ASSERT_TRUE(linkStarted.count() == 1 || linkStarted.wait());
    EXPECT_EQ(ran.mid(launchServices.size()), (QStringList{QStringLiteral("brain"), QStringLiteral("link-host")}));
    EXPECT_TRUE(launch.launchServicesRan());

    // A store opened again (a fresh one after a failure) runs nothing twice
    // and sends no second probe.
    ASSERT_TRUE(exchangesSettled()) << "the first probe ends";
    ran.clear();
    launch.storeReady(openStore());
    // Gives queued work a chance to run, so that an empty list means nothing was scheduled either.
    OruTest::drainEvents();
    EXPECT_TRUE(ran.isEmpty());
    // Read before waiting for the session to settle: a second probe still in flight would show
    // here, and one already ended would show in the request count below.
    EXPECT_EQ(session.activeExchanges(), 0) << "no exchange was started";
    ASSERT_TRUE(exchangesSettled());
    EXPECT_EQ(fake.requests("GET", "/healthz").size(), 1);
}

TEST_F(LaunchTest, MemoryChangesAreFollowedAfterArmingRunsNothing)
{
    LaunchServices launch(LaunchOptions{}, recordingHooks());
    launch.begin(defaults, keychain);
    launch.storeReady(openStore());
    // Handing over the callback is not a change by itself, so the pending work must not have
    // started.
    EXPECT_FALSE(ran.contains(QStringLiteral("finish-memory")));
    ASSERT_TRUE(memoryChanged);
    ran.clear();
    // The observe hook assigns memoryChanged again while the callback runs. Calling a copy keeps
    // the function being executed from being replaced under itself.
    auto change = memoryChanged;
    change();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("observe-memory"), QStringLiteral("finish-memory")}))
        << "each change re-arms, then follows the pending memory work";
}

TEST_F(LaunchTest, ABackgroundLaunchParksTheServicesUntilAWindowIsAskedForAndNeverProbes)
{
    {
        // The flag marks a background start: the store may open, but the six services are held
        // back until the index is promoted. The inner block ends the launch before the last
        // checks, which look for a probe sent on the way out.
        LaunchServices launch(LaunchOptions{true}, recordingHooks());
        launch.begin(defaults, keychain);
        // begin leaves an inert index in place, and promoting that index is what releases the
        // parked services.
        EXPECT_TRUE(ChatIndex::shared()->isInert());
        QSignalSpy linkStarted(&launch, &LaunchServices::linkAndBrainStarted);
        launch.storeReady(openStore());
        ASSERT_TRUE(linkStarted.count() == 1 || linkStarted.wait());
        EXPECT_EQ(ran, (QStringList{QStringLiteral("brain"), QStringLiteral("link-host")}))
            << "only the device link and the linked folders start at login";
        EXPECT_TRUE(launch.isParked());

        ran.clear();
        ChatIndex::shared()->promote(); // the first window
        // No event loop turn lies between promote and this check, so the services run inside the
        // call.
        EXPECT_EQ(ran, launchServices);
        EXPECT_FALSE(ChatIndex::shared()->isInert());
        ran.clear();
        ChatIndex::shared()->promote(); // Settings later
        EXPECT_TRUE(ran.isEmpty()) << "parked work runs once";

        // Checked while the launch lives: its end would cancel a probe in
        // flight before the service saw it.
        OruTest::drainEvents();
        EXPECT_EQ(session.activeExchanges(), 0) << "no exchange was started";
        ASSERT_TRUE(exchangesSettled());
        EXPECT_EQ(fake.requests("GET", "/healthz").size(), 0);
    }
    // Lets work left over from the destroyed launch run before the requests are counted again.
    OruTest::drainEvents();
    ASSERT_TRUE(exchangesSettled());
    EXPECT_EQ(fake.requests("GET", "/healthz").size(), 0);
}

TEST_F(LaunchTest, AWindowAskedForBeforeTheStoreOpensRunsTheServicesWhenItDoes)
{
    LaunchServices launch(LaunchOptions{true}, recordingHooks());
    launch.begin(defaults, keychain);
    // Promoted while there is no store, so there is nothing to run yet; the request must be
    // remembered until storeReady.
    ChatIndex::shared()->promote();
    EXPECT_TRUE(ran.isEmpty());
    launch.storeReady(openStore());
    // Just the first six names are compared, since the brain and the link host may or may not have
    // followed by now.
    EXPECT_EQ(ran.mid(0, launchServices.size()), launchServices);
}

TEST_F(LaunchTest, EnabledLinkedFoldersReachTheBrainOldestFirstWithKeysFromTheirBookmarks)
{
    const auto container = openStore();
    ModelContext &context = container->mainContext();
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    const auto add = [&](const QString &name, const QByteArray &bookmark, int minutes, bool enabled, bool project) {
        auto record = LinkedConnection::create(name, QStringLiteral("obsidian"), bookmark);
        record->setAddedAt(t0.addSecs(minutes * 60));
        record->setEnabled(enabled);
        record->setIsProject(project);
        context.insert(record);
    };
    // Inserted out of order so that insertion order cannot pass for age. By minutes the order is
    // Project 0, Off 1, Later 5, Twin 9; Off is disabled and drops out, which leaves Project,
    // Later, Twin. Being a project does not exclude a folder.
    add(QStringLiteral("Later"), "same-bookmark", 5, true, false);
    add(QStringLiteral("Off"), "off", 1, false, false);
    add(QStringLiteral("Project"), "project", 0, true, true);
    add(QStringLiteral("Twin"), "same-bookmark", 9, true, false);
    context.save();

    LaunchServices launch(LaunchOptions{}, recordingHooks());
    launch.begin(defaults, keychain);
    QSignalSpy linkStarted(&launch, &LaunchServices::linkAndBrainStarted);
    launch.storeReady(container);
    ASSERT_TRUE(linkStarted.count() == 1 || linkStarted.wait());

    ASSERT_EQ(brain.size(), 3);
    EXPECT_EQ(brain[0].name, QStringLiteral("Project"));
    EXPECT_EQ(brain[1].name, QStringLiteral("Later"));
    EXPECT_EQ(brain[2].name, QStringLiteral("Twin"));
    EXPECT_EQ(brain[1].key, Crypto::sha256Hex("same-bookmark"));
    EXPECT_EQ(brain[1].key.size(), 64);
    // Later and Twin share a key and still both arrive, so a key alone does not tell two folders
    // apart.
    EXPECT_EQ(brain[1].key, brain[2].key) << "equal bookmarks give equal keys";
    EXPECT_EQ(brain[0].bookmark, QByteArray("project"));
}

TEST_F(LaunchTest, NoLinkedFoldersStillActivatesTheBrainWithAnEmptyList)
{
    LaunchServices launch(LaunchOptions{}, recordingHooks());
    launch.begin(defaults, keychain);
    QSignalSpy linkStarted(&launch, &LaunchServices::linkAndBrainStarted);
    launch.storeReady(openStore());
    ASSERT_TRUE(linkStarted.count() == 1 || linkStarted.wait());
    // The brain list is empty from the start, so it would prove nothing alone; the recorded name
    // shows that the hook was called.
    EXPECT_TRUE(ran.contains(QStringLiteral("brain")));
    EXPECT_TRUE(brain.isEmpty());
}

// Notes that remember on which thread the import reached them.
class ThreadNotes : public LegacyMemoryTarget
{
public:
    std::optional<qint64> storedWashGeneration() const override { return 2; }
    // Called on the import's thread. It notes whether recovery had already happened at this
    // moment, since a later look could not tell the order.
    QString saveLegacyPiece(const QString &piece, int, std::optional<qint64>) override
    {
        savedOn = QThread::currentThread();
        recoveredFirst = recovered && *recovered;
        text = piece;
        return QStringLiteral("About me");
    }
    // Ignores the title and gives back the saved text, so the import's read-back check passes and
    // the old note may be deleted.
    std::optional<QString> noteText(const QString &) override { return text; }
    std::atomic<QThread *> savedOn = nullptr;
    // Points to a flag owned by the test, which must outlive the import. Left null, recoveredFirst
    // stays false.
    std::atomic<bool> *recovered = nullptr;
    std::atomic<bool> recoveredFirst = false;
    QString text;
};

TEST_F(LaunchTest, TheOldNoteIsImportedAfterTheNotesRecoveryAndOffTheInterfaceThread)
{
    keychain.write(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note"), "I take the train");
    auto notes = std::make_shared<ThreadNotes>();
    std::atomic<bool> recovered = false;
    notes->recovered = &recovered;
    LaunchHooks hooks = recordingHooks();
    // Captures the local flag by reference, which works because the flag is declared before the
    // launch and so is destroyed after it.
    hooks.recoverMemory = [&] { recovered = true; };
    hooks.legacyMemory = notes;
    LaunchServices launch(LaunchOptions{}, hooks);
    QSignalSpy finished(&launch, &LaunchServices::memoryImportFinished);
    launch.begin(defaults, keychain);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(notes->recoveredFirst) << "the import waits for the notes' recovery";
    EXPECT_EQ(notes->text, QStringLiteral("I take the train"));
    EXPECT_NE(notes->savedOn.load(), QThread::currentThread());
    EXPECT_FALSE(keychain.read(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note")).found());
    EXPECT_TRUE(defaults.boolOr(QStringLiteral("oru-memory-migrated-v1"), false));
}

TEST_F(LaunchTest, WithoutANotesStoreTheOldNoteIsLeftAlone)
{
    keychain.write(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note"), "I take the train");
    // These hooks carry no notes target, so there is nowhere to import to. The signal still comes,
    // with false, and the kept note and the missing flag let a later launch try again.
    LaunchServices launch(LaunchOptions{}, recordingHooks());
    QSignalSpy finished(&launch, &LaunchServices::memoryImportFinished);
    launch.begin(defaults, keychain);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(keychain.read(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note")).found());
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-memory-migrated-v1")));
}

TEST_F(LaunchTest, TheOldMemorySwitchIsCarriedOverAtEveryLaunchAlsoWhenTheOldNoteIsLongImported)
{
    // The note import is done, so it carries nothing over any more: only the
    // launch's own step can.
    defaults.set(QStringLiteral("oru-memory-migrated-v1"), DefaultsValue(true));
    defaults.set(QStringLiteral("oru-memory-enabled"), DefaultsValue(false));
    LaunchServices launch(LaunchOptions{}, recordingHooks());
    QSignalSpy finished(&launch, &LaunchServices::memoryImportFinished);
    launch.begin(defaults, keychain);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("oru-memory-on")), false);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("oru-memory-enabled")), false) << "the old key stays";
}

// Joins with exactly one slash whether or not the base ends in one, and keeps the base's own path:
// /api/v1 becomes /api/v1/healthz.
TEST(LaunchProbe, AppendsTheHealthPathToTheServiceAddress)
{
    const struct
    {
        const char *base;
        const char *expected;
    } cases[] = {
        {"http://127.0.0.1:9/", "http://127.0.0.1:9/healthz"},
        {"http://127.0.0.1:9/api/v1", "http://127.0.0.1:9/api/v1/healthz"},
        {"https://api.example.invalid/api/", "https://api.example.invalid/api/healthz"},
    };
    for (const auto &c : cases) {
        OruAPI::setBaseURLForTesting(QUrl(QString::fromLatin1(c.base)));
        EXPECT_EQ(LaunchProbe::healthURL(), QUrl(QString::fromLatin1(c.expected)));
    }
    OruAPI::setBaseURLForTesting({});
}

} // namespace

}  // namespace LaunchServicesTests
